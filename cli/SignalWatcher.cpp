#include "cli/SignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

namespace {

// A closed terminal (SIGHUP) stops a write as kill does.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t gWriteFd = -1;

extern "C" void OnSignal(int signalNumber) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  // A full pipe already holds a pending signal; losing this one is harmless.
  [[maybe_unused]] const ssize_t n = write(gWriteFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

TSignalWatcher::TSignalWatcher(std::function<void(int)> onSignal, QObject* owner)
    : QObject(owner), onSignal_(std::move(onSignal)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  readFd_ = fds[0];
  writeFd_ = fds[1];
  gWriteFd = writeFd_;

  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadPipe(); });

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &saved_[i]);
    // Ignored when we started (nohup, a background job of a non-interactive
    // shell): whoever started us asked for that, as every Unix tool honours.
    if (saved_[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &sa, nullptr);
  }
}

TSignalWatcher::~TSignalWatcher() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  gWriteFd = -1;
  notifier_.reset();
  close(readFd_);
  close(writeFd_);
}

void TSignalWatcher::ReadPipe() {
  unsigned char bytes[16];
  ssize_t n;
  while ((n = read(readFd_, bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (onSignal_) onSignal_(bytes[i]);
    }
  }
}
