/*
 * Keeps progress between 0 and the maximum and paints it as a two-colour bar under a percentage,
 * each setter asking for a repaint only when its value changes.
 */
#include "main/qt/Gauge.h"

#include <QPainter>
#include <algorithm>

TGauge::TGauge(QWidget* parent) : QWidget(parent) {}

void TGauge::SetMaxValue(int maxValue) {
  maxValue = std::max(maxValue, 0);
  if (maxValue == maxValue_) return;
  maxValue_ = maxValue;
  progress_ = std::min(progress_, maxValue_);
  update();
}

void TGauge::SetProgress(int progress) {
  progress = std::clamp(progress, 0, maxValue_);
  if (progress == progress_) return;
  progress_ = progress;
  update();
}

int TGauge::PercentDone() const {
  if (maxValue_ == 0) return 0;
  // Widened first, as progress times 100 can overflow an int; 2 of 3 gives 200 / 3 = 66.
  return static_cast<int>(static_cast<long long>(progress_) * 100 / maxValue_);
}

void TGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect frame = rect();
  painter.setPen(palette().color(QPalette::Dark));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen reaches one pixel past the rectangle's size, so unshrunk the right and bottom
  // edges would be cut off.
  painter.drawRect(frame.adjusted(0, 0, -1, -1));

  const QRect inner = frame.adjusted(1, 1, -1, -1);
  // In a widget 145 wide the inside is 143, so 50 of 100 gives 71.
  const int barWidth =
      maxValue_ == 0
          ? 0
          : static_cast<int>(static_cast<long long>(inner.width()) * progress_ / maxValue_);
  const QRect bar(inner.left(), inner.top(), barWidth, inner.height());
  const QRect rest(inner.left() + barWidth, inner.top(), inner.width() - barWidth, inner.height());
  painter.fillRect(rest, backColor_);
  painter.fillRect(bar, foreColor_);

  // The text takes the other colour where it crosses the bar, so it stays
  // readable on either side of the edge.
  const QString text = QString::number(PercentDone()) + QLatin1Char('%');
  painter.setClipRect(rest);
  painter.setPen(foreColor_);
  painter.drawText(inner, Qt::AlignCenter, text);
  painter.setClipRect(bar);
  painter.setPen(backColor_);
  painter.drawText(inner, Qt::AlignCenter, text);
}
