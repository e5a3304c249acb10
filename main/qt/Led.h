#pragma once
// Round LED indicator with its own blink timer. Lit while its value is on;
// with blinking on, every tick of the timer toggles the drawn image and raises
// OnTimer, which is how the window turns a single flash off again.
#include <QColor>
#include <QTimer>
#include <QWidget>
#include <functional>

class TALed : public QWidget {
  Q_OBJECT
 public:
  explicit TALed(QWidget* parent = nullptr);

  // On lights it and, with blinking on, starts the blink timer; off stops the
  // timer and draws it off. Setting the value it already has does nothing.
  void SetValue(bool on);
  bool Value() const { return value_; }
  // Whether the LED is drawn lit at the moment.
  bool Lit() const { return lit_; }

  void SetBlink(bool blink);
  bool Blink() const { return blink_; }
  void SetBlinkInterval(int milliseconds);
  int BlinkInterval() const { return blinkInterval_; }
  bool BlinkTimerActive() const { return timer_.isActive(); }

  std::function<void()> OnTimer;

  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Tick();
  void SetLit(bool lit);

  bool value_ = false;
  bool lit_ = false;
  bool blink_ = false;
  int blinkInterval_ = 75;
  QColor litColor_{0x00, 0xFF, 0x00};
  QColor offColor_{0xC0, 0xC0, 0xC0};
  QTimer timer_;
};
