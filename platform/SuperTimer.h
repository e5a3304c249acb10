#pragma once
// Periodic timer on the event-loop thread: Enabled, Interval and an OnTimer
// handler.
#include <functional>
#include <memory>

class TSuperTimer {
 public:
  TSuperTimer();
  ~TSuperTimer();
  TSuperTimer(const TSuperTimer&) = delete;
  TSuperTimer& operator=(const TSuperTimer&) = delete;

  void SetEnabled(bool enabled);
  bool Enabled() const;
  // Takes effect at once; a running timer starts its period anew.
  void SetInterval(int milliseconds);
  int Interval() const { return interval_; }

  std::function<void()> OnTimer;

 private:
  struct TSystemState;
  std::unique_ptr<TSystemState> system_;
  int interval_ = 1000;
};
