#include "platform/SignalWatcher.h"

#include <windows.h>

#include <deque>
#include <mutex>

#include "platform/LoopWindow_win32.h"

namespace {

// The console's handler runs on a thread of its own, which the system makes.
std::mutex gMutex;
std::deque<int> gEvents;
bool gInstalled = false;  // a catcher's or a watcher's handler is in place
bool gCatcher = false;    // ... and it is the catcher's
bool gCaught = false;
win32::TLoopWake* gWake = nullptr;
HANDLE gHandled = nullptr;  // set once the loop has taken the events

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  {
    const std::lock_guard<std::mutex> lock(gMutex);
    if (!gInstalled) return FALSE;
    gEvents.push_back(static_cast<int>(event));
    gCaught = true;
    // Before a watcher, the request waits for one.
    if (gWake == nullptr) return TRUE;
    ResetEvent(gHandled);
    gWake->Raise();
  }
  // A closed console ends the process as soon as this returns: the cancel
  // and its log line must be done by then. The system allows about 5 s.
  if (event == CTRL_CLOSE_EVENT) WaitForSingleObject(gHandled, 4000);
  return TRUE;
}

void Install(bool catcher) {
  {
    const std::lock_guard<std::mutex> lock(gMutex);
    gInstalled = true;
    gCatcher = catcher;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void Uninstall() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  const std::lock_guard<std::mutex> lock(gMutex);
  gInstalled = false;
  gCatcher = false;
  gEvents.clear();
}

}  // namespace

TStopCatcher::TStopCatcher() {
  {
    const std::lock_guard<std::mutex> lock(gMutex);
    gCaught = false;
  }
  Install(true);
}

TStopCatcher::~TStopCatcher() {
  Uninstall();
}

bool TStopCatcher::Caught() {
  const std::lock_guard<std::mutex> lock(gMutex);
  return gCaught;
}

struct TSignalWatcher::TSystemState {
  std::unique_ptr<win32::TLoopWake> Wake;
  bool OwnHandler = false;  // installed here, not the catcher's
};

TSignalWatcher::TSignalWatcher(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)), system_(std::make_unique<TSystemState>()) {
  system_->Wake = std::make_unique<win32::TLoopWake>([this] {
    std::deque<int> events;
    {
      const std::lock_guard<std::mutex> lock(gMutex);
      events.swap(gEvents);
    }
    for (const int event : events) {
      if (onSignal_) onSignal_(event);
    }
    SetEvent(gHandled);
  });
  bool caughtBefore = false;
  {
    const std::lock_guard<std::mutex> lock(gMutex);
    gHandled = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    gWake = system_->Wake.get();
    system_->OwnHandler = !gCatcher;
    caughtBefore = !gEvents.empty();
  }
  if (system_->OwnHandler) Install(false);
  // What the catcher kept reaches the loop's next turn.
  if (caughtBefore) system_->Wake->Raise();
}

TSignalWatcher::~TSignalWatcher() {
  if (system_->OwnHandler) Uninstall();
  const std::lock_guard<std::mutex> lock(gMutex);
  gWake = nullptr;
  gEvents.clear();
  SetEvent(gHandled);
  CloseHandle(gHandled);
  gHandled = nullptr;
}
