/*
 * Draws a round lamp whose timer, while value_ is on and blinking is enabled, toggles only the
 * drawn state lit_, leaving value_ to the caller.
 */
#include "main/qt/Led.h"

#include <QPainter>

TALed::TALed(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(blinkInterval_);
  connect(&timer_, &QTimer::timeout, this, &TALed::Tick);
}

void TALed::SetValue(bool on) {
  if (on == value_) return;
  value_ = on;
  SetLit(on);
  if (on && blink_) {
    timer_.start(blinkInterval_);
  } else {
    timer_.stop();
  }
}

void TALed::SetBlink(bool blink) {
  if (blink == blink_) return;
  blink_ = blink;
  if (!value_) return;
  if (blink_) {
    timer_.start(blinkInterval_);
  } else {
    timer_.stop();
    // The blink may have stopped in its dark half although the value is on.
    SetLit(true);
  }
}

void TALed::SetBlinkInterval(int milliseconds) {
  blinkInterval_ = milliseconds < 1 ? 1 : milliseconds;
  if (timer_.isActive()) {
    timer_.start(blinkInterval_);
  } else {
    timer_.setInterval(blinkInterval_);
  }
}

void TALed::Tick() {
  SetLit(!lit_);
  // Called after the toggle, so a handler that sets the value off has the last word on what is
  // drawn.
  if (OnTimer) OnTimer();
}

void TALed::SetLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void TALed::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int side = std::min(width(), height());
  // The half-pixel inset keeps the outline inside: a side of 16 spans 0.5 to 15.5.
  const QRectF circle((width() - side) / 2.0 + 0.5, (height() - side) / 2.0 + 0.5, side - 1.0,
                      side - 1.0);
  painter.setPen(QPen(palette().color(QPalette::Shadow), 1.0));
  painter.setBrush(lit_ ? litColor_ : offColor_);
  painter.drawEllipse(circle);
}
