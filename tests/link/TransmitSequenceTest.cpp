// The wire timing of one telegram, run against a scripted port on a fake
// microsecond clock: no pseudo-terminal, no event loop.
#include "link/TransmitSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using TTime = TTransmitSequence::TTime;
using us = std::chrono::microseconds;
constexpr std::uint32_t kBaud = 4800;

TTime At(std::int64_t micros) {
  return TTime(us(micros));
}

std::int64_t Micros(TTime t) {
  return std::chrono::duration_cast<us>(t.time_since_epoch()).count();
}

// How the port and the event loop behave for one telegram; times in µs.
struct LineRow {
  std::string name;
  bool modemLines = true;  // a serial port; false for a pseudo-terminal
  std::size_t frameBytes = 11;
  std::int64_t start = 100'000;
  std::int64_t writeTakes = 0;                 // inside write()
  std::size_t taken = SIZE_MAX;                // bytes the driver takes; all unless set
  std::vector<std::size_t> queueReports = {};  // bytes left at the first drain checks
  std::int64_t drainTakes = 0;                 // the final tcdrain
  std::int64_t timerLate = 0;                  // each timer fires this late
  // When DTR goes down.
  std::int64_t dtrDown = 0;
};

void PrintTo(const LineRow& row, std::ostream* os) {
  *os << row.name;
}

// When each thing happened on the fake clock, in µs.
struct Timeline {
  std::int64_t dtrUp = 0;
  std::int64_t writeCalled = 0;
  std::int64_t writeReturned = 0;
  std::size_t written = 0;
  std::vector<std::int64_t> drainChecks;
  std::int64_t drained = 0;
  std::int64_t dtrDown = 0;
  int dtrRaises = 0;
  int dtrDrops = 0;
  bool done = false;
};

// Plays the port: does what each step asks, with the clock moving as the row says.
Timeline RunTelegram(const LineRow& row) {
  TTransmitSequence sequence;
  Timeline t;
  std::int64_t now = row.start;
  std::size_t report = 0;
  TTransmitStep step =
      sequence.Start(std::vector<std::uint8_t>(row.frameBytes, 0x5A), kBaud, row.modemLines);
  for (int guard = 0; guard < 100 && !t.done; ++guard) {
    switch (step.Action) {
      case TTransmitAction::Wait:
        now = std::max(now, Micros(step.Deadline)) + row.timerLate;
        step = sequence.Tick(At(now));
        break;
      case TTransmitAction::RaiseDtr:
        ++t.dtrRaises;
        t.dtrUp = now;
        step = sequence.DtrRaised(At(now));
        break;
      case TTransmitAction::Write:
        EXPECT_EQ(sequence.Bytes().size(), row.frameBytes);
        t.writeCalled = now;
        now += row.writeTakes;
        t.writeReturned = now;
        t.written = std::min(row.taken, row.frameBytes);
        step = sequence.Written(t.written, At(now));
        break;
      case TTransmitAction::CheckDrained: {
        t.drainChecks.push_back(now);
        const std::size_t left = report < row.queueReports.size() ? row.queueReports[report++] : 0;
        if (left == 0) {
          now += row.drainTakes;
          t.drained = now;
        }
        step = sequence.QueueLeft(left, At(now));
        break;
      }
      case TTransmitAction::DropDtr:
        ++t.dtrDrops;
        t.dtrDown = now;
        step = sequence.DtrDropped();
        break;
      case TTransmitAction::Done:
        t.done = true;
        break;
    }
  }
  EXPECT_TRUE(sequence.Idle());
  return t;
}

class TransmitTimingTest : public ::testing::TestWithParam<LineRow> {};

TEST_P(TransmitTimingTest, EveryGuardHoldsAtLeastItsMinimumAndNoLonger) {
  const LineRow& row = GetParam();
  const Timeline t = RunTelegram(row);
  ASSERT_TRUE(t.done);
  EXPECT_EQ(t.dtrRaises, 1);
  EXPECT_EQ(t.dtrDrops, 1);
  const std::int64_t guard = TTransmitSequence::kGuard.count();
  EXPECT_GE(t.writeCalled - t.dtrUp, guard) << "DTR up before the bytes";
  if (t.written == 0) {
    EXPECT_TRUE(t.drainChecks.empty()) << "nothing to drain";
    EXPECT_GE(t.dtrDown - t.writeReturned, guard);
  } else {
    ASSERT_FALSE(t.drainChecks.empty());
    EXPECT_GE(t.dtrDown - t.drained, guard) << "DTR down after the drain";
    if (row.modemLines) {
      const std::int64_t line = TTransmitSequence::LineTime(t.written, kBaud).count();
      // A pause inside write() (the emulated CPU stalls, a busy USB bus) must
      // not eat into the time the bytes need on the line.
      EXPECT_GE(t.drainChecks.front() - t.writeReturned, line)
          << "the line time counts from the moment write() returned";
      EXPECT_GE(t.dtrDown - t.writeReturned, line + guard);
    }
  }
  EXPECT_EQ(t.dtrDown, row.dtrDown) << "no longer than the guards ask for";
}

