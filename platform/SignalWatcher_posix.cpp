#include "platform/SignalWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>

namespace {

// A closed terminal (SIGHUP) stops a write as kill does.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t gWriteFd = -1;
volatile sig_atomic_t gCaught = 0;

extern "C" void OnSignal(int signalNumber) {
  const int savedErrno = errno;
  gCaught = 1;
  const auto byte = static_cast<unsigned char>(signalNumber);
  // A full pipe already holds a pending signal; losing this one is harmless.
  [[maybe_unused]] const ssize_t n = write(gWriteFd, &byte, 1);
  errno = savedErrno;
}

// The handlers and the pipe they write the signals into, which the loop reads.
struct THandlers {
  int ReadFd = -1;
  int WriteFd = -1;
  std::array<struct sigaction, 3> Saved{};  // SIGINT, SIGTERM, SIGHUP
};

THandlers Install() {
  THandlers h;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  h.ReadFd = fds[0];
  h.WriteFd = fds[1];
  gWriteFd = h.WriteFd;

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &h.Saved[i]);
    // Ignored when we started (nohup, a background job of a non-interactive
    // shell): whoever started us asked for that, as every Unix tool honours.
    if (h.Saved[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &sa, nullptr);
  }
  return h;
}

void Uninstall(const THandlers& h) {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &h.Saved[i], nullptr);
  }
  gWriteFd = -1;
  close(h.ReadFd);
  close(h.WriteFd);
}

std::optional<THandlers> gCatcher;

}  // namespace

TStopCatcher::TStopCatcher() {
  gCaught = 0;
  gCatcher = Install();
}

TStopCatcher::~TStopCatcher() {
  Uninstall(*gCatcher);
  gCatcher.reset();
}

bool TStopCatcher::Caught() {
  return gCaught != 0;
}

struct TSignalWatcher::TSystemState {
  std::optional<THandlers> Own;  // none under a catcher, whose handlers serve
  std::unique_ptr<QSocketNotifier> Notifier;
};

TSignalWatcher::TSignalWatcher(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)), system_(std::make_unique<TSystemState>()) {
  if (!gCatcher) system_->Own = Install();
  const int readFd = system_->Own ? system_->Own->ReadFd : gCatcher->ReadFd;
  // A signal caught before is still in the pipe: the notifier sees it at once.
  system_->Notifier = std::make_unique<QSocketNotifier>(readFd, QSocketNotifier::Read);
  QObject::connect(system_->Notifier.get(), &QSocketNotifier::activated, [this, readFd] {
    unsigned char bytes[16];
    ssize_t n;
    while ((n = read(readFd, bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (onSignal_) onSignal_(bytes[i]);
      }
    }
  });
}

TSignalWatcher::~TSignalWatcher() {
  system_->Notifier.reset();
  if (system_->Own) Uninstall(*system_->Own);
}
