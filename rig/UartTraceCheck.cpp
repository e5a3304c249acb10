// uart-trace-check: judges the bus UART's traffic in a QEMU trace (see
// UartTrace.h). Prints the per-telegram DTR margins, every broken rule, and the
// write's wall time against its line time. Exit 0 when every rule held, 1 when
// one did not, 2 for a bad command line or an unreadable trace.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rig/UartTrace.h"

namespace {

constexpr const char* kUsage =
    "usage: uart-trace-check TRACE [--base PORT | --usb [--latency-timer] [--pulled-at TIME]]\n"
    "                        [--min-telegrams N] [--nothing-sent]\n"
    "  TRACE            QEMU -trace memory_region_ops_read/write log, -msg timestamp=on\n"
    "  --base PORT      I/O base of the bus UART (default 0x2f8, the guest's ttyS1)\n"
    "  --usb            an FTDI adapter: QEMU's -trace 'usb_serial_*' log as uart-bus\n"
    "                   passed it on, with the bytes that reached the bus\n"
    "  --latency-timer  fail unless the latency timer went to 1 ms before the first\n"
    "                   telegram and back afterwards\n"
    "  --pulled-at SECONDS.MICROSECONDS  when it was asked to go (device_del): what\n"
    "                   follows is QEMU's removal, not the writer, and is not judged\n"
    "  --min-telegrams  fail when fewer telegrams went out\n"
    "  --nothing-sent   fail when any byte went out\n";

struct TStat {
  std::int64_t Min = 0;
  std::int64_t P90 = 0;  // nine in ten telegrams at most this
  std::int64_t Max = 0;
  double Mean = 0;
};

// Over the telegrams for which `value` gives a number.
template <typename F>
std::optional<TStat> Stat(const std::vector<uarttrace::TTelegram>& telegrams, F value) {
  std::vector<std::int64_t> values;
  for (const uarttrace::TTelegram& t : telegrams) {
    // An empty optional leaves the telegram out of the figures.
    if (const std::optional<std::int64_t> v = value(t)) values.push_back(*v);
  }
  // An empty list has no front() or back() and would divide by zero below.
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (const std::int64_t v : values) sum += static_cast<double>(v);
  // The nearest rank.
  const std::size_t rank = (values.size() * 9 + 9) / 10;
  // The rank counts from 1 and is nine tenths of the size rounded up: 10 values give 99 / 10 = 9,
  // the ninth smallest, and a single value gives 18 / 10 = 1, so rank - 1 stays inside the list.
  return TStat{values.front(), values[rank - 1], values.back(),
               sum / static_cast<double>(values.size())};
}

void PrintStat(const char* what, std::optional<TStat> stat) {
  if (!stat) return;
  std::printf("  %-36s min %8.3f ms   mean %8.3f ms   p90 %8.3f ms   max %8.3f ms\n", what,
              static_cast<double>(stat->Min) / 1000, stat->Mean / 1000,
              static_cast<double>(stat->P90) / 1000, static_cast<double>(stat->Max) / 1000);
}

// Gives back the exit code 2, so main can report and leave with one return.
int Usage(const std::string& error) {
  std::fprintf(stderr, "uart-trace-check: %s\n%s", error.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tracePath;
  unsigned base = 0x2f8;
  std::size_t minTelegrams = 0;
  bool nothingSent = false;
  bool usb = false;
  bool latencyTimer = false;
  std::optional<std::int64_t> pulledAtUs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but stands last matches no branch of its own and ends in the
    // error at the bottom of the chain.
    const bool hasValue = i + 1 < argc;
    if (arg == "--base" && hasValue) {
      const std::string_view value = argv[++i];
      // from_chars does not take a 0x prefix, so the prefix picks the radix and is cut off: 0x2f8
      // and 760 name the same port.
      const int radix = value.starts_with("0x") ? 16 : 10;
      const std::string_view digits = radix == 16 ? value.substr(2) : value;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), base, radix);
      // The limit leaves room for the eight registers: 0xFFF8 + 7 is 0xFFFF, the last I/O port. It
      // also keeps the cast to 16 bits below lossless.
      if (error != std::errc() || end != digits.data() + digits.size() || base > 0xFFF8) {
        return Usage("bad --base: " + std::string(value));
      }
    } else if (arg == "--min-telegrams" && hasValue) {
      const std::string_view value = argv[++i];
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), minTelegrams);
      if (error != std::errc() || end != value.data() + value.size()) {
        return Usage("bad --min-telegrams: " + std::string(value));
      }
    } else if (arg == "--nothing-sent") {
      nothingSent = true;
    } else if (arg == "--usb") {
      usb = true;
    } else if (arg == "--latency-timer") {
      latencyTimer = true;
    } else if (arg == "--pulled-at" && hasValue) {
      const std::string_view value = argv[++i];
      const std::size_t dot = value.find('.');
      std::int64_t seconds = 0;
      std::int64_t micros = 0;
      const char* s = value.data();
      // Seven is the dot plus six digits, the form that a trace stamp has, so both times compare
      // in microseconds: 12.000345 gives 12000345. A missing dot is tested first, as s + dot would
      // then point outside the text.
      if (dot == std::string_view::npos || value.size() - dot != 7 ||
          std::from_chars(s, s + dot, seconds).ptr != s + dot ||
          std::from_chars(s + dot + 1, s + value.size(), micros).ptr != s + value.size()) {
        return Usage("bad --pulled-at (seconds.microseconds): " + std::string(value));
      }
      pulledAtUs = seconds * 1'000'000 + micros;
    } else if (!arg.starts_with("--") && tracePath.empty()) {
      tracePath = arg;
    } else {
      return Usage("unknown or incomplete argument: " + std::string(arg));
    }
  }
  if (tracePath.empty()) return Usage("no trace given");
  // Checked after the loop, so --usb may follow the options that need it.
  if (!usb && (latencyTimer || pulledAtUs)) {
    return Usage("--latency-timer and --pulled-at need --usb");
  }

  std::ifstream in(tracePath);
  if (!in) return Usage("cannot read " + tracePath + ": " + std::strerror(errno));
  uarttrace::TUartDecoder uart(static_cast<std::uint16_t>(base));
  uarttrace::TUsbSerialDecoder adapter;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Reading stops at the first unreadable line, since a lost byte or DTR edge could turn the
    // verdict below.
    if (!(usb ? adapter.Feed(line) : uart.Feed(line))) {
      std::fprintf(stderr, "uart-trace-check: %s:%zu: unreadable access: %s\n", tracePath.c_str(),
                   number, line.c_str());
      return 2;
    }
  }

  // Judges the port events, the adapter events cut at the given request time, or the adapter
  // events in full.
  const uarttrace::TBusReport report =
      uarttrace::CheckBus(!usb         ? uart.Events()
                          : pulledAtUs ? uarttrace::PulledOutAt(adapter.Events(), *pulledAtUs)
                                       : adapter.Events());
  // A copy, so that the checks chosen on the command line can add to the faults of the bus rules;
  // any entry turns the exit code to 1.
  std::vector<std::string> faults = report.Faults;
  if (usb) {
    std::string requests;
    for (const auto& request : adapter.LatencyRequests()) {
      requests += " " + std::to_string(request.second);
    }
    std::printf("latency timer set to (ms):%s\n", requests.empty() ? " none" : requests.c_str());
  }
  if (report.UnpluggedUs) {
    // QEMU also removes it when the guest powers off.
    std::printf("adapter removed %s\n",
                report.CutByUnplug ? "under a telegram, which is not judged" : "between telegrams");
  }
  if (latencyTimer) {
    // FirstDtrOnUs is empty when no telegram was completed, and then the order of request and
    // telegram is not judged.
    const std::string fault =
        uarttrace::CheckLatencyTimer(adapter.LatencyRequests(), report.FirstDtrOnUs);
    if (!fault.empty()) faults.push_back(fault);
  }
  // SentBytes also counts bytes sent while DTR was low, so these fail here although they form no
  // telegram.
  if (nothingSent && report.SentBytes > 0) {
    faults.push_back(std::to_string(report.SentBytes) + " bytes sent where nothing may go out");
  }
  // A telegram cut short by the adapter's removal or still open at the end is not in the list and
  // does not count.
  if (report.Telegrams.size() < minTelegrams) {
    faults.push_back("only " + std::to_string(report.Telegrams.size()) + " telegrams, expected " +
                     std::to_string(minTelegrams) + " or more");
  }

  std::printf("%zu telegrams, %zu bytes sent, %zu received, %d DTR raises with nothing sent\n",
              report.Telegrams.size(), report.SentBytes, report.ReceivedBytes,
              report.EmptyDtrWindows);
  if (!report.Telegrams.empty()) {
    using uarttrace::TTelegram;
    using TUs = std::optional<std::int64_t>;
    PrintStat("DTR on -> first byte",
              Stat(report.Telegrams, [](const TTelegram& t) -> TUs { return t.LeadUs(); }));
    PrintStat("last byte -> DTR off",
              Stat(report.Telegrams, [](const TTelegram& t) -> TUs { return t.TailUs(); }));
    PrintStat("DTR up after first byte - line time",
              Stat(report.Telegrams, [](const TTelegram& t) -> TUs { return t.HoldMarginUs(); }));
    PrintStat("DTR off -> answer (information)", Stat(report.Telegrams, [](const TTelegram& t) {
                // A telegram without an answer gives an empty optional, which Stat skips; with
                // none answered the row is not printed.
                return t.AnswerUs ? TUs(*t.AnswerUs - t.DtrOffUs) : TUs();
              }));
  }
  if (report.FirstDtrOnUs && report.LastReceivedUs) {
    // From the DTR rise of the first telegram to the last received byte, in seconds.
    const double wall = static_cast<double>(*report.LastReceivedUs - *report.FirstDtrOnUs) / 1e6;
    // At least one byte was received here, so the line time is above zero and the ratio can be
    // formed. With 5 bytes sent and 7 received it is that of 12 bytes, 0.025 s.
    const double lineTime =
        static_cast<double>(uarttrace::LineTimeUs(report.SentBytes + report.ReceivedBytes)) / 1e6;
    std::printf("write: wall %.3f s, line time of all bytes both ways %.3f s, wall/line %.2f\n",
                wall, lineTime, wall / lineTime);
  }
  for (const std::string& fault : faults) std::printf("FAULT: %s\n", fault.c_str());
  return faults.empty() ? 0 : 1;
}
