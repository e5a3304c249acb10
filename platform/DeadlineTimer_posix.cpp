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

struct TDeadlineTimer::TSystemState {
  int Fd = -1;
  std::unique_ptr<QSocketNotifier> Notifier;
};

TDeadlineTimer::TDeadlineTimer() : system_(std::make_unique<TSystemState>()) {
  // steady_clock is CLOCK_MONOTONIC, so deadlines read from it are the timer's own.
  system_->Fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (system_->Fd < 0) {
    throw std::runtime_error(std::string("timerfd_create: ") + std::strerror(errno));
  }
  // Always watched: only an expiry makes the descriptor readable, and every
  // setting of the timer clears that again. Switching the notifier on and off
  // would cost the event loop a wake-up each time.
  system_->Notifier = std::make_unique<QSocketNotifier>(system_->Fd, QSocketNotifier::Read);
  QObject::connect(system_->Notifier.get(), &QSocketNotifier::activated, [this] { Expired(); });
}

TDeadlineTimer::~TDeadlineTimer() {
  system_->Notifier.reset();
  ::close(system_->Fd);
}

void TDeadlineTimer::StartAt(TTime deadline) {
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  itimerspec due{};
  // Zero would disarm the timer; the clock's epoch is long past anyway.
  const std::int64_t ns = std::max<std::int64_t>(since.count(), 1);
  due.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  due.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ::timerfd_settime(system_->Fd, TFD_TIMER_ABSTIME, &due, nullptr);
  active_ = true;
}

void TDeadlineTimer::Stop() {
  if (!active_) return;
  const itimerspec off{};
  ::timerfd_settime(system_->Fd, 0, &off, nullptr);
  active_ = false;
}

void TDeadlineTimer::Expired() {
  std::uint64_t expirations = 0;
  // Empty when Stop() or a new deadline came after the expiry was signalled.
  if (::read(system_->Fd, &expirations, sizeof expirations) != sizeof expirations) return;
  active_ = false;
  if (OnTimeout) OnTimeout();
}