// 11 bytes (the wake-up read behind its lead byte) take 22 917 µs at 4800 baud.
const LineRow kLineRows[] = {
    {.name = "PseudoTerminalWithoutLineTime", .modemLines = false, .dtrDown = 104'000},
    {.name = "SerialPort", .dtrDown = 126'917},
    {.name = "SlowWriteStartsTheLineClockLate", .writeTakes = 8'000, .dtrDown = 134'917},
    // 5 bytes take 10 417 µs.
    {.name = "ShortWriteCountsOnlyWhatWasTaken", .taken = 5, .dtrDown = 114'417},
    {.name = "NothingWrittenNothingDrained", .taken = 0, .dtrDown = 104'000},
    // Reported past the line time, 6 bytes left and then 2 are looked at
    // again after a guard each, not after their 12 500 and 4 167 µs.
    {.name = "DrainReportsLate", .queueReports = {6, 2}, .dtrDown = 130'917},
    // A write the system has not yet marked complete reports all 11 bytes
    // past their line time: a guard's wait each, not 22 917 µs again.
    {.name = "WriteNotYetCompleteLooksAgainSoon", .queueReports = {11, 11, 11}, .dtrDown = 132'917},
    {.name = "DrainReportsLateWithoutModemLines",
     .modemLines = false,
     .queueReports = {6},
     .dtrDown = 116'500},
    {.name = "LastCharacterStillShifting", .drainTakes = 2'000, .dtrDown = 128'917},
    {.name = "TimersFireLate", .timerLate = 300, .dtrDown = 127'817},
    // 31 bytes, a subpage write, take 64 584 µs.
    {.name = "SubpageWrite", .frameBytes = 31, .start = 5'000'000, .dtrDown = 5'068'584},
};

INSTANTIATE_TEST_SUITE_P(Lines, TransmitTimingTest, ::testing::ValuesIn(kLineRows),
                         [](const auto& p) { return p.param.name; });

TEST(TransmitSequence, TimerFiringEarlyWaitsForTheSameDeadline) {
  TTransmitSequence sequence;
  sequence.Start({0xFF, 0xA5}, kBaud, true);
  const TTransmitStep lead = sequence.DtrRaised(At(10'000));
  ASSERT_EQ(lead.Action, TTransmitAction::Wait);
  EXPECT_EQ(Micros(lead.Deadline), 12'000);
  const TTransmitStep early = sequence.Tick(At(11'999));
  EXPECT_EQ(early.Action, TTransmitAction::Wait);
  EXPECT_EQ(Micros(early.Deadline), 12'000);
  EXPECT_EQ(sequence.Tick(At(12'000)).Action, TTransmitAction::Write);
}

TEST(TransmitSequence, ReportsOutOfTurnAskForTheSameStepAgain) {
  TTransmitSequence sequence;
  EXPECT_TRUE(sequence.Idle());
  EXPECT_EQ(sequence.Tick(At(5)).Action, TTransmitAction::Done);
  EXPECT_EQ(sequence.Start({0xFF}, kBaud, true).Action, TTransmitAction::RaiseDtr);
  EXPECT_FALSE(sequence.Idle());
  EXPECT_EQ(sequence.Written(1, At(5)).Action, TTransmitAction::RaiseDtr) << "no write before DTR";
  sequence.DtrRaised(At(5));
  EXPECT_EQ(sequence.DtrDropped().Action, TTransmitAction::Wait) << "no drop during the guard";
  EXPECT_EQ(sequence.QueueLeft(0, At(6)).Action, TTransmitAction::Wait);
}

TEST(TransmitSequence, NextTelegramStartsAfresh) {
  TTransmitSequence sequence;
  sequence.Start({0xFF}, kBaud, false);
  sequence.DtrRaised(At(10'000));
  ASSERT_EQ(sequence.Tick(At(12'000)).Action, TTransmitAction::Write);
  ASSERT_EQ(sequence.Written(1, At(12'000)).Action, TTransmitAction::CheckDrained);
  ASSERT_EQ(sequence.QueueLeft(0, At(12'000)).Action, TTransmitAction::Wait);
  ASSERT_EQ(sequence.Tick(At(14'000)).Action, TTransmitAction::DropDtr);
  ASSERT_EQ(sequence.DtrDropped().Action, TTransmitAction::Done);
  EXPECT_TRUE(sequence.Idle());

  EXPECT_EQ(sequence.Start({0xFF, 0xA5, 0x08}, kBaud, true).Action, TTransmitAction::RaiseDtr);
  const TTransmitStep lead = sequence.DtrRaised(At(200'000));
  EXPECT_EQ(Micros(lead.Deadline), 202'000) << "the guard counts from the new DTR";
  EXPECT_EQ(sequence.Bytes(), (std::vector<std::uint8_t>{0xFF, 0xA5, 0x08}));
}

TEST(TransmitSequence, LineTimeIsTenBitsAByteRoundedUpToTheMicrosecond) {
  struct Row {
    std::size_t bytes;
    std::uint32_t baud;
    std::int64_t micros;
  };
  const Row rows[] = {
      {11, 4800, 22'917}, {1, 4800, 2'084}, {24, 4800, 50'000}, {31, 4800, 64'584},
      {11, 9600, 11'459}, {0, 4800, 0},     {11, 0, 0},         {255, 115200, 22'136},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TTransmitSequence::LineTime(row.bytes, row.baud).count(), row.micros)
        << row.bytes << " bytes at " << row.baud;
  }
}

}  // namespace
