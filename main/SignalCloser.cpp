#include "main/SignalCloser.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <stdexcept>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
volatile sig_atomic_t gWriteFd = -1;

extern "C" void OnCloseSignal(int signalNumber) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  // A full socket already holds a pending close; losing this one is harmless.
  [[maybe_unused]] const ssize_t n = ::send(gWriteFd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  errno = savedErrno;
}

}  // namespace

TSignalCloser::TSignalCloser(QWidget& window) : window_(window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) != 0)
    throw std::runtime_error("socketpair failed");
  gWriteFd = fds_[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadSignals(); });

  struct sigaction sa {};
  sa.sa_handler = OnCloseSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction found {};
    if (::sigaction(kSignals[i], nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(kSignals[i], &sa, &saved_[i]) == 0;
  }
}

TSignalCloser::~TSignalCloser() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
  gWriteFd = -1;
  notifier_.reset();
  ::close(fds_[0]);
  ::close(fds_[1]);
}

void TSignalCloser::ReadSignals() {
  unsigned char bytes[16];
  int received = 0;
  for (ssize_t n; (n = ::recv(fds_[0], bytes, sizeof bytes, 0)) > 0;) received = bytes[n - 1];
  if (received == 0 || closedBy_ != 0) return;
  closedBy_ = received;
  // A box open at that moment would hold the program until someone pressed
  // OK, and nobody will after a logout. The window closes once the box's
  // loop has returned into the write that opened it, not beneath it.
  if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box != &window_) {
    box->close();
    QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection);
    return;
  }
  window_.close();
}
