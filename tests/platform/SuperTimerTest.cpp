/*
 * Checks that a repeating timer calls its handler only while enabled, and that its interval can
 * change in either state. Each test counts ticks through OnTimer and lets RunUntil or RunFor pass
 * the time, so the waits must suit the intervals.
 */
#include "platform/SuperTimer.h"

#include <gtest/gtest.h>

#include "tests/support/RunUntil.h"

namespace {

TEST(SuperTimer, StartsDisabledWithOneSecond) {
  TSuperTimer timer;
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000);
}

TEST(SuperTimer, FiresRepeatedlyWhileEnabledAndStopsWhenDisabled) {
  TSuperTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetInterval(10);
  EXPECT_FALSE(timer.Enabled());
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  ASSERT_TRUE(RunUntil([&] { return ticks >= 3; }));

  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
  const int stopped = ticks;
  // The wait is six times the interval, so a timer still running would show up as further ticks.
  RunFor(60);
  EXPECT_EQ(ticks, stopped);
}

TEST(SuperTimer, HandlerMayDisableItsOwnTimer) {
  TSuperTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] {
    ++ticks;
    timer.SetEnabled(false);
  };
  timer.SetInterval(5);
  timer.SetEnabled(true);
  ASSERT_TRUE(RunUntil([&] { return ticks == 1; }));
  RunFor(50);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.Enabled());
}

TEST(SuperTimer, NewIntervalTakesEffectOnRunningTimer) {
  TSuperTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetEnabled(true);  // one second: would not tick within the wait below
  timer.SetInterval(10);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 10);
  // The limit stays below the old interval of 1000, so two ticks in time prove that the running
  // timer took up the new one.
  EXPECT_TRUE(RunUntil([&] { return ticks >= 2; }, 900));
}

TEST(SuperTimer, DisabledTimerKeepsItsNewIntervalForLater) {
  TSuperTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetInterval(10);
  RunFor(40);
  EXPECT_EQ(ticks, 0);
  timer.SetEnabled(true);
  EXPECT_TRUE(RunUntil([&] { return ticks >= 1; }, 900));
}

}  // namespace
