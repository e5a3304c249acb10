#pragma once
// Closes the window on a stop request (SIGTERM, SIGHUP or SIGINT) as its close
// box does, so a desktop logout or a kill mid-write still saves the port and
// logs the cut write. The signal plumbing is the platform's watcher, which
// also leaves a signal ignored at start ignored.
#include "platform/SignalWatcher.h"

class QWidget;

class TSignalCloser {
 public:
  // One closer at a time; the old handlers come back when it is destroyed.
  explicit TSignalCloser(QWidget& window);
  TSignalCloser(const TSignalCloser&) = delete;
  TSignalCloser& operator=(const TSignalCloser&) = delete;

  // The signal that closed the window; 0 while none has.
  int ClosedBy() const { return closedBy_; }

 private:
  void Close(int signalNumber);

  QWidget& window_;
  int closedBy_ = 0;
  TSignalWatcher watcher_;
};
