// The rig's bus model on hand-made traces: which bytes a half-duplex bus whose
// transmitter DTR switches lets through, and which it loses.
#include "rig/BusModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One byte's line time at 4800 baud, 10 bits: 2083.3 µs.
constexpr std::int64_t kByte = 2084;
constexpr std::int64_t kLine3 = 6250;

struct TBusInput {
  enum { DtrOn, DtrOff, Writer, Controller } Kind;
  std::int64_t Us;
  Bytes Data = {};
};

struct TBusModelRow {
  const char* Name;
  std::vector<TBusInput> Trace;  // in the order the model learns of them
  Bytes ToController;
  Bytes ToWriter;
  std::size_t LostFromWriter;
  std::size_t LostFromController;
  friend void PrintTo(const TBusModelRow& row, std::ostream* out) { *out << row.Name; }
};

// DTR up at `on`, three bytes handed over at `write`, DTR down at `off`.
std::vector<TBusInput> Telegram(std::int64_t on, std::int64_t write, std::int64_t off) {
  return {{TBusInput::DtrOn, on},
          {TBusInput::Writer, write, {0xFF, 0xA5, 0x08}},
          {TBusInput::DtrOff, off}};
}

std::vector<TBusInput> operator+(std::vector<TBusInput> a, const std::vector<TBusInput>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

uarttrace::TBusDelivery Carry(const std::vector<TBusInput>& trace) {
  uarttrace::TBusModel bus;
  uarttrace::TBusDelivery all;
  const auto take = [&all](const uarttrace::TBusDelivery& d) {
    all.ToController.insert(all.ToController.end(), d.ToController.begin(), d.ToController.end());
    all.ToWriter.insert(all.ToWriter.end(), d.ToWriter.begin(), d.ToWriter.end());
    all.LostFromWriter += d.LostFromWriter;
    all.LostFromController += d.LostFromController;
  };
  for (const TBusInput& in : trace) {
    switch (in.Kind) {
      case TBusInput::DtrOn:
      case TBusInput::DtrOff:
        bus.Dtr(in.Us, in.Kind == TBusInput::DtrOn);
        break;
      case TBusInput::Writer:
        bus.FromWriter(in.Us, in.Data);
        break;
      case TBusInput::Controller:
        bus.FromController(in.Us, in.Data);
        break;
    }
    // What the trace has shown so far is all there is up to this point.
    take(bus.Settle(in.Us));
  }
  take(bus.Settle(std::numeric_limits<std::int64_t>::max()));
  return all;
}

const Bytes kSent{0xFF, 0xA5, 0x08};

class BusModel : public ::testing::TestWithParam<TBusModelRow> {};

TEST_P(BusModel, PassesWhatTheBusWouldCarry) {
  const uarttrace::TBusDelivery d = Carry(GetParam().Trace);
  EXPECT_EQ(d.ToController, GetParam().ToController);
  EXPECT_EQ(d.ToWriter, GetParam().ToWriter);
  EXPECT_EQ(d.LostFromWriter, GetParam().LostFromWriter);
  EXPECT_EQ(d.LostFromController, GetParam().LostFromController);
}

INSTANTIATE_TEST_SUITE_P(
    Rig, BusModel,
    ::testing::Values(
        TBusModelRow{"GoodTelegramAndItsAnswer",
                     Telegram(0, 2500, 2500 + kLine3 + 2000) +
                         std::vector<TBusInput>{{TBusInput::Controller, 20000, {0xA5}}},
                     kSent,
                     {0xA5},
                     0,
                     0},
        // QEMU hands the bytes over at once; the line takes 2.08 ms for each.
        TBusModelRow{
            "DtrDroppedRightAfterTheWriteLosesEveryByte", Telegram(0, 2500, 4500), {}, {}, 3, 0},
        TBusModelRow{"DtrDroppedAfterOneByteTimeKeepsOneByte",
                     Telegram(0, 2500, 2500 + kByte),
                     {0xFF},
                     {},
                     2,
                     0},
        TBusModelRow{"DtrDroppedJustBeforeTheLastByteEnds",
                     Telegram(0, 2500, 2500 + kLine3 - 1),
                     {0xFF, 0xA5},
                     {},
                     1,
                     0},
        TBusModelRow{"BytesBeforeDtrIsUpAreLost", Telegram(9000, 2500, 20000), {}, {}, 3, 0},
        TBusModelRow{"DtrRaisedDuringTheFirstByteLosesIt",
                     Telegram(2600, 2500, 20000),
                     {0xA5, 0x08},
                     {},
                     1,
                     0},
        // A second handover while the first is still on the line queues behind it.
        TBusModelRow{"BytesHandedOverTogetherGoOutBackToBack",
                     std::vector<TBusInput>{{TBusInput::DtrOn, 0},
                                            {TBusInput::Writer, 2500, {1, 2}},
                                            {TBusInput::Writer, 2600, {3}},
                                            {TBusInput::DtrOff, 2500 + kLine3}},
                     {1, 2, 3},
                     {},
                     0,
                     0},
        TBusModelRow{"AnswerWhileDtrIsUpIsLost",
                     std::vector<TBusInput>{{TBusInput::DtrOn, 0},
                                            {TBusInput::Writer, 2500, {0xFF}},
                                            {TBusInput::Controller, 9000, {0xA5}},
                                            {TBusInput::DtrOff, 10000},
                                            {TBusInput::Controller, 20000, {0x3F}}},
                     {0xFF},
                     {0x3F},
                     0,
                     1},
        // The answer byte was on the line when DTR dropped.
        TBusModelRow{"AnswerOverlappingTheDropIsLost",
                     Telegram(0, 2500, 10000) +
                         std::vector<TBusInput>{{TBusInput::Controller, 10000 + kByte - 1, {0xA5}},
                                                {TBusInput::Controller, 10000 + 2 * kByte, {0x08}}},
                     kSent,
                     {0x08},
                     0,
                     1},
        TBusModelRow{"AnswerOverlappingTheRiseIsLost",
                     std::vector<TBusInput>{{TBusInput::Controller, 1000, {0x01}},
                                            {TBusInput::DtrOn, 1500},
                                            {TBusInput::Controller, 2500, {0xA5}},
                                            {TBusInput::DtrOff, 5000}},
                     {},
                     {0x01},
                     0,
                     1}),
    [](const ::testing::TestParamInfo<TBusModelRow>& row) { return std::string(row.param.Name); });

TEST(BusModel, DecidesNoByteBeforeItsLineTimeIsOver) {
  uarttrace::TBusModel bus;
  bus.Dtr(0, true);
  bus.FromWriter(2500, kSent);
  EXPECT_EQ(bus.NextDueUs(), 2500 + kByte);
  EXPECT_TRUE(bus.Settle(2500 + kByte - 1).ToController.empty());
  EXPECT_EQ(bus.Settle(2500 + kByte).ToController, Bytes{0xFF});
  // A drop the trace shows only now still catches the bytes on the line.
  bus.Dtr(2500 + kByte + 10, false);
  const uarttrace::TBusDelivery rest = bus.Settle(100000);
  EXPECT_TRUE(rest.ToController.empty());
  EXPECT_EQ(rest.LostFromWriter, 2u);
  EXPECT_FALSE(bus.NextDueUs().has_value());
  EXPECT_EQ(bus.LateEdges(), 0u);
  // An edge from before the time already settled could have changed a verdict.
  bus.Dtr(90000, true);
  EXPECT_EQ(bus.LateEdges(), 1u);
}

}  // namespace
