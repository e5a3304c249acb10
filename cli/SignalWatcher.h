#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into a call on the event loop. The handler only
// writes the signal number into a pipe; everything else happens when the
// loop reads it, so no Qt or engine code runs inside the handler.
#include <signal.h>

#include <QObject>
#include <array>
#include <functional>
#include <memory>

class QSocketNotifier;

class TSignalWatcher : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers, except for a signal that is ignored now, which
  // stays ignored; only one watcher may exist at a time. The old handlers come
  // back when the watcher is destroyed.
  explicit TSignalWatcher(std::function<void(int signalNumber)> onSignal, QObject* owner = nullptr);
  ~TSignalWatcher() override;
  TSignalWatcher(const TSignalWatcher&) = delete;
  TSignalWatcher& operator=(const TSignalWatcher&) = delete;

 private:
  void ReadPipe();

  std::function<void(int)> onSignal_;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::array<struct sigaction, 3> saved_{};  // SIGINT, SIGTERM, SIGHUP
};
