/*
 * Turns the text of a QEMU trace into time-stamped bus events and checks those events against the
 * DTR timing rules. A decoder takes one line at a time, remembers the line state it needs, and
 * appends an event for a byte or a DTR change. CheckBus then sorts the events and groups the bytes
 * between a DTR rise and fall into telegrams, adding a fault text where a rule is broken.
 * BusTraceLine writes the line format that the USB decoder reads, so the two must change together.
 */
#include "rig/UartTrace.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>

namespace uarttrace {

namespace {

constexpr std::uint16_t kData = 0;  // THR on write, RBR on read (divisor latch off)
constexpr std::uint16_t kLcr = 3;
constexpr std::uint16_t kMcr = 4;
constexpr std::uint16_t kLsr = 5;
constexpr std::uint8_t kLcrDivisorLatch = 0x80;
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kLsrDataReady = 0x01;

// Accepts the text only when the number fills it to the end: "12ab" fails, and so does the empty
// text that Field gives for a missing key. Base 16 demands the 0x prefix, which from_chars does
// not take itself, so "0x2f8" gives 760 and "2f8" fails.
template <typename T>
bool Number(std::string_view text, T& value, int base = 10) {
  if (base == 16) {
    if (!text.starts_with("0x")) return false;
    text.remove_prefix(2);
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// The word after `key ` in `line`.
std::string_view Field(std::string_view line, std::string_view key) {
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + key.size());
  return rest.substr(0, rest.find(' '));
}

// "pid@seconds.microseconds:event ..." with -msg timestamp=on.
bool Stamp(std::string_view line, std::int64_t& us) {
  const std::size_t at = line.find('@');
  const std::size_t dot = line.find('.', at);
  const std::size_t colon = line.find(':', dot);
  if (at == std::string_view::npos || dot == std::string_view::npos ||
      colon == std::string_view::npos || colon - dot != 7) {
    return false;
  }
  std::int64_t seconds = 0;
  std::int64_t micros = 0;
  if (!Number(line.substr(at + 1, dot - at - 1), seconds) ||
      !Number(line.substr(dot + 1, colon - dot - 1), micros)) {
    return false;
  }
  us = seconds * 1'000'000 + micros;
  return true;
}

std::string Ms(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(us) / 1000.0);
  return text;
}

}  // namespace

bool TUartDecoder::Feed(std::string_view line) {
  const bool write = line.find(":memory_region_ops_write ") != std::string_view::npos;
  if (!write && line.find(":memory_region_ops_read ") == std::string_view::npos) return true;
  unsigned port = 0;
  if (!Number(Field(line, " addr "), port, 16)) return false;
  // Value and stamp are parsed after this test, so a 32-bit value written to another device is
  // passed over and not reported as unreadable.
  if (port < base_ || port >= base_ + 8U) return true;
  unsigned value = 0;
  std::int64_t us = 0;
  if (!Number(Field(line, " value "), value, 16) || value > 0xFF || !Stamp(line, us)) return false;
  const auto offset = static_cast<std::uint16_t>(port - base_);
  const auto byte = static_cast<std::uint8_t>(value);

  if (write) {
    if (offset == kLcr) divisorLatch_ = (byte & kLcrDivisorLatch) != 0;
    if (offset == kData && !divisorLatch_) events_.push_back({us, TEventKind::Sent, byte});
    // An event marks a change of the DTR bit: from low, writing 0x0B and then 0x09 gives one
    // DtrOn, since both values have bit 0 set.
    if (offset == kMcr && ((byte & kMcrDtr) != 0) != dtr_) {
      dtr_ = !dtr_;
      events_.push_back({us, dtr_ ? TEventKind::DtrOn : TEventKind::DtrOff});
    }
    return true;
  }
  if (offset == kLsr) dataReady_ = (byte & kLsrDataReady) != 0;
  // The driver reads the receive register only after the line status showed a
  // byte, except when it empties the register at start-up.
  if (offset == kData && !divisorLatch_ && dataReady_) {
    events_.push_back({us, TEventKind::Received, byte});
    // One line status read vouches for one byte. Without the reset, a second read of the data
    // register would count as another received byte.
    dataReady_ = false;
  }
  return true;
}

namespace {
constexpr std::string_view kBusWriterEvent = ":dz_bus_from_writer ";
constexpr std::string_view kBusControllerEvent = ":dz_bus_from_controller ";
// FTDI vendor requests as QEMU logs them (request type << 8 | request).
constexpr unsigned kFtdiSetModemControl = 0x4001;
constexpr unsigned kFtdiSetLatencyTimer = 0x4009;
// Set-modem-control values: the high byte says which lines change.
constexpr unsigned kFtdiDtrMask = 0x100;
// Tested after the mask: 0x101 raises DTR and 0x100 drops it, while 0x200 lacks the mask bit and
// leaves DTR as it was.
constexpr unsigned kFtdiDtrOn = 0x001;
}  // namespace

std::string BusTraceLine(std::int64_t us, TBusSide side, std::uint8_t byte) {
  char line[96];
  std::snprintf(
      line, sizeof line, "0@%lld.%06lld%svalue 0x%02x", static_cast<long long>(us / 1'000'000),
      static_cast<long long>(us % 1'000'000),
      std::string(side == TBusSide::Writer ? kBusWriterEvent : kBusControllerEvent).c_str(), byte);
  return line;
}

bool TUsbSerialDecoder::Feed(std::string_view line) {
  const bool control = line.find(":usb_serial_handle_control ") != std::string_view::npos;
  const bool fromWriter = line.find(kBusWriterEvent) != std::string_view::npos;
  const bool fromController = line.find(kBusControllerEvent) != std::string_view::npos;
  const bool detach = line.find(":usb_port_detach ") != std::string_view::npos;
  if (!control && !fromWriter && !fromController && !detach) return true;
  std::int64_t us = 0;
  if (!Stamp(line, us)) return false;
  if (detach) {
    // The removal takes DTR down without a DtrOff event. Clearing the state lets a later raise
    // show up as a new edge.
    dtr_ = false;
    events_.push_back({us, TEventKind::Unplugged});
    return true;
  }
  if (!control) {
    unsigned byte = 0;
    if (!Number(Field(line, " value "), byte, 16) || byte > 0xFF) return false;
    events_.push_back({us, fromWriter ? TEventKind::Sent : TEventKind::Received,
                       static_cast<std::uint8_t>(byte)});
    return true;
  }
  // "dev 0:1 got control 0x4001, value 0x101"
  std::string_view request = Field(line, " got control ");
  // The comma belongs to the log text, and Number would refuse "0x4001," because of it.
  if (request.ends_with(',')) request.remove_suffix(1);
  unsigned code = 0;
  unsigned value = 0;
  if (!Number(request, code, 16) || !Number(Field(line, " value "), value, 16)) return false;
  if (code == kFtdiSetLatencyTimer) latency_.emplace_back(us, value);
  if (code == kFtdiSetModemControl && (value & kFtdiDtrMask) != 0 &&
      ((value & kFtdiDtrOn) != 0) != dtr_) {
    dtr_ = !dtr_;
    events_.push_back({us, dtr_ ? TEventKind::DtrOn : TEventKind::DtrOff});
  }
  return true;
}

std::string CheckLatencyTimer(const std::vector<std::pair<std::int64_t, unsigned>>& requests,
                              std::optional<std::int64_t> firstDtrOnUs) {
  // The first request for 1 ms divides the list: the one before it holds the old value, and the
  // last one must restore it. Requests of 16, 1, 16 pass; 16, 1 leaves the timer at 1 ms and
  // fails.
  const auto low = std::find_if(requests.begin(), requests.end(),
                                [](const auto& request) { return request.second == 1; });
  if (low == requests.end()) return "the latency timer was never set to 1 ms";
  if (firstDtrOnUs && low->first > *firstDtrOnUs) {
    return "the latency timer was set to 1 ms only after the first telegram";
  }
  if (low == requests.begin()) return "no latency timer value before it was set to 1 ms";
  const unsigned before = std::prev(low)->second;
  if (requests.back().second != before) {
    return "the latency timer was left at " + std::to_string(requests.back().second) +
           " ms, not put back to " + std::to_string(before) + " ms";
  }
  return {};
}

std::vector<TEvent> PulledOutAt(std::vector<TEvent> events, std::int64_t us) {
  // Events at exactly `us` go too, among them a detach logged in that microsecond, so the
  // Unplugged added below is the last event.
  std::erase_if(events, [us](const TEvent& e) { return e.Us >= us; });
  events.push_back({us, TEventKind::Unplugged});
  return events;
}

std::int64_t LineTimeUs(std::size_t bytes) {
  const std::int64_t bitUsNumerator = kBitsPerByte * 1'000'000;
  const auto total = static_cast<std::int64_t>(bytes) * bitUsNumerator;
  // Adding kBaud - 1 before the division rounds up: 1 byte is 10000000 / 4800 = 2083.3, so 2084
  // us, and 12 bytes are exactly 25000 us.
  return (total + kBaud - 1) / kBaud;
}

std::int64_t TTelegram::LineTimeUs() const {
  return uarttrace::LineTimeUs(Bytes.size());
}

TBusReport CheckBus(std::vector<TEvent> events) {
  TBusReport report;
  if (events.empty()) return report;
  // Lines that the bus model and QEMU write into one trace may cross by a
  // fraction of a millisecond.
  std::stable_sort(events.begin(), events.end(),
                   [](const TEvent& a, const TEvent& b) { return a.Us < b.Us; });
  // Taken after the sort, so it is the earliest event; fault texts give their times relative to
  // it.
  const std::int64_t origin = events.front().Us;
  const auto at = [origin](std::int64_t us) { return "at " + Ms(us - origin); };
  const auto name = [](std::size_t index, const TTelegram& t) {
    return "telegram " + std::to_string(index + 1) + " (" + std::to_string(t.Bytes.size()) +
           " bytes)";
  };
  const auto byteText = [](std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return std::string(text);
  };

  bool dtr = false;
  std::int64_t lastDtrOffUs = 0;
  TTelegram open;
  for (const TEvent& event : events) {
    switch (event.Kind) {
      case TEventKind::DtrOn:
        dtr = true;
        open = TTelegram{};
        open.DtrOnUs = event.Us;
        break;
      case TEventKind::Sent:
        ++report.SentBytes;
        if (!dtr) {
          report.Faults.push_back("byte " + byteText(event.Byte) + " sent while DTR is low, " +
                                  at(event.Us));
          break;
        }
        if (open.Bytes.empty()) open.FirstByteUs = event.Us;
        open.LastByteUs = event.Us;
        open.Bytes.push_back(event.Byte);
        break;
      case TEventKind::Received:
        ++report.ReceivedBytes;
        report.LastReceivedUs = event.Us;
        // Only the first byte after the fall sets AnswerUs. Comparing the fall times keeps out
        // bytes that follow a later empty DTR window, which moved lastDtrOffUs on without adding a
        // telegram.
        if (!dtr && !report.Telegrams.empty() && !report.Telegrams.back().AnswerUs &&
            report.Telegrams.back().DtrOffUs == lastDtrOffUs) {
          report.Telegrams.back().AnswerUs = event.Us;
        }
        if (dtr) {
          report.Faults.push_back("answer byte " + byteText(event.Byte) +
                                  " reached the guest while its DTR is high, " + at(event.Us) +
                                  " (DTR up since " + at(open.DtrOnUs) + ")");
        }
        break;
      case TEventKind::Unplugged:
        report.UnpluggedUs = event.Us;
        // Must be worked out before the two resets below, which erase both of its inputs.
        report.CutByUnplug = dtr && !open.Bytes.empty();
        dtr = false;
        open = TTelegram{};
        break;
      case TEventKind::DtrOff: {
        dtr = false;
        lastDtrOffUs = event.Us;
        if (open.Bytes.empty()) {
          ++report.EmptyDtrWindows;
          break;
        }
        open.DtrOffUs = event.Us;
        const std::size_t index = report.Telegrams.size();
        const std::string who = name(index, open) + " " + at(open.FirstByteUs) + ": ";
        if (open.LeadUs() < kGuardUs) {
          report.Faults.push_back(who + "DTR raised only " + Ms(open.LeadUs()) +
                                  " before the first byte (at least " + Ms(kGuardUs) + ")");
        }
        if (open.TailUs() < kGuardUs) {
          report.Faults.push_back(who + "DTR dropped only " + Ms(open.TailUs()) +
                                  " after the last byte (at least " + Ms(kGuardUs) + ")");
        }
        // Measured from the first byte, as the stamps of later bytes may lie closer together than
        // the line can send them. Twelve bytes need 25000 us, so with the first at 3000 us DTR
        // must stay up until 28000 us.
        if (open.HoldMarginUs() < 0) {
          report.Faults.push_back(who + "DTR dropped " + Ms(open.DtrOffUs - open.FirstByteUs) +
                                  " after the first byte, before its line time of " +
                                  Ms(open.LineTimeUs()));
        }
        if (!report.FirstDtrOnUs) report.FirstDtrOnUs = open.DtrOnUs;
        report.Telegrams.push_back(std::move(open));
        open = TTelegram{};
        break;
      }
    }
  }
  // A telegram still open when the events end has no DtrOffUs, so it is reported here and left out
  // of Telegrams and their margins.
  if (dtr && !open.Bytes.empty()) {
    report.Faults.push_back(name(report.Telegrams.size(), open) + " " + at(open.FirstByteUs) +
                            ": DTR never dropped");
  }
  return report;
}

}  // namespace uarttrace
