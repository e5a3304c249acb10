#include "platform/SignalWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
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

struct TSignalWatcher::TSystemState {
  int ReadFd = -1;
  int WriteFd = -1;
  std::unique_ptr<QSocketNotifier> Notifier;
  std::array<struct sigaction, 3> Saved{};  // SIGINT, SIGTERM, SIGHUP
};

TSignalWatcher::TSignalWatcher(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)), system_(std::make_unique<TSystemState>()) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  system_->ReadFd = fds[0];
  system_->WriteFd = fds[1];
  gWriteFd = system_->WriteFd;

  system_->Notifier = std::make_unique<QSocketNotifier>(system_->ReadFd, QSocketNotifier::Read);
  QObject::connect(system_->Notifier.get(), &QSocketNotifier::activated, [this] {
    unsigned char bytes[16];
    ssize_t n;
    while ((n = read(system_->ReadFd, bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (onSignal_) onSignal_(bytes[i]);
      }
    }
  });

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &sa, &system_->Saved[i]);
  }
}

TSignalWatcher::~TSignalWatcher() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &system_->Saved[i], nullptr);
  }
  gWriteFd = -1;
  system_->Notifier.reset();
  close(system_->ReadFd);
  close(system_->WriteFd);
}
