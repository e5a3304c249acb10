#include "tests/support/RunUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

bool RunUntil(const std::function<bool()>& condition, int timeoutMs) {
  // Keeps the waiting loop from sleeping past the deadline.
  QTimer wake;
  wake.start(5);
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}
