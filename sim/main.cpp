// dazeduzaro-sim: the controller on the other end of a pseudo-terminal.
// One poll loop; all timing (line pace, turnaround, split pauses) lives here,
// the protocol in TControllerModel and the faults in TFaults.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Cp1250.h"
#include "platform/StandardFds.h"
#include "sim/ControllerModel.h"
#include "sim/Faults.h"
#include "sim/PtyEndpoint.h"
#include "sim/SimOptions.h"

namespace {

using TClock = std::chrono::steady_clock;
// 4800 baud 8N1: ten bit times a byte.
constexpr auto kByteTime = std::chrono::microseconds(10'000'000 / 4800);
// The longest single sleep. A signal that lands after Run has tested gStop but before the poll
// begins does not cut that poll short, so the stop is noticed up to about 100 ms later.
constexpr auto kMaxWait = std::chrono::milliseconds(100);
// How long --once waits for the writer to read the last answer. Bytes written
// to the master reach the slave's read queue through the kernel's flip buffer
// a little later, so an empty queue counts only some time after the last write.
constexpr auto kFlushLimit = std::chrono::seconds(3);
constexpr auto kFlushSettle = std::chrono::milliseconds(100);

constexpr int kExitOk = 0;
// Given only with --once: the verdict was bad, the image was incomplete for a dump, or the dump
// could not be written.
constexpr int kExitImageFailed = 1;
constexpr int kExitUsage = 2;
// Also returned when a read or write on the pseudo-terminal fails in the middle of a run.
constexpr int kExitSetup = 3;
constexpr int kExitInterrupted = 130;

// The handler does nothing but set this flag, since printing or allocating is not allowed inside a
// signal handler. Run tests it once per pass.
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
  gStop = 1;
}

// A byte and the moment it may leave its queue: for inbox_ when the model may see it, for outbox_
// when the writer may get it.
struct TTimedByte {
  std::uint8_t Byte;
  TClock::time_point Due;
};

