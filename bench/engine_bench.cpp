// Cost of the write core: cutting the controller's answers out of the
// received stream, and a whole 159-page write against the simulator's
// controller model in memory, which leaves the tool's own processing time per
// confirmed subpage (no port, so no guard waits and no line). The line time
// the same bytes take at 4800 baud is printed after the runs, to set the two
// side by side.
#include <benchmark/benchmark.h>

#include <bitset>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/WriteCore.h"
#include "link/BusAddresses.h"
#include "link/Komunikace.h"
#include "link/RegisterTables.h"
#include "link/WriteGeometry.h"
#include "sim/ControllerModel.h"

namespace {

using bus::kOwnAddress;
constexpr std::uint8_t kSubpageSize = geometry::kSubpageSize;
constexpr int kSubpagesPerPage = geometry::kSubpagesPerPage;
constexpr int kLargestImage = 159;
// The image pages and the parity page.
constexpr int kSubpagesOfLargestWrite = (kLargestImage + 1) * kSubpagesPerPage;
constexpr int kRecordedPages = 16;
// 8N1: start bit, eight data bits, stop bit.
constexpr double kBitsPerByte = 10;

double LineSeconds(double bytes) {
  return bytes * kBitsPerByte / geometry::kBaudRate;
}

std::uint16_t PageAreaRegister(int slot, int subpage) {
  const std::uint16_t first =
      RegisterTableFor(controller::kAddress)[controller::kEntryPageArea].Register;
  return static_cast<std::uint16_t>(first + slot * kSubpagesPerPage + subpage);
}

// Telegrams built by the link as the engine builds them, answered by the
// simulator's controller model, with the bytes each side puts on the line.
class TTelegramBench {
 public:
  TTelegramBench() : model_({"BENCH0001", "01.01.2026"}) {
    std::bitset<256> secured;
    secured.set(controller::kAddress);
    link_.SetSecuredDestinations(secured);
  }

  TKomunikace& Link() { return link_; }

  struct TBytes {
    std::size_t Request = 0;  // with the lead byte the tool sends first
    std::size_t Answer = 0;
  };
  // Hands the frame buffer to the controller; its answers go to `answers`.
  TBytes Exchange(std::vector<std::uint8_t>* answers = nullptr) {
    const std::span<const std::uint8_t> frame(link_.FrameBuffer().data(), link_.FrameLength());
    TBytes bytes{frame.size() + 1, 0};
    for (const TAnswer& answer : model_.Feed(frame)) {
      bytes.Answer += answer.Bytes.size();
      if (answers) answers->insert(answers->end(), answer.Bytes.begin(), answer.Bytes.end());
    }
    return bytes;
  }

  // A subpage's write and its echo request, payload as given.
  TBytes WriteSubpage(int slot, int subpage, std::uint8_t seed,
                      std::vector<std::uint8_t>* answers = nullptr) {
    for (std::uint8_t i = 1; i <= kSubpageSize; ++i) {
      link_.SetPayloadByte(i, static_cast<std::uint8_t>(seed + i * 7));
    }
    const std::uint16_t reg = PageAreaRegister(slot, subpage);
    link_.BuildTelegram(kOwnAddress, controller::kAddress, 1, 3, reg, kSubpageSize, 0, 0);
    lastWrite_ = Exchange(answers);
    link_.BuildTelegram(kOwnAddress, controller::kAddress, 0, 3, reg, kSubpageSize, 0, 0);
    lastEcho_ = Exchange(answers);
    return {lastWrite_.Request + lastEcho_.Request, lastWrite_.Answer + lastEcho_.Answer};
  }
  TBytes LastWrite() const { return lastWrite_; }
  TBytes LastEcho() const { return lastEcho_; }

  // The start of a write: two wake-up writes, the wake-up read and the four
  // identification reads.
  TBytes StartOfWrite() {
    const auto table = RegisterTableFor(controller::kAddress);
    TBytes total;
    const auto add = [&](TBytes b) {
      total.Request += b.Request;
      total.Answer += b.Answer;
    };
    const TRegisterEntry& wake1 = table[controller::kEntryWakeUpWrite1];
    link_.SetPayloadByte(1, 64);
    link_.BuildTelegram(kOwnAddress, controller::kAddress, 1, 1, wake1.Register, wake1.Length, 64,
                        0);
    add(Exchange());
    const TRegisterEntry& wake2 = table[controller::kEntryWakeUpWrite2];
    link_.SetPayloadByte(1, 1);
    link_.BuildTelegram(kOwnAddress, controller::kAddress, 1, 1, wake2.Register, wake2.Length, 1,
                        0);
    add(Exchange());
    const TRegisterEntry& wakeRead = table[controller::kEntryWakeUpRead];
    link_.BuildTelegram(kOwnAddress, controller::kAddress, 0, 0, wakeRead.Register, wakeRead.Length,
                        0, 0);
    add(Exchange());
    for (std::uint8_t entry :
         {controller::kEntryIdentificationA, controller::kEntryIdentificationB,
          controller::kEntryIdentificationC, controller::kEntryIdentificationD}) {
      link_.BuildTableTelegram(kOwnAddress, controller::kAddress, 0, 3, entry);
      add(Exchange());
    }
    return total;
  }

