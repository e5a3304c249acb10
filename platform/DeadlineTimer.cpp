#include "platform/DeadlineTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

TDeadlineTimer::TDeadlineTimer()
    // steady_clock is CLOCK_MONOTONIC, so deadlines read from it are the timer's own.
    : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (fd_ < 0) {
    throw std::runtime_error(std::string("timerfd_create: ") + std::strerror(errno));
  }
  // Always watched: only an expiry makes the descriptor readable, and every
  // setting of the timer clears that again. Switching the notifier on and off
  // would cost the event loop a wake-up each time.
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Expired(); });
}

TDeadlineTimer::~TDeadlineTimer() {
  notifier_.reset();
  ::close(fd_);
}

void TDeadlineTimer::StartAt(TTime deadline) {
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  itimerspec due{};
  // Zero would disarm the timer; the clock's epoch is long past anyway.
  const std::int64_t ns = std::max<std::int64_t>(since.count(), 1);
  due.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  due.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &due, nullptr);
  active_ = true;
}

void TDeadlineTimer::Stop() {
  if (!active_) return;
  const itimerspec off{};
  ::timerfd_settime(fd_, 0, &off, nullptr);
  active_ = false;
}

void TDeadlineTimer::Expired() {
  std::uint64_t expirations = 0;
  // Empty when Stop() or a new deadline came after the expiry was signalled.
  if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
  active_ = false;
  if (OnTimeout) OnTimeout();
}