// Writes beside the target and then renames, so the path holds either its old content or the whole
// new image, never a part. The process id in the name keeps two running simulators from sharing a
// temporary file.
bool WriteDump(const std::string& path, const std::vector<std::uint8_t>& image,
               std::string& error) {
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // Closed before the test below, because buffered bytes may reach the disk only here and a full
    // disk would otherwise go unnoticed.
    out.close();
    if (!out) {
      error = "cannot write " + temporary;
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename to " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// Keeps references to the options and the endpoint, so both must outlive it.
class TSimulator {
 public:
  TSimulator(const TSimOptions& options, TPtyEndpoint& pty, std::uint64_t seed)
      : options_(options),
        pty_(pty),
        model_({Utf8ToCp1250(options.Serial), Utf8ToCp1250(options.Date)}, options.Style),
        faults_(options.Faults, seed) {}

  // One `now` serves the whole pass, and the steps run in the order of the data. Without --pace,
  // and with no turnaround or pause, a request read in this pass is due at `now`, its answer is
  // too, and SendDue writes it before the loop sleeps.
  int Run() {
    std::optional<TClock::time_point> flushSince;
    while (gStop == 0) {
      const TClock::time_point now = TClock::now();
      if (!Receive(now)) return kExitSetup;
      FeedDue(now);
      if (!SendDue(now)) return kExitSetup;
      if (finished_ && outbox_.empty()) {
        // Set once and not moved afterwards, so the three seconds count from the first pass that
        // found the write finished and nothing left to send.
        if (!flushSince) flushSince = now;
        const bool settled = now - lastWrite_ >= kFlushSettle && pty_.PendingForWriter() == 0;
        if (settled || now - *flushSince > kFlushLimit) return exitCode_;
      }
      Wait(now);
    }
    // Reached only through a signal. With --once that means the awaited write did not come to its
    // end; without it, a signal is the normal way to stop.
    return options_.Once ? kExitInterrupted : kExitOk;
  }

  void Report() const {
    const TModelCounters& model = model_.Counters();
    const TFaultCounters& faults = faults_.Counters();
    std::fprintf(stderr,
                 "dazeduzaro-sim: woken %d, identification served %d, subpages stored %d, "
                 "echoes %d, ignored %d, bad frames %d\n",
                 model.WakeUpReads, model.Identifications, model.SubpagesStored, model.Echoes,
                 model.Ignored, model.BadFrames);
    std::fprintf(stderr,
                 "dazeduzaro-sim: faults: dropped %d, corrupted %d, mismatched %d, "
                 "noise bursts %d, wake-ups in place of echoes %d\n",
                 faults.Dropped, faults.Corrupted, faults.Mismatched, faults.NoiseBursts,
                 faults.WakeUps);
    std::fprintf(stderr, "dazeduzaro-sim: verdict: %s\n",
                 lastVerdict_.empty() ? "no complete write" : lastVerdict_.c_str());
  }

 private:
  // Reads until the descriptor has no more, which needs a non-blocking master: on a blocking one
  // the second read would hold up the whole loop. False ends the run.
  bool Receive(TClock::time_point now) {
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t got = ::read(pty_.MasterFd(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return true;
      if (got <= 0) {
        std::fprintf(stderr, "dazeduzaro-sim: read: %s\n",
                     got == 0 ? "end of file" : std::strerror(errno));
        return false;
      }
      for (ssize_t i = 0; i < got; ++i) {
        // A request counts as received only once its last byte has crossed the line.
        const TClock::time_point due = options_.Pace ? std::max(now, rxLineFree_) + kByteTime : now;
        // With --pace, three bytes read together on an idle line fall due 2083, 4166 and 6249
        // microseconds after `now`, since each starts where the one before it ended.
        rxLineFree_ = due;
        inbox_.push_back({buffer[i], due});
        if (options_.EchoWriter) Echo({buffer[i], due});
      }
    }
  }

  // In the order of the line: behind everything due no later.
  void Echo(TTimedByte byte) {
    // With answer bytes waiting for 10 ms and 12 ms, an echo due at 10 ms goes between them: equal
    // times keep the order of arrival.
    const auto at = std::find_if(outbox_.begin(), outbox_.end(),
                                 [&](const TTimedByte& item) { return item.Due > byte.Due; });
    outbox_.insert(at, byte);
  }

  // Hands over all bytes due by now in one call. With --pace a request can therefore reach the
  // model in pieces, over several passes.
  void FeedDue(TClock::time_point now) {
    std::vector<std::uint8_t> bytes;
    while (!inbox_.empty() && inbox_.front().Due <= now) {
      bytes.push_back(inbox_.front().Byte);
      inbox_.pop_front();
    }
    if (bytes.empty()) return;
    for (const TAnswer& answer : model_.Feed(bytes)) Schedule(answer, now);
    for (const std::string& note : model_.TakeNotes()) {
      if (options_.Verbose) std::fprintf(stderr, "dazeduzaro-sim: %s\n", note.c_str());
    }
  }

  void Schedule(const TAnswer& answer, TClock::time_point now) {
    const TDelivery delivery = faults_.Plan(answer);
    if (options_.Verbose && !delivery.Intact()) {
      std::fprintf(stderr, "dazeduzaro-sim: answer %s\n",
                   delivery.Dropped     ? "dropped"
                   : delivery.Corrupted ? "corrupted"
                                        : "with a changed echo byte");
    }
    // `now` is no earlier than the request's last byte left the line, so with
    // --pace the answer keeps the half-duplex bus free for the request.
    TClock::time_point cursor =
        std::max(now + std::chrono::milliseconds(options_.TurnaroundMs), txLineFree_);
    // With --pace, a 10 ms turnaround and no pause, a two-byte chunk gets 10 ms and 12.083 ms, and
    // the line is free at 14.166 ms. Without --pace the bytes of a chunk share one time, and only
    // PauseBefore separates chunks.
    for (const TChunk& chunk : delivery.Chunks) {
      cursor += chunk.PauseBefore;
      for (std::uint8_t byte : chunk.Bytes) {
        outbox_.push_back({byte, cursor});
        if (options_.Pace) cursor += kByteTime;
      }
    }
    // The next answer starts no earlier than this, so two answers do not overlap.
    txLineFree_ = cursor;
    if (answer.EndsWrite && delivery.Intact()) WriteFinished();
  }

  // The writer gets the last echo as it is, so its write is complete.
  void WriteFinished() {
    // Relies on the model holding a verdict by the time it marks an answer with EndsWrite.
    const std::optional<TImageVerdict>& verdict = model_.Verdict();
    lastVerdict_ = verdict->Text;
    std::fprintf(stderr, "dazeduzaro-sim: %s\n", lastVerdict_.c_str());
    bool ok = verdict->Ok;
    if (!options_.Dump.empty()) {
      std::string error;
      if (model_.Image().empty()) {
        std::fprintf(stderr, "dazeduzaro-sim: no dump, the image is incomplete\n");
        ok = false;
      } else if (!WriteDump(options_.Dump, model_.Image(), error)) {
        std::fprintf(stderr, "dazeduzaro-sim: dump failed: %s\n", error.c_str());
        ok = false;
      }
    }
    if (options_.Once) {
      // The last answer is only queued at this point. Run goes on until it has been sent and read.
      finished_ = true;
      exitCode_ = ok ? kExitOk : kExitImageFailed;
    }
  }

  // Sends the due bytes at the front of the queue. After a short write only the bytes taken are
  // erased, and the rest go out in a later pass.
  bool SendDue(TClock::time_point now) {
    std::vector<std::uint8_t> bytes;
    for (const TTimedByte& item : outbox_) {
      if (item.Due > now) break;
      bytes.push_back(item.Byte);
    }
    if (bytes.empty()) return true;
    const ssize_t written = ::write(pty_.MasterFd(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;  // the writer is not reading yet
      std::fprintf(stderr, "dazeduzaro-sim: write: %s\n", std::strerror(errno));
      return false;
    }
    outbox_.erase(outbox_.begin(), outbox_.begin() + written);
    lastWrite_ = now;
    return true;
  }

  // Sleeps until the next queued byte is due, or less if the writer sends something. The
  // nanosecond timeout matters because a byte time of 2.083 ms does not fit the whole milliseconds
  // of poll().
  void Wait(TClock::time_point now) {
    TClock::time_point until = now + kMaxWait;
    if (!inbox_.empty()) until = std::min(until, inbox_.front().Due);
    if (!outbox_.empty()) until = std::min(until, outbox_.front().Due);
    // The writer emptying its read queue does not wake this poll, so Run has to look again every 5
    // ms.
    if (finished_ && outbox_.empty()) until = std::min(until, now + std::chrono::milliseconds(5));
    const auto wait = std::max(std::chrono::nanoseconds(0), until - now);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
    pollfd watch{pty_.MasterFd(), POLLIN, 0};
    ::ppoll(&watch, 1, &timeout, nullptr);
  }

  const TSimOptions& options_;
  TPtyEndpoint& pty_;
  TControllerModel model_;
  TFaults faults_;
  std::deque<TTimedByte> inbox_;
  std::deque<TTimedByte> outbox_;
  // These start at the clock's epoch, so std::max picks the current time until a line has been
  // used.
  TClock::time_point rxLineFree_{};
  TClock::time_point txLineFree_{};
  TClock::time_point lastWrite_{};
  std::string lastVerdict_;
  bool finished_ = false;
  int exitCode_ = kExitOk;
};

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything is opened: a descriptor opened while 0, 1 or 2 is closed takes that
  // number, and text meant for stderr would then go into it.
  OpenClosedStandardFds();
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const TSimParse parse = ParseSimOptions(arguments);
  if (parse.Help) {
    std::cout << SimUsage();
    return kExitOk;
  }
  if (parse.Version) {
    std::cout << DZ_VERSION << '\n';
    return kExitOk;
  }
  if (!parse.Options) {
    std::cerr << "dazeduzaro-sim: " << parse.Error << "\n\n" << SimUsage();
    return kExitUsage;
  }
  const TSimOptions& options = *parse.Options;

  // The zeroed flags leave out SA_RESTART, so a signal may end a read or write with EINTR; Receive
  // and SendDue both go on after it.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // The writer may vanish at any moment; a write must not kill us.
  ::signal(SIGPIPE, SIG_IGN);

  // Drawn here and not inside the simulator, so that --verbose can print it and a run can be
  // repeated with the same seed.
  const std::uint64_t seed = options.Seed ? *options.Seed : std::random_device{}();
  int code = kExitOk;
  try {
    TPtyEndpoint pty(options.Link);
    // Printed once the endpoint's constructor has returned, so a process that started the
    // simulator can wait for this line before it opens the path.
    std::fprintf(stderr, "ready %s\n", pty.LinkPath().c_str());
    if (options.Verbose) {
      std::fprintf(stderr, "dazeduzaro-sim: %s, seed %llu\n", pty.SlavePath().c_str(),
                   static_cast<unsigned long long>(seed));
    }
    TSimulator simulator(options, pty, seed);
    code = simulator.Run();
    // Also runs after a failed read or write, but not after an exception.
    simulator.Report();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dazeduzaro-sim: %s\n", error.what());
    return kExitSetup;
  }
  return code;
}
