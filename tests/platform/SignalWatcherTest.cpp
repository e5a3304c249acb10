#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

#include "platform/SignalWatcher.h"

namespace {

void ProcessEventsUntil(const std::vector<int>& got, std::size_t count) {
  QElapsedTimer t;
  t.start();
  while (got.size() < count && t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
}

TEST(SignalWatcher, DeliversTheStopSignalsOnTheEventLoopInOrder) {
  std::vector<int> got;
  TSignalWatcher watcher([&got](int signo) { got.push_back(signo); });
  raise(SIGINT);
  raise(SIGTERM);
  raise(SIGHUP);
  // Nothing is delivered inside the handler.
  EXPECT_TRUE(got.empty());
  ProcessEventsUntil(got, 3);
  EXPECT_EQ(got, (std::vector<int>{SIGINT, SIGTERM, SIGHUP}));
}

TEST(SignalWatcher, GivesTheOldHandlersBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  sigaction(SIGTERM, &ignore, &before);
  {
    TSignalWatcher watcher([](int) {});
  }
  struct sigaction after {};
  sigaction(SIGTERM, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace
