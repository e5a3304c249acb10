#include "platform/SuperTimer.h"

#include "platform/LoopWindow_win32.h"

// A window timer: its ticks come through the message loop, so a modal box's
// loop delivers them too and the resend timer runs while a box is open.
struct TSuperTimer::TSystemState {
  explicit TSystemState(std::function<void()> tick) : Timer(std::move(tick)) {}
  win32::TLoopTimer Timer;
};

TSuperTimer::TSuperTimer()
    : system_(std::make_unique<TSystemState>([this] {
        if (OnTimer) OnTimer();
      })) {}

TSuperTimer::~TSuperTimer() = default;

void TSuperTimer::SetEnabled(bool enabled) {
  if (enabled == system_->Timer.Active()) return;
  if (enabled) {
    system_->Timer.Start(static_cast<unsigned>(interval_));
  } else {
    system_->Timer.Stop();
  }
}

bool TSuperTimer::Enabled() const {
  return system_->Timer.Active();
}

void TSuperTimer::SetInterval(int milliseconds) {
  interval_ = milliseconds < 0 ? 0 : milliseconds;
  if (system_->Timer.Active()) system_->Timer.Start(static_cast<unsigned>(interval_));
}
