// uart-bus: the rig's bus between QEMU's serial back end (a Unix socket it
// connects to) and the simulator's pseudo-terminal, following DTR live from
// QEMU's trace, which it reads from a named pipe (see BusModel.h). Writes the
// trace on to a file, with a line for every byte that reached the bus, for
// uart-trace-check. Ends when QEMU closes the trace; prints what passed, what
// was lost and how far behind the trace was read. One guest boot may run
// several writes, each against its own simulator: SIGUSR1 ends a write's
// segment (its bytes passed and lost are printed) and opens the controller's
// path again, where the next simulator has its link. Exit 0, or 2 when it
// could not set up.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "rig/BusModel.h"
#include "rig/UartTrace.h"

namespace {

constexpr const char* kUsage =
    "usage: uart-bus --trace FIFO --trace-copy FILE --qemu SOCKET --controller PATH\n"
    "                (--uart PORT | --usb) [--allowance MS]\n"
    "  --trace       named pipe that QEMU writes its trace to (-D)\n"
    "  --trace-copy  the trace as read, with the bytes that reached the bus\n"
    "  --qemu        Unix socket to listen on for QEMU's chardev\n"
    "  --controller  the simulator's pseudo-terminal, opened again on SIGUSR1\n"
    "  --uart PORT   DTR from the 16550 at this I/O base (0x2f8)\n"
    "  --usb         DTR from the FTDI adapter's modem-control requests\n"
    "  --allowance   how far the trace may lag the bus before a byte is decided (2)\n";

using uarttrace::TBusModel;
using uarttrace::TEventKind;
using TDecoder = std::variant<uarttrace::TUartDecoder, uarttrace::TUsbSerialDecoder>;

// Byte times, trace stamps and the timer's due times are all on this clock, in microseconds, so
// they can be compared and subtracted directly.
std::int64_t NowUs() {
  // QEMU stamps its trace with the wall clock (gettimeofday).
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

// Reads the stamp between '@' and ':' as whole seconds and a count of microseconds: "@12.000345:"
// gives 12000345. On failure us is left as it was.
bool StampOf(std::string_view line, std::int64_t& us) {
  const std::size_t at = line.find('@');
  // A search from npos finds nothing and gives npos again, so the three searches can be chained
  // and checked together afterwards.
  const std::size_t dot = line.find('.', at);
  const std::size_t colon = line.find(':', dot);
  if (at == std::string_view::npos || dot == std::string_view::npos ||
      colon == std::string_view::npos) {
    return false;
  }
  std::int64_t seconds = 0;
  std::int64_t micros = 0;
  const char* s = line.data();
  if (std::from_chars(s + at + 1, s + dot, seconds).ec != std::errc() ||
      std::from_chars(s + dot + 1, s + colon, micros).ec != std::errc()) {
    return false;
  }
  us = seconds * 1'000'000 + micros;
  return true;
}

// Returns once everything is written or a real error occurs. The descriptors are non-blocking, so
// a full one gives EAGAIN; the poll then waits up to 100 ms for room before the next try, instead
// of spinning. The event loop stands still meanwhile.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// How far behind the clock the trace lines were read, in microseconds. Min starts at the largest
// value so that the first sample replaces it; it means something only when Count is above 0.
struct TLag {
  std::int64_t Min = std::numeric_limits<std::int64_t>::max();
  std::int64_t Max = 0;
  double Sum = 0;
  std::size_t Count = 0;
};

int Usage(const std::string& error) {
  std::fprintf(stderr, "uart-bus: %s\n%s", error.c_str(), kUsage);
  return 2;
}

// Prints the reason from errno, so call it straight after the failed call, before another one can
// overwrite errno.
int SetupError(const std::string& what) {
  std::fprintf(stderr, "uart-bus: %s: %s\n", what.c_str(), std::strerror(errno));
  return 2;
}

// Returns the descriptor, or a negative number with errno set by open. O_NOCTTY keeps the
// pseudo-terminal from becoming this process's controlling terminal. Raw mode is needed because a
// terminal would otherwise echo bytes, translate line ends and act on control characters, which
// breaks binary telegrams.
int OpenController(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios raw{};
  if (fd >= 0 && ::tcgetattr(fd, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
  }
  return fd;
}

void PrintDelivery(const uarttrace::TBusDelivery& total) {
  std::printf("bus: writer's bytes passed %zu, lost %zu; answer bytes passed %zu, lost %zu\n",
              total.ToController.size(), total.LostFromWriter, total.ToWriter.size(),
              total.LostFromController);
  // Into a pipe or file stdout is fully buffered; the flush lets a reader see a segment's result
  // while the program runs on.
  std::fflush(stdout);
}

}  // namespace

// Checks the arguments, opens every descriptor, then runs a single-threaded poll loop. Each turn
// takes the trace first, then bytes from both sides, then settles what can be decided, and last
// handles SIGUSR1. The order matters: DTR edges that are already readable should reach the model
// before the bytes they affect are decided.
int main(int argc, char** argv) {
  std::string tracePath, copyPath, socketPath, controllerPath;
  std::optional<unsigned> uartBase;
  bool usb = false;
  std::int64_t allowanceUs = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that stands last without its value matches no branch that needs one and ends in
    // the error at the bottom.
    const bool hasValue = i + 1 < argc;
    if (arg == "--trace" && hasValue) {
      tracePath = argv[++i];
    } else if (arg == "--trace-copy" && hasValue) {
      copyPath = argv[++i];
    } else if (arg == "--qemu" && hasValue) {
      socketPath = argv[++i];
    } else if (arg == "--controller" && hasValue) {
      controllerPath = argv[++i];
    } else if (arg == "--uart" && hasValue) {
      const std::string_view value = argv[++i];
      unsigned base = 0;
      // from_chars does not accept a 0x prefix, so it is cut off first; 0x2f8 and 2f8 mean the
      // same port.
      const std::string_view digits = value.starts_with("0x") ? value.substr(2) : value;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), base, 16);
      // The end check refuses trailing text such as 2f8x. The limit leaves room for the eight
      // registers of a 16550 below 0x10000, and the later cast to 16 bits loses nothing.
      if (error != std::errc() || end != digits.data() + digits.size() || base > 0xFFF8) {
        return Usage("bad --uart: " + std::string(value));
      }
      uartBase = base;
    } else if (arg == "--usb") {
      usb = true;
    } else if (arg == "--allowance" && hasValue) {
      const std::string_view value = argv[++i];
      unsigned ms = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
      // Parsing into an unsigned refuses a minus sign; 0 is allowed and means that bytes are
      // decided without waiting for the trace.
      if (error != std::errc() || end != value.data() + value.size() || ms > 1000) {
        return Usage("bad --allowance: " + std::string(value));
      }
      allowanceUs = std::int64_t{ms} * 1000;
    } else {
      return Usage("unknown or incomplete argument: " + std::string(arg));
    }
  }
  // The comparison is true when both of --uart and --usb are given and when neither is.
  if (tracePath.empty() || copyPath.empty() || socketPath.empty() || controllerPath.empty() ||
      uartBase.has_value() == usb) {
    return Usage("every path and one of --uart and --usb are needed");
  }
  // Both arms are wrapped in TDecoder to have one type. uartBase is read only without --usb, where
  // the check above ensures that it has a value.
  TDecoder decoder = usb ? TDecoder(uarttrace::TUsbSerialDecoder())
                         : TDecoder(uarttrace::TUartDecoder(static_cast<std::uint16_t>(*uartBase)));

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return Usage("socket path too long");
  // The length check above leaves room for the terminating zero, which the + 1 copies along.
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ::unlink(socketPath.c_str());
  // bind fails on a path that already exists, so the unlink above clears a socket left by an
  // earlier run.
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    return SetupError("cannot listen on " + socketPath);
  }
  // No writer yet: poll reports nothing until QEMU has opened it, and a hang-up
  // only after QEMU has closed it.
  const int trace = ::open(tracePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (trace < 0) return SetupError("cannot open " + tracePath);
  int controller = OpenController(controllerPath);
  if (controller < 0) return SetupError("cannot open " + controllerPath);
  FILE* copy = std::fopen(copyPath.c_str(), "w");
  if (copy == nullptr) return SetupError("cannot write " + copyPath);
  static char copyBuffer[1 << 20];
  // The buffer is static because it must outlive the stream's use of it, and a megabyte is much
  // for a stack. Lines may stay in it until the fclose at the end, so the copy is complete only
  // then.
  std::setvbuf(copy, copyBuffer, _IOFBF, sizeof copyBuffer);
  // The wall clock again, as the timer is set to absolute times derived from byte times.
  const int timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer < 0) return SetupError("no timer");
  sigset_t next;
  sigemptyset(&next);
  sigaddset(&next, SIGUSR1);
  const int nextSegment = ::signalfd(-1, &next, SFD_NONBLOCK | SFD_CLOEXEC);
  // The signalfd gets SIGUSR1 only while the signal is blocked; otherwise its default action would
  // end the program.
  if (nextSegment < 0 || ::sigprocmask(SIG_BLOCK, &next, nullptr) != 0) {
    return SetupError("no SIGUSR1");
  }

  TBusModel bus;
  // qemu has three states: -1 waits for a connection on the listener, 0 and above is the connected
  // socket, and kGone means it has closed and no other is accepted.
  constexpr int kGone = -2;
  int qemu = -1;
  bool controllerOpen = true;
  std::string pending;  // a trace line not yet complete
  // Index of the first decoder event not yet looked at. The decoder's list is kept across lines,
  // so without it old DTR edges would be fed to the model again.
  std::size_t eventsTaken = 0;
  std::int64_t traceKnownUs = 0;  // the latest stamp read
  std::int64_t decidedUs = 0;     // the latest time bytes were decided up to
  TLag lag;
  std::size_t unreadable = 0;
  uarttrace::TBusDelivery total;

  // Bytes are logged when they are read, before their verdict, so the copy also holds those that
  // the model later drops.
  const auto logBytes = [&](std::int64_t us, uarttrace::TBusSide side, const std::uint8_t* data,
                            std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const std::string line = uarttrace::BusTraceLine(us, side, data[i]);
      std::fprintf(copy, "%s\n", line.c_str());
    }
  };
  // Every line goes to the copy, but one without a stamp is neither decoded nor counted as
  // unreadable. Lines from one read share the same now.
  const auto traceLine = [&](std::string_view line, std::int64_t now) {
    std::fprintf(copy, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::int64_t stamp = 0;
    if (!StampOf(line, stamp)) return;
    // A stamp later than now, possible when the wall clock is set back, counts as no lag.
    const std::int64_t behind = std::max<std::int64_t>(0, now - stamp);
    lag.Min = std::min(lag.Min, behind);
    lag.Max = std::max(lag.Max, behind);
    lag.Sum += static_cast<double>(behind);
    ++lag.Count;
    // A line with an older stamp must not move the known time back.
    traceKnownUs = std::max(traceKnownUs, stamp);
    const bool ok = std::visit([&](auto& d) { return d.Feed(line); }, decoder);
    if (!ok) ++unreadable;
    // The return type is spelled out because a plain lambda would return the whole event list by
    // value, a copy for every trace line.
    const auto& events = std::visit(
        [](auto& d) -> const std::vector<uarttrace::TEvent>& { return d.Events(); }, decoder);
    for (; eventsTaken < events.size(); ++eventsTaken) {
      const uarttrace::TEvent& e = events[eventsTaken];
      // A pulled-out adapter's transceiver is off.
      if (e.Kind == TEventKind::DtrOn || e.Kind == TEventKind::DtrOff ||
          e.Kind == TEventKind::Unplugged) {
        bus.Dtr(e.Us, e.Kind == TEventKind::DtrOn);
      }
    }
  };
  // Decides the bytes up to knownUs, writes the passed ones to the other side, adds to the totals
  // and sets the timer for the next byte. The totals count verdicts: a passed byte is included
  // even when its receiver is no longer connected.
  const auto settle = [&](std::int64_t knownUs) {
    decidedUs = std::max(decidedUs, knownUs);
    const uarttrace::TBusDelivery d = bus.Settle(knownUs);
    if (!d.ToController.empty() && controllerOpen)
      WriteAll(controller, d.ToController.data(), d.ToController.size());
    if (!d.ToWriter.empty() && qemu >= 0) WriteAll(qemu, d.ToWriter.data(), d.ToWriter.size());
    total.ToController.insert(total.ToController.end(), d.ToController.begin(),
                              d.ToController.end());
    total.ToWriter.insert(total.ToWriter.end(), d.ToWriter.begin(), d.ToWriter.end());
    total.LostFromWriter += d.LostFromWriter;
    total.LostFromController += d.LostFromController;
    // Left at zero when no byte waits, which disarms the timer.
    itimerspec when{};
    if (const auto due = bus.NextDueUs()) {
      // When the timer fires, now minus the allowance has reached the byte's end. A byte ending at
      // 5000000 with an allowance of 2000 sets it to 5002000, that is 5 s and 2000000 ns.
      const std::int64_t at = std::max(*due + allowanceUs, decidedUs + 1);
      when.it_value.tv_sec = at / 1'000'000;
      when.it_value.tv_nsec = (at % 1'000'000) * 1000;
    }
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
  };

  bool traceOpen = true;
  while (traceOpen) {
    // A descriptor below 0 is passed over by poll: QEMU's socket or the
    // simulator gone for good. The trace says when QEMU is done.
    pollfd fds[5] = {{trace, POLLIN, 0},
                     {qemu == kGone ? -1
                      : qemu >= 0   ? qemu
                                    : listener,
                      POLLIN, 0},
                     {controllerOpen ? controller : -1, POLLIN, 0},
                     {timer, POLLIN, 0},
                     {nextSegment, POLLIN, 0}};
    if (::poll(fds, 5, -1) < 0) {
      if (errno == EINTR) continue;
      return SetupError("poll");
    }
    std::uint8_t buffer[4096];
    // Any event leads to a read, not just POLLIN: a hang-up is reported without it, and only the
    // read's 0 ends the loop.
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(trace, buffer, sizeof buffer);
      const std::int64_t now = NowUs();
      if (n > 0) {
        pending.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        std::size_t start = 0;
        // A read may end in the middle of a line: "ab\ncd" hands on "ab" and keeps "cd" for the
        // next read. The views point into pending, so the erase has to wait until the loop is
        // done.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
          traceLine(std::string_view(pending).substr(start, end - start), now);
        }
        pending.erase(0, start);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        traceOpen = false;
      }
    }
    if (fds[1].revents != 0) {
      if (qemu < 0) {
        // A failed accept gives -1, the waiting state, so the listener is simply polled again.
        qemu = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      } else {
        const ssize_t n = ::read(qemu, buffer, sizeof buffer);
        const std::int64_t now = NowUs();
        if (n > 0) {
          // QEMU hands over a telegram at once; the model spreads its bytes over the line from
          // this moment.
          bus.FromWriter(now, std::span(buffer, static_cast<std::size_t>(n)));
          logBytes(now, uarttrace::TBusSide::Writer, buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(qemu);
          qemu = kGone;
        }
      }
    }
    if (fds[2].revents != 0) {
      const ssize_t n = ::read(controller, buffer, sizeof buffer);
      // Taken after the read, as the model wants the time at which the answer bytes were complete.
      const std::int64_t now = NowUs();
      if (n > 0) {
        bus.FromController(now, std::span(buffer, static_cast<std::size_t>(n)));
        logBytes(now, uarttrace::TBusSide::Controller, buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Only polling and writing stop here; the descriptor is closed at the next SIGUSR1.
        controllerOpen = false;  // the simulator ended after its write
      }
    }
    if (fds[3].revents != 0) {
      std::uint64_t expirations = 0;
      // Drained only: after a failed read the timer wakes the poll again.
      [[maybe_unused]] const ssize_t drained = ::read(timer, &expirations, sizeof expirations);
    }
    // Whichever reaches further: the last stamp read, up to which the trace is known, or the clock
    // less the allowance when the trace is quiet. With now 5003000, a last stamp of 5000500 and an
    // allowance of 2000, bytes are decided up to 5001000.
    settle(std::max(traceKnownUs, NowUs() - allowanceUs));
    if (fds[4].revents != 0) {
      signalfd_siginfo info{};
      // Unless it is read, the signal keeps the descriptor readable and poll would return at once.
      // SIGUSR1s that arrive before this read merge into one.
      [[maybe_unused]] const ssize_t taken = ::read(nextSegment, &info, sizeof info);
      // The write is over: what is still due is decided as it stands.
      settle(NowUs());
      PrintDelivery(total);
      // Only the byte counts start anew; the lag figures and late edges run over all segments.
      total = {};
      if (controller >= 0) ::close(controller);
      controller = OpenController(controllerPath);
      controllerOpen = controller >= 0;
      // Reported but not fatal: the loop goes on without a controller, and the next SIGUSR1 tries
      // again.
      if (!controllerOpen) SetupError("cannot open " + controllerPath);
    }
  }
  // No byte ends later than this, so both queues are emptied and no next due time is left from
  // which to set the timer.
  settle(std::numeric_limits<std::int64_t>::max());
  std::fclose(copy);
  ::unlink(socketPath.c_str());

  PrintDelivery(total);
  // Without a stamped line the mean would divide by zero and Min would still hold its starting
  // value.
  if (lag.Count > 0) {
    std::printf(
        "bus: trace read behind by min %.3f ms, mean %.3f ms, max %.3f ms over %zu lines; "
        "%zu DTR edges came later than the allowance of %.1f ms\n",
        static_cast<double>(lag.Min) / 1000, lag.Sum / static_cast<double>(lag.Count) / 1000,
        static_cast<double>(lag.Max) / 1000, lag.Count, bus.LateEdges(),
        static_cast<double>(allowanceUs) / 1000);
  }
  if (unreadable > 0) std::printf("bus: %zu unreadable trace lines\n", unreadable);
  return 0;
}
