#include "platform/DeadlineTimer.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "funkce/SystemText_win32.h"
#include "platform/LoopWindow_win32.h"

namespace {

// Windows 10 1803 and later; older systems and Wine take the plain timer,
// which the 1 ms period of TApplication keeps fine enough.
constexpr DWORD kHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

HANDLE NewTimer() {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return timer;
}

}  // namespace

// A waitable timer that a waiter thread sleeps on; it wakes the loop with a
// message, which every loop dispatches, a modal box's too. The loop then
// checks the deadline against the clock, so an expiry left over from a
// deadline since replaced or stopped fires nothing.
struct TDeadlineTimer::TSystemState {
  HANDLE Timer = nullptr;
  HANDLE Quit = nullptr;
  std::unique_ptr<win32::TLoopWake> Wake;
  std::thread Waiter;
  TTime Deadline{};
};

TDeadlineTimer::TDeadlineTimer() : system_(std::make_unique<TSystemState>()) {
  TSystemState& s = *system_;
  s.Timer = NewTimer();
  s.Quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (s.Timer == nullptr || s.Quit == nullptr) {
    throw std::runtime_error("CreateWaitableTimer: " + win32::ErrorMessage(GetLastError()));
  }
  s.Wake = std::make_unique<win32::TLoopWake>([this] { Expired(); });
  s.Waiter = std::thread([timer = s.Timer, quit = s.Quit, wake = s.Wake.get()] {
    const HANDLE handles[] = {quit, timer};
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      wake->Raise();
    }
  });
}

TDeadlineTimer::~TDeadlineTimer() {
  SetEvent(system_->Quit);
  system_->Waiter.join();
  CloseHandle(system_->Timer);
  CloseHandle(system_->Quit);
}

void TDeadlineTimer::StartAt(TTime deadline) {
  TSystemState& s = *system_;
  s.Deadline = deadline;
  active_ = true;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    s.Wake->Raise();
    return;
  }
  // Relative, in 100 ns units: negative. steady_clock is the performance
  // counter, which the waitable timer's absolute time is not.
  LARGE_INTEGER due;
  due.QuadPart = -std::max<std::int64_t>(left.count() / 100, 1);
  SetWaitableTimer(s.Timer, &due, 0, nullptr, nullptr, FALSE);
}

void TDeadlineTimer::Stop() {
  if (!active_) return;
  CancelWaitableTimer(system_->Timer);
  active_ = false;
}

void TDeadlineTimer::Expired() {
  if (!active_) return;
  const TTime now = std::chrono::steady_clock::now();
  if (now < system_->Deadline) {
    // Woken early (the timer counts its own ticks): wait out the rest.
    StartAt(system_->Deadline);
    return;
  }
  active_ = false;
  if (OnTimeout) OnTimeout();
}
