#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>
#include <string>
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

// The program's first moments: a request before any watcher is kept by the
// catcher instead of ending the program by the default, and reaches the first
// watcher; the catcher's end gives the old handlers back.
TEST(StopCatcher, KeepsARequestUntilTheFirstWatcher) {
  std::vector<int> got;
  {
    const TStopCatcher catcher;
    EXPECT_FALSE(TStopCatcher::Caught());
    raise(SIGTERM);
    EXPECT_TRUE(TStopCatcher::Caught());
    TSignalWatcher watcher([&got](int signo) { got.push_back(signo); });
    ProcessEventsUntil(got, 1);
    raise(SIGINT);
    ProcessEventsUntil(got, 2);
  }
  EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT}));
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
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

// A signal ignored when the program started (nohup, a background job of a
// non-interactive shell) stays ignored; the others still arrive.
class IgnoredAtStart : public ::testing::TestWithParam<int> {};

TEST_P(IgnoredAtStart, StaysIgnored) {
  const int ignored = GetParam();
  const int other = ignored == SIGTERM ? SIGINT : SIGTERM;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  sigaction(ignored, &ignore, &before);
  std::vector<int> got;
  {
    TSignalWatcher watcher([&got](int signo) { got.push_back(signo); });
    raise(ignored);
    raise(other);
    ProcessEventsUntil(got, 1);
    // Whatever came first was delivered by now; one more turn for a late one.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  struct sigaction after {};
  sigaction(ignored, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  EXPECT_EQ(got, std::vector<int>{other});
}

INSTANTIATE_TEST_SUITE_P(SignalWatcher, IgnoredAtStart, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

}  // namespace
