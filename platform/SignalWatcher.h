#pragma once
// Turns the system's stop requests into a call on the event loop: SIGINT,
// SIGTERM and SIGHUP on Linux; Ctrl-C, Ctrl-Break and a closed console on
// Windows. The system's handler only records the request; everything else
// happens when the loop takes it, so no engine code runs inside the handler.
#include <functional>
#include <memory>

class TSignalWatcher {
 public:
  // Installs the handlers; only one watcher may exist at a time. The old
  // handlers come back when the watcher is destroyed. onSignal gets the
  // signal's number (on Windows the console event's).
  explicit TSignalWatcher(std::function<void(int signalNumber)> onSignal);
  ~TSignalWatcher();
  TSignalWatcher(const TSignalWatcher&) = delete;
  TSignalWatcher& operator=(const TSignalWatcher&) = delete;

 private:
  struct TSystemState;

  std::function<void(int)> onSignal_;
  std::unique_ptr<TSystemState> system_;
};
