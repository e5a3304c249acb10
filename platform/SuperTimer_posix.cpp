#include "platform/SuperTimer.h"

#include <QTimer>

struct TSuperTimer::TSystemState {
  QTimer Timer;
};

TSuperTimer::TSuperTimer() : system_(std::make_unique<TSystemState>()) {
  QTimer& timer = system_->Timer;
  // The resend timer measures a full second against the tick count; a coarse
  // timer could fire up to 5 % early and resend before the answer is due.
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(interval_);
  QObject::connect(&timer, &QTimer::timeout, [this] {
    if (OnTimer) OnTimer();
  });
}

TSuperTimer::~TSuperTimer() = default;

void TSuperTimer::SetEnabled(bool enabled) {
  QTimer& timer = system_->Timer;
  if (enabled == timer.isActive()) return;
  if (enabled) {
    timer.start(interval_);
  } else {
    timer.stop();
  }
}

bool TSuperTimer::Enabled() const {
  return system_->Timer.isActive();
}

void TSuperTimer::SetInterval(int milliseconds) {
  QTimer& timer = system_->Timer;
  interval_ = milliseconds < 0 ? 0 : milliseconds;
  if (timer.isActive()) {
    timer.start(interval_);
  } else {
    timer.setInterval(interval_);
  }
}
