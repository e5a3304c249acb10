// The deadline timer on the test's event loop with the real monotonic clock.
#include "platform/DeadlineTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/support/RunUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(DeadlineTimer, FiresOnceNoEarlierThanItsDeadline) {
  TDeadlineTimer timer;
  std::vector<Clock::time_point> fired;
  timer.OnTimeout = [&] { fired.push_back(Clock::now()); };
  const Clock::time_point deadline = Clock::now() + microseconds(2'500);
  timer.StartAt(deadline);
  EXPECT_TRUE(timer.Active());
  ASSERT_TRUE(RunUntil([&] { return !fired.empty(); }));
  EXPECT_GE(fired[0], deadline);
  EXPECT_FALSE(timer.Active());
  RunFor(20);
  EXPECT_EQ(fired.size(), 1U) << "single shot";
}

TEST(DeadlineTimer, PastDeadlineFiresAtTheNextTurnOfTheLoop) {
  TDeadlineTimer timer;
  int fired = 0;
  timer.OnTimeout = [&] { ++fired; };
  timer.StartAt(Clock::now() - milliseconds(5));
  EXPECT_EQ(fired, 0) << "never from inside StartAt";
  EXPECT_TRUE(RunUntil([&] { return fired == 1; }, 1000));
}

TEST(DeadlineTimer, StopAndRestartReplaceTheDeadline) {
  TDeadlineTimer timer;
  std::vector<Clock::time_point> fired;
  timer.OnTimeout = [&] { fired.push_back(Clock::now()); };
  timer.StartAt(Clock::now() - milliseconds(1));
  timer.Stop();
  RunFor(20);
  EXPECT_TRUE(fired.empty()) << "stopped, even with the expiry already due";

  timer.StartAt(Clock::now() + milliseconds(1));
  const Clock::time_point later = Clock::now() + milliseconds(30);
  timer.StartAt(later);
  ASSERT_TRUE(RunUntil([&] { return !fired.empty(); }));
  EXPECT_GE(fired[0], later) << "the second deadline replaced the first";
  RunFor(20);
  EXPECT_EQ(fired.size(), 1U);
}

}  // namespace
