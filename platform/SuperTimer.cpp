#include "platform/SuperTimer.h"

TSuperTimer::TSuperTimer(QObject* owner) : QObject(owner) {
  // The resend timer measures a full second against the tick count; a coarse
  // timer could fire up to 5 % early and resend before the answer is due.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(interval_);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (OnTimer) OnTimer();
  });
}

void TSuperTimer::SetEnabled(bool enabled) {
  if (enabled == timer_.isActive()) return;
  if (enabled) {
    timer_.start(interval_);
  } else {
    timer_.stop();
  }
}

bool TSuperTimer::Enabled() const {
  return timer_.isActive();
}

void TSuperTimer::SetInterval(int milliseconds) {
  interval_ = milliseconds < 0 ? 0 : milliseconds;
  if (timer_.isActive()) {
    timer_.start(interval_);
  } else {
    timer_.setInterval(interval_);
  }
}
