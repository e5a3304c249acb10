// Cost of the write engine: cutting the controller's answers out of the
// received stream, and a whole 159-page write over a pseudo-terminal to a
// controller that answers at once, which leaves the tool's own time per
// confirmed subpage. The line time the same bytes take at 4800 baud is printed
// after the runs, to set the two side by side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/Komunikace.h"
#include "link/RegisterTables.h"
#include "main/WriteEngine.h"
#include "main/WriteView.h"
#include "sim/ControllerModel.h"

namespace {

constexpr std::uint8_t kOwnAddress = 63;
constexpr std::uint8_t kSubpageSize = TWriteEngine::kSubpageSize;
constexpr int kSubpagesPerPage = TWriteEngine::kSubpagesPerPage;
constexpr int kLargestImage = 159;
// The image pages and the parity page.
constexpr int kSubpagesOfLargestWrite = (kLargestImage + 1) * kSubpagesPerPage;
constexpr int kRecordedPages = 16;
constexpr int kWriteDeadlineMs = 300000;
// 8N1: start bit, eight data bits, stop bit.
constexpr double kBitsPerByte = 10;

double LineSeconds(double bytes) {
  return bytes * kBitsPerByte / TWriteEngine::kBaudRate;
}

std::uint16_t PageAreaRegister(int slot, int subpage) {
  const std::uint16_t first =
      RegisterTableFor(controller::kAddress)[controller::kEntryPageArea].Register;
  return static_cast<std::uint16_t>(first + slot * kSubpagesPerPage + subpage);
}

// Notes how a write ends; nothing is shown.
class TQuietView : public IWriteView {
 public:
  void Reset() { *this = TQuietView(); }

  bool Ended = false;
  bool Completed = false;
  int Confirmed = 0;
  int Mismatches = 0;

 private:
  void RunStateChanged(bool) override {}
  void GaugeStarted(int) override {}
  void GaugeProgress(int) override {}
  void GaugeHidden() override {}
  void StatusText(int, const std::string&) override {}
  void SubpageConfirmed(int, int, int) override { ++Confirmed; }
  void EchoMismatch(int, int) override { ++Mismatches; }
  void WriteEnded(TWriteEnd end, const std::string&) override {
    Ended = true;
    Completed = end == TWriteEnd::Completed;
  }
  void WriteRefused(TWriteRefusal, const std::string&) override { Ended = true; }
  // Both come only when a write cannot start or is lost.
  void ShowError(const std::string&) override { Ended = true; }
  void ShowWarning(const std::string&) override { Ended = true; }
  void ShowMessage(const std::string&) override {}
};

// Telegrams built by the link as the engine builds them, answered by the
// simulator's controller model, with the bytes each side puts on the line.
class TTelegramBench {
 public:
  TTelegramBench() : link_(nullptr), model_({"BENCH0001", "01.01.2026"}) {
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
// engine is idle, so every frame is cut out and judged but none dispatched.
void BM_ReceiveParser(benchmark::State& state) {
  static const TRecordedStream stream = RecordAnswers(kRecordedPages);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  TQuietView view;
  TWriteEngine engine(view, std::string());
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.Bytes.size(); at += chunk) {
      const std::size_t size = std::min(chunk, stream.Bytes.size() - at);
      engine.ReceiveData(stream.Bytes.data() + at, static_cast<std::uint32_t>(size));
    }
    if (engine.ReceiveBufferSize() != 0) {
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

// The controller at the master end of a pseudo-terminal, on the bench's own
// event loop, answering every telegram the moment its last byte is read.
class TInstantController {
 public:
  TInstantController() : model_({"BENCH0001", "01.01.2026"}) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    }
    slavePath_ = name;
    // Held open so the master never reads as hung up between two writes.
    keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    if (keeper_ >= 0 && ::tcgetattr(keeper_, &settings) == 0) {
      ::cfmakeraw(&settings);
      ::tcsetattr(keeper_, TCSANOW, &settings);
    }
    notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadPending(); });
  }
  ~TInstantController() {
    notifier_.reset();
    if (keeper_ >= 0) ::close(keeper_);
    ::close(master_);
  }
  TInstantController(const TInstantController&) = delete;
  TInstantController& operator=(const TInstantController&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  std::size_t BytesFromTool = 0;
  std::size_t BytesToTool = 0;
  int VerifiedWrites = 0;

 private:
  void ReadPending() {
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      BytesFromTool += static_cast<std::size_t>(n);
      for (const TAnswer& answer : model_.Feed({buffer, static_cast<std::size_t>(n)})) {
        Send(answer.Bytes);
        if (answer.EndsWrite && model_.Verdict() && model_.Verdict()->Ok) ++VerifiedWrites;
      }
    }
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd pfd{master_, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
      } else if (n < 0 && errno != EINTR) {
        throw std::runtime_error("write to the pseudo-terminal master failed");
      }
    }
    BytesToTool += bytes.size();
  }

  TControllerModel model_;
  int master_ = -1;
  int keeper_ = -1;
  std::string slavePath_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// A program folder of its own holding the largest image; removed afterwards.
