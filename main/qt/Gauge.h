#pragma once
// Horizontal bar gauge that shows how much of its maximum is done, with the
// percentage written across the middle.
#include <QColor>
#include <QWidget>

class TGauge : public QWidget {
  Q_OBJECT
 public:
  explicit TGauge(QWidget* parent = nullptr);

  // A maximum below the progress pulls the progress down to it; negative counts as 0.
  void SetMaxValue(int maxValue);
  int MaxValue() const { return maxValue_; }
  // Kept within 0..MaxValue().
  void SetProgress(int progress);
  int Progress() const { return progress_; }
  void AddProgress(int value) { SetProgress(progress_ + value); }
  // Whole percent, rounded down; 0 while the maximum is 0.
  int PercentDone() const;

  QSize sizeHint() const override { return {145, 12}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int maxValue_ = 100;
  int progress_ = 0;
  QColor foreColor_{Qt::blue};
  QColor backColor_{Qt::white};
};
