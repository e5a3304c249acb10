#pragma once
// The program's one event loop, on its one thread. The port's bytes, the
// timers and the stop requests are delivered from it, also while a modal box
// runs a loop of its own. On Linux it is Qt's; on Windows the thread's message
// loop, with a message-only window that the other threads post to.
#include <memory>

// The loop's owner for a program without a window: exactly one, created first
// in main(). A window program has its own (on Linux the QApplication).
class TApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

 private:
  struct TSystemState;
  std::unique_ptr<TSystemState> system_;
};

// Runs the loop until Exit(); loops may nest.
class TEventLoop {
 public:
  TEventLoop();
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Gives the code handed to Exit().
  int Exec();
  void Exit(int code);

 private:
  struct TSystemState;
  std::unique_ptr<TSystemState> system_;
};

// Handles the events that are due, sleeping until one comes when none is.
void ProcessEvents();