class TBenchFolder {
 public:
  TBenchFolder() {
    char pattern[] = "/tmp/dz-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(pattern) + "/";
    std::vector<char> image(static_cast<std::size_t>(kLargestImage) * 256);
    for (std::size_t i = 0; i < image.size(); ++i) {
      image[i] = static_cast<char>((i * 31 + i / 256) & 0xFF);
    }
    std::ofstream(path_ + TWriteEngine::kImageFileName, std::ios::binary)
        .write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  ~TBenchFolder() { std::filesystem::remove_all(path_); }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

bool SpinUntil(const std::function<bool()>& done, int timeoutMs) {
  // Keeps the waiting loop from sleeping past the deadline.
  QTimer wake;
  wake.start(50);
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Everything but the line: an unpaced controller leaves the tool's own time,
// DTR guards and tty round trips included.
void BM_WholeWrite159Pages(benchmark::State& state) {
  TBenchFolder folder;
  TInstantController controller;
  TQuietView view;
  TWriteEngine engine(view, folder.Path());
  for (auto _ : state) {
    view.Reset();
    const int verifiedBefore = controller.VerifiedWrites;
    engine.Btn_ZapsatProgramClick(controller.SlavePath());
    if (!SpinUntil([&] { return view.Ended; }, kWriteDeadlineMs)) {
      state.SkipWithError("the write did not end");
      break;
    }
    if (!view.Completed || view.Confirmed != kSubpagesOfLargestWrite || view.Mismatches != 0 ||
        controller.VerifiedWrites != verifiedBefore + 1) {
      state.SkipWithError("the write did not end with a verified image");
      break;
    }
  }
  const auto writes = static_cast<double>(state.iterations());
  const double subpages = writes * kSubpagesOfLargestWrite;
  const auto lineBytes = static_cast<double>(controller.BytesFromTool + controller.BytesToTool);
  state.counters["subpages"] = benchmark::Counter(subpages, benchmark::Counter::kIsRate);
  state.counters["s_per_subpage"] =
      benchmark::Counter(subpages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["line_bytes"] = benchmark::Counter(lineBytes / writes);
  state.counters["s_at_4800_baud"] = benchmark::Counter(LineSeconds(lineBytes / writes));
}
BENCHMARK(BM_WholeWrite159Pages)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

void PrintLineTimes() {
  TTelegramBench bench;
  const TTelegramBench::TBytes start = bench.StartOfWrite();
  const TTelegramBench::TBytes subpage = bench.WriteSubpage(0, 0, 1);
  const std::size_t subpageBytes = subpage.Request + subpage.Answer;
  const std::size_t startBytes = start.Request + start.Answer;
  const double writeBytes =
      static_cast<double>(startBytes) + static_cast<double>(subpageBytes) * kSubpagesOfLargestWrite;
  const double writeSeconds = LineSeconds(writeBytes);
  std::printf("\nLine time at %d baud 8N1 (10 bits a byte), for reference:\n",
              TWriteEngine::kBaudRate);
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
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintLineTimes();
  benchmark::Shutdown();
  return 0;
}
