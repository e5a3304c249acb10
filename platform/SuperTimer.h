#pragma once
// Periodic timer on the event-loop thread, in the shape of the original's
// threaded timer: Enabled, Interval and an OnTimer handler.
#include <QObject>
#include <QTimer>
#include <functional>

class TSuperTimer : public QObject {
  Q_OBJECT
 public:
  explicit TSuperTimer(QObject* owner = nullptr);

  void SetEnabled(bool enabled);
  bool Enabled() const;
  // Takes effect at once; a running timer starts its period anew.
  void SetInterval(int milliseconds);
  int Interval() const { return interval_; }

  std::function<void()> OnTimer;

 private:
  QTimer timer_;
  int interval_ = 1000;
};