 private:
  TKomunikace link_;
  TControllerModel model_;
  TBytes lastWrite_;
  TBytes lastEcho_;
};

// The controller's answers to the page writing of an image, back to back.
struct TRecordedStream {
  std::vector<std::uint8_t> Bytes;
  int Frames = 0;
};

TRecordedStream RecordAnswers(int pages) {
  TTelegramBench bench;
  TRecordedStream stream;
  for (int slot = 0; slot < pages; ++slot) {
    for (int subpage = 0; subpage < kSubpagesPerPage; ++subpage) {
      bench.WriteSubpage(slot, subpage, static_cast<std::uint8_t>(slot * 11 + subpage),
                         &stream.Bytes);
      stream.Frames += 2;
    }
  }
  return stream;
}

// The receive path as the port feeds it, in deliveries of the given size. The
// core is idle, so every frame is cut out and judged but none dispatched.
void BM_ReceiveParser(benchmark::State& state) {
  static const TRecordedStream stream = RecordAnswers(kRecordedPages);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  TWriteCore core;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.Bytes.size(); at += chunk) {
      const std::size_t size = std::min(chunk, stream.Bytes.size() - at);
      core.ReceiveData(std::span<const std::uint8_t>(stream.Bytes.data() + at, size), 0);
    }
    if (core.ReceiveBufferSize() != 0) {
      state.SkipWithError("bytes of whole frames were left in the receive buffer");
      break;
    }
  }
  const auto passes = static_cast<double>(state.iterations());
  state.counters["bytes"] = benchmark::Counter(passes * static_cast<double>(stream.Bytes.size()),
                                               benchmark::Counter::kIsRate);
  state.counters["frames"] =
      benchmark::Counter(passes * stream.Frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveParser)->ArgName("chunk")->Arg(1)->Arg(20)->Arg(2048);

std::vector<TPage> LargestImage() {
  std::vector<TPage> image(kLargestImage);
  for (std::size_t k = 0; k < image.size(); ++k) {
    for (std::size_t i = 0; i < geometry::kPageSize; ++i) {
      image[k][i] = static_cast<std::uint8_t>((i * 31 + k * 7 + (i >> 5)) & 0xFF);
    }
  }
  return image;
}

// A whole write, the core's answers fed back at once by the controller model.
// Only the time inside the core counts: the model's own time is left out.
void BM_CoreWrite159Pages(benchmark::State& state) {
  const std::vector<TPage> image = LargestImage();
  using Clock = std::chrono::steady_clock;
  std::size_t lineBytes = 0;
  for (auto _ : state) {
    TWriteCore core;
    TControllerModel model({"BENCH0001", "01.01.2026"});
    Clock::duration inCore{};
    int confirmed = 0;
    bool completed = false;
    std::vector<std::uint8_t> answers;

    auto started = Clock::now();
    core.Start(image, 0);
    inCore += Clock::now() - started;
    for (;;) {
      started = Clock::now();
      std::optional<TWriteEvent> event = core.TakeEvent();
      inCore += Clock::now() - started;
      if (!event) break;
      if (std::holds_alternative<write_event::SubpageConfirmed>(*event)) ++confirmed;
      if (const auto* end = std::get_if<write_event::Finished>(&*event)) {
        completed = end->End == TWriteEnd::Completed;
      }
      const auto* telegram = std::get_if<write_event::Telegram>(&*event);
      if (telegram == nullptr) continue;
      lineBytes += telegram->Bytes.size();
      answers.clear();
      for (const TAnswer& answer : model.Feed(telegram->Bytes)) {
        answers.insert(answers.end(), answer.Bytes.begin(), answer.Bytes.end());
      }
      lineBytes += answers.size();
      started = Clock::now();
      core.ReceiveData(answers, 0);
      inCore += Clock::now() - started;
    }
    if (!completed || confirmed != kSubpagesOfLargestWrite || !model.Verdict() ||
        !model.Verdict()->Ok) {
      state.SkipWithError("the write did not end with a verified image");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(inCore).count());
  }
  const auto writes = static_cast<double>(state.iterations());
  const double subpages = writes * kSubpagesOfLargestWrite;
  state.counters["subpages"] = benchmark::Counter(subpages, benchmark::Counter::kIsRate);
  state.counters["s_per_subpage"] =
      benchmark::Counter(subpages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["line_bytes"] = benchmark::Counter(static_cast<double>(lineBytes) / writes);
}
BENCHMARK(BM_CoreWrite159Pages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void PrintLineTimes() {
  TTelegramBench bench;
  const TTelegramBench::TBytes start = bench.StartOfWrite();
  const TTelegramBench::TBytes subpage = bench.WriteSubpage(0, 0, 1);
  const std::size_t subpageBytes = subpage.Request + subpage.Answer;
  const std::size_t startBytes = start.Request + start.Answer;
  const double writeBytes =
      static_cast<double>(startBytes) + static_cast<double>(subpageBytes) * kSubpagesOfLargestWrite;
  const double writeSeconds = LineSeconds(writeBytes);
  std::printf("\nLine time at %d baud 8N1 (10 bits a byte), for reference:\n", geometry::kBaudRate);
  std::printf("  subpage write      %3zu bytes (lead byte included)\n", bench.LastWrite().Request);
  std::printf("  write answer       %3zu bytes\n", bench.LastWrite().Answer);
  std::printf("  echo request       %3zu bytes (lead byte included)\n", bench.LastEcho().Request);
  std::printf("  echo               %3zu bytes\n", bench.LastEcho().Answer);
  std::printf("  one subpage        %3zu bytes  %.2f ms\n", subpageBytes,
              LineSeconds(static_cast<double>(subpageBytes)) * 1000);
  std::printf("  start of a write   %3zu bytes  %.2f ms (wake-up and identification)\n", startBytes,
              LineSeconds(static_cast<double>(startBytes)) * 1000);
  std::printf("  %d-page write: %d subpages, %.0f bytes, %.1f s (%d min %02d s)\n", kLargestImage,
              kSubpagesOfLargestWrite, writeBytes, writeSeconds,
              static_cast<int>(writeSeconds) / 60, static_cast<int>(writeSeconds) % 60);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintLineTimes();
  benchmark::Shutdown();
  return 0;
}
