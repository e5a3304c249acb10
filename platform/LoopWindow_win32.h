#pragma once
// Windows only: the event loop's message-only window on the loop's thread.
// Other threads (the port's reader, the timers' waiters, the console's
// handler) wake the loop by posting to it; the thread's message pump, and a
// modal box's own, dispatch the wake-up to its handler on the loop's thread.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>

namespace win32 {

// The window, made on first use by the loop's thread.
HWND LoopWindow();

// A wake-up that any thread may raise; its handler runs on the loop's thread.
// Raises before the handler ran fold into one.
class TLoopWake {
 public:
  explicit TLoopWake(std::function<void()> handler);
  ~TLoopWake();
  TLoopWake(const TLoopWake&) = delete;
  TLoopWake& operator=(const TLoopWake&) = delete;

  void Raise();

 private:
  struct TShared;
  std::shared_ptr<TShared> shared_;
};

// A repeating window timer whose ticks run handler on the loop's thread.
class TLoopTimer {
 public:
  explicit TLoopTimer(std::function<void()> handler);
  ~TLoopTimer();
  TLoopTimer(const TLoopTimer&) = delete;
  TLoopTimer& operator=(const TLoopTimer&) = delete;

  void Start(unsigned milliseconds);
  void Stop();
  bool Active() const { return active_; }

 private:
  UINT_PTR id_;
  bool active_ = false;
};

}  // namespace win32
