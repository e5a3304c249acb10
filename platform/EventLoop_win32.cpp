#include "platform/EventLoop.h"

#include <windows.h>
// After windows.h.
#include <mmsystem.h>

#include <map>
#include <string>

#include "platform/LoopWindow_win32.h"

namespace win32 {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;

// Handlers by id; touched on the loop's thread only. A message for an id
// already gone finds nothing and is dropped.
std::map<UINT_PTR, std::function<void()>>& Wakes() {
  static std::map<UINT_PTR, std::function<void()>> wakes;
  return wakes;
}
std::map<UINT_PTR, std::function<void()>>& Timers() {
  static std::map<UINT_PTR, std::function<void()>> timers;
  return timers;
}
UINT_PTR nextId = 1;

void Run(std::map<UINT_PTR, std::function<void()>>& handlers, UINT_PTR id) {
  const auto found = handlers.find(id);
  if (found == handlers.end()) return;
  // A copy: the handler may destroy its owner, and with it the entry.
  const std::function<void()> handler = found->second;
  handler();
}

LRESULT CALLBACK LoopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWakeMessage) {
    Run(Wakes(), static_cast<UINT_PTR>(wParam));
    return 0;
  }
  if (message == WM_TIMER) {
    Run(Timers(), static_cast<UINT_PTR>(wParam));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Waits for a message and serves it: one a turn, so that the caller of
// ProcessEvents looks at its own condition after each, even while handlers
// keep making the next one due at once. False on WM_QUIT, which is posted
// again for the outermost loop.
bool Turn() {
  // Input already queued ends the wait at once, so the queue needs no look
  // of its own before the wait.
  MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  MSG message;
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return true;
  if (message.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(message.wParam));
    return false;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return true;
}

}  // namespace

HWND LoopWindow() {
  static const HWND window = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = LoopProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DazeDuzaroLoop";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
  }();
  return window;
}

struct TLoopWake::TShared {
  UINT_PTR Id = 0;
  HWND Window = nullptr;
  std::atomic<bool> Pending{false};
};

TLoopWake::TLoopWake(std::function<void()> handler) : shared_(std::make_shared<TShared>()) {
  shared_->Id = nextId++;
  shared_->Window = LoopWindow();
  Wakes()[shared_->Id] = [shared = shared_.get(), handler = std::move(handler)] {
    shared->Pending = false;
    handler();
  };
}

TLoopWake::~TLoopWake() {
  Wakes().erase(shared_->Id);
}

void TLoopWake::Raise() {
  if (shared_->Pending.exchange(true)) return;
  PostMessageW(shared_->Window, kWakeMessage, shared_->Id, 0);
}

TLoopTimer::TLoopTimer(std::function<void()> handler) : id_(nextId++) {
  LoopWindow();
  Timers()[id_] = std::move(handler);
}

TLoopTimer::~TLoopTimer() {
  Stop();
  Timers().erase(id_);
}

void TLoopTimer::Start(unsigned milliseconds) {
  // SetTimer with the same id replaces the period and starts it anew.
  SetTimer(LoopWindow(), id_, milliseconds < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : milliseconds,
           nullptr);
  active_ = true;
}

void TLoopTimer::Stop() {
  if (!active_) return;
  KillTimer(LoopWindow(), id_);
  active_ = false;
}

}  // namespace win32

struct TApplication::TSystemState {
  TSystemState() {
    // The guards on the bus are a few milliseconds; the default period of
    // 15.6 ms would stretch every wait that is not a high-resolution timer's.
    timeBeginPeriod(1);
    win32::LoopWindow();
  }
  ~TSystemState() { timeEndPeriod(1); }
};

TApplication::TApplication(int&, char**) : system_(std::make_unique<TSystemState>()) {}

TApplication::~TApplication() = default;

struct TEventLoop::TSystemState {
  bool Exiting = false;
  int Code = 0;
};

TEventLoop::TEventLoop() : system_(std::make_unique<TSystemState>()) {}

TEventLoop::~TEventLoop() = default;

int TEventLoop::Exec() {
  system_->Exiting = false;
  // WM_QUIT belongs to the outermost loop: Turn hands it on.
  while (!system_->Exiting && win32::Turn()) {
  }
  return system_->Code;
}

void TEventLoop::Exit(int code) {
  system_->Code = code;
  system_->Exiting = true;
  // Wakes GetMessage, which else would sleep until the next event.
  PostMessageW(win32::LoopWindow(), WM_NULL, 0, 0);
}

void ProcessEvents() {
  win32::Turn();
}
