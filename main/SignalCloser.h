#pragma once
// Closes the window on SIGTERM, SIGHUP or SIGINT as its close box does, so a
// desktop logout or a kill mid-write still saves the port and logs the cut
// write. The handler only writes the signal number into a socket pair; the
// event loop reads it and closes the window. A signal ignored when the
// program started (nohup, a background job) stays ignored.
#include <signal.h>

#include <QObject>
#include <array>
#include <memory>

class QSocketNotifier;
class QWidget;

class TSignalCloser : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; one closer at a time. The old handlers come back
  // when it is destroyed.
  explicit TSignalCloser(QWidget& window);
  ~TSignalCloser() override;
  TSignalCloser(const TSignalCloser&) = delete;
  TSignalCloser& operator=(const TSignalCloser&) = delete;

  // The signal that closed the window; 0 while none has.
  int ClosedBy() const { return closedBy_; }

 private:
  void ReadSignals();

  QWidget& window_;
  int fds_[2] = {-1, -1};  // [0] read by the loop, [1] written by the handler
  std::unique_ptr<QSocketNotifier> notifier_;
  std::array<bool, 3> installed_{};
  std::array<struct sigaction, 3> saved_{};
  int closedBy_ = 0;
};
