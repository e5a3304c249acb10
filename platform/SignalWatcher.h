#pragma once
// Turns the system's stop requests into a call on the event loop: SIGINT,
// SIGTERM and SIGHUP on Linux; Ctrl-C, Ctrl-Break and a closed console on
// Windows. The system's handler only records the request; everything else
// happens when the loop takes it, so no engine code runs inside the handler.
#include <functional>
#include <memory>

// Catches the stop requests from the first moment of the program, before any
// event loop or watcher exists: a request that comes meanwhile is kept for the
// first watcher instead of ending the program unannounced by the system's
// default. Create it first in main(); while it lives, watchers share its
// handlers, and its end gives the old handlers back. One catcher at a time.
class TStopCatcher {
 public:
  TStopCatcher();
  ~TStopCatcher();
  TStopCatcher(const TStopCatcher&) = delete;
  TStopCatcher& operator=(const TStopCatcher&) = delete;

  // Whether a stop request came since the catcher was made.
  static bool Caught();
};

class TSignalWatcher {
 public:
  // Installs the handlers, except for a signal that is ignored now, which
  // stays ignored; only one watcher may exist at a time. The old handlers come
  // back when the watcher is destroyed. Under a catcher, its handlers serve,
  // and a request it caught before is delivered at the loop's next turn.
  // onSignal gets the signal's number (on Windows the console event's).
  explicit TSignalWatcher(std::function<void(int signalNumber)> onSignal);
  ~TSignalWatcher();
  TSignalWatcher(const TSignalWatcher&) = delete;
  TSignalWatcher& operator=(const TSignalWatcher&) = delete;

 private:
  struct TSystemState;

  std::function<void(int)> onSignal_;
  std::unique_ptr<TSystemState> system_;
};
