// The rig's bus rules on small hand-made traces in QEMU's format, so a broken
// DTR timing is caught without an emulator.
#include "rig/UartTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using uarttrace::TEventKind;

// The usual base addresses of a PC's second and first serial ports. The decoder is built for kBus
// alone; kConsole serves to show that the other UART's accesses are left out.
constexpr unsigned kBus = 0x2f8;
constexpr unsigned kConsole = 0x3f8;
// Offsets from the UART's base.
constexpr unsigned kData = 0, kLcr = 3, kMcr = 4, kLsr = 5;
// The two values differ only in bit 0, the DTR bit of the modem control register, so going from
// one to the other changes no other line.
constexpr unsigned kDtrOn = 0x0b, kDtrOff = 0x0a;
// 3 bytes at 4800 baud, 10 bits each.
constexpr std::int64_t kLine3 = 6250;

// Us is an offset in microseconds from the base time that TraceLine adds, and it may be negative
// for accesses before a telegram at 0.
struct TAccess {
  std::int64_t Us;
  char Op;  // 'w' or 'r'
  unsigned Port;
  unsigned Value;
};

// Writes one access as a QEMU log line. The large base keeps negative offsets valid: -300 becomes
// 1796999999.999700. The fraction is padded to six digits, since 5 µs written as .5 would read as
// half a second.
std::string TraceLine(const TAccess& a) {
  const std::int64_t us = 1'797'000'000'000'000 + a.Us;
  char line[200];
  std::snprintf(line, sizeof line,
                "4242@%lld.%06lld:memory_region_ops_%s cpu 0 mr 0x55d0c0ffee00 addr 0x%x value "
                "0x%x size 1 name 'serial'",
                static_cast<long long>(us / 1'000'000), static_cast<long long>(us % 1'000'000),
                a.Op == 'w' ? "write" : "read", a.Port, a.Value);
  return line;
}

// DTR up at `on`, three bytes from `first` `gap` apart, DTR down at `off`.
std::vector<TAccess> Telegram(std::int64_t on, std::int64_t first, std::int64_t gap,
                              std::int64_t off) {
  // With kGood's arguments the bytes are handed over at 2500, 2510 and 2520 and DTR drops at
  // 11250, which is 2500 after the line time counted from the first byte.
  return {{on, 'w', kBus + kMcr, kDtrOn},
          {first, 'w', kBus + kData, 0xFF},
          {first + gap, 'w', kBus + kData, 0xA5},
          {first + 2 * gap, 'w', kBus + kData, 0x08},
          {off, 'w', kBus + kMcr, kDtrOff}};
}

// An answer byte as the driver takes it: line status first, then the data.
std::vector<TAccess> Answer(std::int64_t at, unsigned byte) {
  // Bit 0 of the line status, set in 0x61, says that a byte is waiting; with 0x60 the same data
  // read counts as no answer. The byte's time is that of the data read, so Answer(20000, ...) is
  // received at 20005.
  return {{at, 'r', kBus + kLsr, 0x61}, {at + 5, 'r', kBus + kData, byte}};
}

