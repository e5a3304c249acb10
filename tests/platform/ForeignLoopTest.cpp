// Windows: a modal box runs a message loop of its own, not the platform's.
// The timers' expiries come as window messages, so that loop delivers them.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/DeadlineTimer.h"
#include "platform/SuperTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

// What MessageBox and DialogBox do while they are open.
void RunForeignLoopUntil(const std::function<bool()>& done) {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
  MSG message;
  while (!done() && Clock::now() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

TEST(ForeignLoop, DeliversDeadlinesAndTicks) {
  TDeadlineTimer deadline;
  TSuperTimer ticker;
  Clock::time_point firedAt{};
  int ticks = 0;
  deadline.OnTimeout = [&] { firedAt = Clock::now(); };
  ticker.OnTimer = [&] { ++ticks; };
  ticker.SetInterval(10);
  ticker.SetEnabled(true);
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(3);
  deadline.StartAt(due);
  RunForeignLoopUntil([&] { return firedAt != Clock::time_point{} && ticks >= 2; });
  EXPECT_GE(firedAt, due);
  EXPECT_GE(ticks, 2);
}

}  // namespace
