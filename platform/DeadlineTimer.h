#pragma once
// A single-shot timer for an absolute point on the monotonic clock
// (std::chrono::steady_clock), to the microsecond, delivered by the event
// loop: a timerfd on Linux, a high-resolution waitable timer on Windows. Loop
// timers count whole milliseconds from when they are started, which would
// stretch the short guards on a bus by up to a millisecond each.
#include <chrono>
#include <functional>
#include <memory>

class TDeadlineTimer {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  TDeadlineTimer();
  ~TDeadlineTimer();
  TDeadlineTimer(const TDeadlineTimer&) = delete;
  TDeadlineTimer& operator=(const TDeadlineTimer&) = delete;

  // Fires OnTimeout once, from the event loop, as soon as `deadline` has come;
  // a deadline already past fires at the next turn of the loop. Replaces the
  // deadline set before.
  void StartAt(TTime deadline);
  void Stop();
  bool Active() const { return active_; }

  std::function<void()> OnTimeout;

 private:
  void Expired();

  struct TSystemState;
  std::unique_ptr<TSystemState> system_;
  bool active_ = false;
};
