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

// A deadline due again at each expiry keeps the loop busy; whoever turns the
// loop still looks at its own condition after each expiry, as a write's end
// does while the last telegram goes out.
TEST(DeadlineTimer, EachExpiryReturnsToWhoeverTurnsTheLoop) {
  TDeadlineTimer timer;
  int fired = 0;
  timer.OnTimeout = [&] {
    if (++fired < 100) timer.StartAt(Clock::now() - milliseconds(1));
  };
  timer.StartAt(Clock::now() - milliseconds(1));
  for (int expected = 1; expected <= 3; ++expected) {
    ASSERT_TRUE(RunUntil([&] { return fired >= expected; }, 1000));
    EXPECT_EQ(fired, expected) << "expiries ran on before the caller looked";
  }
}

// Each wait of a telegram is set from the expiry before it, from inside the
// loop, and a stop request may replace it from elsewhere.
TEST(DeadlineTimer, DeadlinesSetFromItsOwnExpiryKeepTime) {
  TDeadlineTimer timer;
  std::vector<Clock::time_point> deadlines;
  std::vector<Clock::time_point> fired;
  timer.OnTimeout = [&] {
    fired.push_back(Clock::now());
    if (fired.size() < 3) {
      deadlines.push_back(Clock::now() + microseconds(2'000));
      timer.StartAt(deadlines.back());
    } else if (fired.size() == 3) {
      deadlines.push_back(Clock::now() + milliseconds(1));
      timer.StartAt(deadlines.back());
    }
  };
  deadlines.push_back(Clock::now() + microseconds(2'000));
  timer.StartAt(deadlines.back());
  ASSERT_TRUE(RunUntil([&] { return fired.size() == 3; }));
  // The fourth, set inside the loop, is replaced from outside it.
  deadlines.back() = Clock::now() + milliseconds(30);
  timer.StartAt(deadlines.back());
  ASSERT_TRUE(RunUntil([&] { return fired.size() == 4; }));
  RunFor(20);
  ASSERT_EQ(fired.size(), 4U);
  for (std::size_t i = 0; i < fired.size(); ++i) EXPECT_GE(fired[i], deadlines[i]) << i;
}

}  // namespace
