#include "tests/support/RunUntil.h"

#include <chrono>

#include "platform/EventLoop.h"
#include "platform/SuperTimer.h"

bool RunUntil(const std::function<bool()>& condition, int timeoutMs) {
  // Keeps the waiting loop from sleeping past the deadline.
  TSuperTimer wake;
  wake.SetInterval(5);
  wake.SetEnabled(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    ProcessEvents();
  }
  return true;
}

void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}