// The left side is taken by value, so joining to kGood leaves it unchanged for the other rows. The
// result need not be in time order, because Check sorts it.
std::vector<TAccess> operator+(std::vector<TAccess> a, const std::vector<TAccess>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The accesses in time order, as QEMU logs them.
uarttrace::TBusReport Check(std::vector<TAccess> accesses) {
  // Joined traces can overlap: in AnswerWhileDtrIsHigh the answer at 10000 stands behind the DTR
  // drop at 12000. The sort is stable, so bytes written at the same time, as with a gap of 0, keep
  // their order.
  std::stable_sort(accesses.begin(), accesses.end(),
                   [](const TAccess& a, const TAccess& b) { return a.Us < b.Us; });
  uarttrace::TUartDecoder decoder(kBus);
  // Feed also returns true for lines that don't concern its UART, so this only catches lines it
  // can't read. ASSERT can't be used in a function that returns a value.
  for (const TAccess& a : accesses) EXPECT_TRUE(decoder.Feed(TraceLine(a)));
  return uarttrace::CheckBus(decoder.Events());
}

// A telegram that keeps every rule: 2.5 ms lead, line time + 2.5 ms held.
const std::vector<TAccess> kGood = Telegram(0, 2500, 10, 2500 + kLine3 + 2500);

// Telegrams counts faulty telegrams too, but one whose DTR never drops is not counted. Fault is
// matched as a substring, so the rest of a message can change freely.
struct TBusRow {
  const char* Name;
  std::vector<TAccess> Trace;
  std::size_t Telegrams;
  const char* Fault;  // a part of the one fault expected; nullptr: none
  friend void PrintTo(const TBusRow& row, std::ostream* out) { *out << row.Name; }
};

class BusRules : public ::testing::TestWithParam<TBusRow> {};

// A faulty trace must give exactly one fault, so each row has to break one rule and keep the
// others.
TEST_P(BusRules, HoldForEveryTelegram) {
  const uarttrace::TBusReport report = Check(GetParam().Trace);
  EXPECT_EQ(report.Telegrams.size(), GetParam().Telegrams);
  if (GetParam().Fault == nullptr) {
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(report.Faults.empty()) << report.Faults.front();
  } else {
    // ASSERT ends the test here, because the next line reads the first fault.
    ASSERT_EQ(report.Faults.size(), 1u);
    EXPECT_NE(report.Faults[0].find(GetParam().Fault), std::string::npos) << report.Faults[0];
  }
}

// The rows sit on the limits. A lead of 2000 passes and 1999 fails; a drop 6250 after the first
// byte passes and 6249 fails. In DtrDropsTooSoonAfterTheLastByte the bytes go out at 2500, 5500
// and 8500 and DTR drops at 10000: past the line time's end at 8750, but only 1500 after the last
// byte.
INSTANTIATE_TEST_SUITE_P(
    Rig, BusRules,
    ::testing::Values(
        TBusRow{"GoodTelegramAndItsAnswer", kGood + Answer(14000, 0xA5), 1, nullptr},
        TBusRow{"GuardsExactlyTwoMilliseconds", Telegram(0, 2000, 0, 2000 + kLine3), 1, nullptr},
        TBusRow{"DtrRaisedLate", Telegram(0, 1999, 10, 1999 + kLine3 + 2500), 1,
                "DTR raised only 1.999 ms before the first byte"},
        // The line time is kept, but the last byte was handed over late.
        TBusRow{"DtrDropsTooSoonAfterTheLastByte", Telegram(0, 2500, 3000, 2500 + 6000 + 1500), 1,
                "DTR dropped only 1.500 ms after the last byte"},
        // What an adapter that reports drained early would cut off.
        TBusRow{"DtrDropsBeforeTheLineTime", Telegram(0, 2500, 10, 2500 + kLine3 - 1), 1,
                "before its line time of 6.250 ms"},
        TBusRow{"ByteWhileDtrIsLow", kGood + std::vector<TAccess>{{20000, 'w', kBus + kData, 0x3F}},
                1, "byte 0x3F sent while DTR is low"},
        TBusRow{"AnswerWhileDtrIsHigh",
                Telegram(0, 2500, 10, 12000) + Answer(10000, 0xA5) + Answer(13000, 0x3F), 1,
                "answer byte 0xA5 reached the guest while its DTR is high"},
        TBusRow{"DtrNeverDrops", std::vector<TAccess>(kGood.begin(), kGood.end() - 1), 0,
                "DTR never dropped"},
        // Setting the baud rate writes the divisor where the data register is.
        TBusRow{"DivisorLatchIsNoByte",
                std::vector<TAccess>{{-300, 'w', kBus + kLcr, 0x83},
                                     {-200, 'w', kBus + kData, 0x18},
                                     {-100, 'w', kBus + kLcr, 0x03}} +
                    kGood,
                1, nullptr},
        // The driver empties the receive register when the port opens.
        TBusRow{
            "ReceiveReadWithoutDataIsNoAnswer",
            Telegram(0, 2500, 10, 12000) + std::vector<TAccess>{{5000, 'r', kBus + kLsr, 0x60},
                                                                {5010, 'r', kBus + kData, 0x00}},
            1, nullptr},
        // The driver's open raises DTR before the writer drops it.
        TBusRow{
            "DtrRaiseWithNothingSentIsNoTelegram",
            std::vector<TAccess>{{0, 'w', kBus + kMcr, kDtrOn}, {100, 'w', kBus + kMcr, kDtrOff}} +
                Telegram(1000, 3500, 10, 3500 + kLine3 + 2500),
            1, nullptr},
        TBusRow{"ConsoleUartIsNotTheBus",
                kGood + std::vector<TAccess>{{20000, 'w', kConsole + kData, 'x'},
                                             {20010, 'w', kConsole + kMcr, kDtrOn}},
                1, nullptr}),
    [](const ::testing::TestParamInfo<TBusRow>& row) { return std::string(row.param.Name); });

// The bytes are written at 2600, 2700 and 2800 and DTR drops at 11850. The tail runs from the last
// byte, 11850 - 2800 = 9050; the hold margin is what remains after the line time from the first
// byte, 11850 - 2600 - 6250 = 3000.
TEST(BusRules, MeasureTheMarginsOfATelegram) {
  const uarttrace::TBusReport report =
      Check(Telegram(100, 2600, 100, 2600 + kLine3 + 3000) + Answer(20000, 0xA5));
  ASSERT_EQ(report.Telegrams.size(), 1u);
  const uarttrace::TTelegram& t = report.Telegrams[0];
  EXPECT_EQ(t.Bytes, (std::vector<std::uint8_t>{0xFF, 0xA5, 0x08}));
  EXPECT_EQ(t.LineTimeUs(), kLine3);
  EXPECT_EQ(t.LeadUs(), 2500);
  EXPECT_EQ(t.TailUs(), kLine3 + 3000 - 200);
  EXPECT_EQ(t.HoldMarginUs(), 3000);
  EXPECT_EQ(t.AnswerUs.value() - t.DtrOffUs, 20005 - 11850);
  EXPECT_EQ(report.SentBytes, 3u);
  EXPECT_EQ(report.ReceivedBytes, 1u);
  // DTR first rises at 100 and the answer is read at 20005, hence the 19905 between them.
  EXPECT_EQ(report.FirstDtrOnUs.value() + 19905, report.LastReceivedUs.value());
}

// Rounding applies to the whole telegram, not to each byte: twelve bytes take exactly 25000 µs,
// where twelve rounded bytes would give 25008.
TEST(BusRules, LineTimeRoundsUp) {
  EXPECT_EQ(uarttrace::LineTimeUs(1), 2084);  // 2083.33 µs
  EXPECT_EQ(uarttrace::LineTimeUs(12), 25000);
}

// Lines of other kinds are accepted and ignored. The last one is a write to 0x2fc, the bus UART's
// modem control register, with a one-digit fraction; it must be refused, since skipping it
// silently could hide a DTR change.
TEST(UartDecoder, RefusesAnUnreadableAccessToItsUart) {
  uarttrace::TUartDecoder decoder(kBus);
  EXPECT_TRUE(decoder.Feed("4242@1797000000.000001:serial_write write addr 0x04 val 0x0b"));
  EXPECT_TRUE(decoder.Feed("not a trace line"));
  EXPECT_FALSE(decoder.Feed(
      "4242@1797000000.1:memory_region_ops_write cpu 0 mr 0x1 addr 0x2fc value 0xb size 1"));
  EXPECT_TRUE(decoder.Events().empty());
}

// QEMU's usb-serial trace and the bus model's byte lines.
std::string ControlLine(std::int64_t us, unsigned request, unsigned value) {
  // The base is the same as in TraceLine and BusLine, so lines from all three share one time
  // scale.
  const std::int64_t at = 1'797'000'000'000'000 + us;
  char line[160];
  std::snprintf(line, sizeof line,
                "4242@%lld.%06lld:usb_serial_handle_control dev 0:1 got control 0x%x, value 0x%x",
                static_cast<long long>(at / 1'000'000), static_cast<long long>(at % 1'000'000),
                request, value);
  return line;
}

// The line comes from the rig's own BusTraceLine, so these tests also show that the decoder reads
// what that function writes.
std::string BusLine(std::int64_t us, uarttrace::TBusSide side, std::uint8_t byte) {
  return uarttrace::BusTraceLine(1'797'000'000'000'000 + us, side, byte);
}

// Only the kinds of the events and the latency values are compared, in order; times and byte
// values are not.
struct TUsbRow {
  const char* Name;
  std::vector<std::string> Lines;
  std::vector<TEventKind> Events;
  std::vector<unsigned> Latency;
  friend void PrintTo(const TUsbRow& row, std::ostream* out) { *out << row.Name; }
};

class UsbSerialDecoder : public ::testing::TestWithParam<TUsbRow> {};

TEST_P(UsbSerialDecoder, FindsDtrBytesAndLatencyRequests) {
  uarttrace::TUsbSerialDecoder decoder;
  // Lines about other devices or events must be accepted as well, since false means a line that
  // should have been readable.
  for (const std::string& line : GetParam().Lines) EXPECT_TRUE(decoder.Feed(line)) << line;
  std::vector<TEventKind> kinds;
  for (const uarttrace::TEvent& e : decoder.Events()) kinds.push_back(e.Kind);
  EXPECT_EQ(kinds, GetParam().Events);
  std::vector<unsigned> latency;
  for (const auto& request : decoder.LatencyRequests()) latency.push_back(request.second);
  EXPECT_EQ(latency, GetParam().Latency);
}

using uarttrace::TBusSide;
// In the value of request 0x4001, bit 0 is the DTR level and bit 8 says whether the request
// touches DTR. So 0x101 raises it, 0x100 drops it, 0x303 and 0x300 do the same together with RTS,
// and 0x202 leaves DTR alone. Repeating 0x101 adds no event, as the level stays the same. Request
// 0x4009 carries the latency value, and the other requests here yield nothing.
INSTANTIATE_TEST_SUITE_P(
    Rig, UsbSerialDecoder,
    ::testing::Values(TUsbRow{"DtrAloneAndTheBytes",
                              {ControlLine(0, 0x4001, 0x101), BusLine(2500, TBusSide::Writer, 0xFF),
                               ControlLine(9000, 0xc005, 0), ControlLine(11000, 0x4001, 0x100),
                               BusLine(20000, TBusSide::Controller, 0xA5)},
                              {TEventKind::DtrOn, TEventKind::Sent, TEventKind::DtrOff,
                               TEventKind::Received},
                              {}},
                      // The driver's open and close switch both lines in one request.
                      TUsbRow{"DtrWithRts",
                              {ControlLine(0, 0x4001, 0x303), ControlLine(100, 0x4001, 0x300)},
                              {TEventKind::DtrOn, TEventKind::DtrOff},
                              {}},
                      TUsbRow{"RtsAloneIsNoDtrEdge",
                              {ControlLine(0, 0x4001, 0x202), ControlLine(100, 0x4001, 0x200)},
                              {},
                              {}},
                      TUsbRow{"DtrAgainIsNoEdge",
                              {ControlLine(0, 0x4001, 0x101), ControlLine(100, 0x4001, 0x101)},
                              {TEventKind::DtrOn},
                              {}},
                      TUsbRow{"LatencyTimer",
                              {ControlLine(0, 0x4009, 16), ControlLine(100, 0x4009, 1),
                               ControlLine(200, 0x4009, 16), ControlLine(300, 0x4000, 0)},
                              {},
                              {16, 1, 16}},
                      TUsbRow{"PulledOut",
                              {ControlLine(0, 0x4001, 0x101),
                               "4242@1797000000.000100:usb_port_detach bus 0, port 1"},
                              {TEventKind::DtrOn, TEventKind::Unplugged},
                              {}},
                      TUsbRow{"OtherDevicesAndEvents",
                              {TraceLine({0, 'w', kBus + kMcr, kDtrOn}),
                               "4242@1797000000.000001:usb_serial_set_baud dev 0:1 baud rate 4800"},
                              {},
                              {}}),
    [](const ::testing::TestParamInfo<TUsbRow>& row) { return std::string(row.param.Name); });

// The first line's request lacks the 0x prefix, and the second line's value, 0x1ff, doesn't fit
// into a byte. Neither may leave an event behind.
TEST(UsbSerialDecoder, RefusesAnUnreadableRequestOrByte) {
  uarttrace::TUsbSerialDecoder decoder;
  EXPECT_FALSE(decoder.Feed(
      "4242@1797000000.000001:usb_serial_handle_control dev 0:1 got control 4001, value 0x101"));
  EXPECT_FALSE(decoder.Feed("0@1797000000.000001:dz_bus_from_writer value 0x1ff"));
  EXPECT_TRUE(decoder.Events().empty());
}

// The adapter's USB trace through the same rules: the bytes reach the bus at
// once, so only the line-time rule holds DTR up.
TEST(UsbSerialDecoder, JudgedByTheBusRules) {
  // The line time runs from 2500 to 8750, but DTR drops at 6600. The lead of 2500 and the 4100
  // after the last byte satisfy the other two rules, so one fault is expected.
  uarttrace::TUsbSerialDecoder decoder;
  for (const std::string& line :
       {ControlLine(0, 0x4001, 0x101), BusLine(2500, TBusSide::Writer, 0xFF),
        BusLine(2500, TBusSide::Writer, 0xA5), BusLine(2500, TBusSide::Writer, 0x08),
        // tcdrain's modem-status read, then DTR down too soon
        ControlLine(4600, 0xc005, 0), ControlLine(6600, 0x4001, 0x100)}) {
    ASSERT_TRUE(decoder.Feed(line));
  }
  const uarttrace::TBusReport report = uarttrace::CheckBus(decoder.Events());
  ASSERT_EQ(report.Faults.size(), 1u);
  EXPECT_NE(report.Faults[0].find("before its line time of 6.250 ms"), std::string::npos)
      << report.Faults[0];
}

TEST(BusRules, ATelegramCutByThePulledAdapterIsNotJudged) {
  // Before the unplug event is added, the same start is one fault, because DTR never drops.
  std::vector<uarttrace::TEvent> events{{0, TEventKind::DtrOn}, {2500, TEventKind::Sent, 0xFF}};
  EXPECT_EQ(uarttrace::CheckBus(events).Faults.size(), 1u);
  // Its answer may still come, with the adapter gone.
  events.push_back({3000, TEventKind::Unplugged});
  events.push_back({9000, TEventKind::Received, 0xA5});
  const uarttrace::TBusReport report = uarttrace::CheckBus(events);
  EXPECT_TRUE(report.Faults.empty());
  // The telegram under way at the unplug is neither faulted nor counted; CutByUnplug alone tells
  // of it.
  EXPECT_TRUE(report.Telegrams.empty());
  EXPECT_EQ(report.UnpluggedUs, 3000);
  EXPECT_TRUE(report.CutByUnplug);
}

// What follows the removal request is QEMU's doing: here DTR held into the
// answer while the emulated CPU waited.
TEST(BusRules, NothingAfterThePullRequestIsJudged) {
  // DTR is up from 0 to 12000, so the answer at 9000 is a fault as long as the unplugging counts
  // from 20000. PulledOutAt moves it to 8000, before both the answer and the drop, and the
  // telegram then counts as cut.
  const std::vector<uarttrace::TEvent> events{{0, TEventKind::DtrOn},
                                              {2500, TEventKind::Sent, 0xFF},
                                              {9000, TEventKind::Received, 0xA5},
                                              {12000, TEventKind::DtrOff},
                                              {20000, TEventKind::Unplugged}};
  EXPECT_EQ(uarttrace::CheckBus(events).Faults.size(), 1u);
  const uarttrace::TBusReport report = uarttrace::CheckBus(uarttrace::PulledOutAt(events, 8000));
  EXPECT_TRUE(report.Faults.empty());
  EXPECT_EQ(report.UnpluggedUs, 8000);
  EXPECT_TRUE(report.CutByUnplug);
}

// Each request is a time in microseconds and a latency value in milliseconds, in the order sent.
struct TLatencyRow {
  const char* Name;
  std::vector<std::pair<std::int64_t, unsigned>> Requests;
  const char* Fault;  // nullptr: holds
  friend void PrintTo(const TLatencyRow& row, std::ostream* out) { *out << row.Name; }
};

class LatencyTimer : public ::testing::TestWithParam<TLatencyRow> {};

TEST_P(LatencyTimer, SetBeforeTheFirstTelegramAndPutBack) {
  // The 1000 is the time of the first telegram: a request for 1 ms at 500 is early enough, one at
  // 1500 is too late. An empty result means that the rule holds.
  const std::string fault = uarttrace::CheckLatencyTimer(GetParam().Requests, 1000);
  if (GetParam().Fault == nullptr) {
    EXPECT_EQ(fault, "");
  } else {
    EXPECT_NE(fault.find(GetParam().Fault), std::string::npos) << fault;
  }
}

// The value to put back is the one requested before the 1, here 16. NothingBefore starts with the
// 1, so the 16 at 9000 has nothing to be compared with and the check must report that.
INSTANTIATE_TEST_SUITE_P(
    Rig, LatencyTimer,
    ::testing::Values(TLatencyRow{"SetAndPutBack", {{0, 16}, {500, 1}, {9000, 16}}, nullptr},
                      TLatencyRow{"NeverSet", {{0, 16}}, "never set to 1 ms"},
                      TLatencyRow{"SetTooLate", {{0, 16}, {1500, 1}, {9000, 16}}, "only after"},
                      TLatencyRow{"LeftAtOne", {{0, 16}, {500, 1}}, "left at 1 ms"},
                      TLatencyRow{
                          "NothingBefore", {{500, 1}, {9000, 16}}, "no latency timer value"}),
    [](const ::testing::TestParamInfo<TLatencyRow>& row) { return std::string(row.param.Name); });

}  // namespace
