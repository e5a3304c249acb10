#pragma once
// Runs the Qt event loop of the test until a condition holds or time runs out.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

template <typename Condition>
bool RunLoopUntil(Condition done, int timeoutMs = 3000) {
  // The wake-up timer keeps the waiting loop from sleeping past the deadline.
  QTimer wake;
  wake.start(5);
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

inline void RunLoopFor(int ms) {
  RunLoopUntil([] { return false; }, ms);
}
