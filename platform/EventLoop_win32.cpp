#include "platform/EventLoop.h"

#include <windows.h>
// After windows.h.
#include <mmsystem.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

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
struct THandleEntry {
  HANDLE Handle;
  std::function<void()> Handler;
};
std::map<UINT_PTR, THandleEntry>& Handles() {
  static std::map<UINT_PTR, THandleEntry> handles;
  return handles;
}
UINT_PTR nextId = 1;

// Set by the platform's loop as it dispatches a message to the loop window,
// taken by the window's procedure; a modal box's dispatch finds it clear.
bool dispatchFromOwnLoop = false;
// Whether the handler now running was served by the platform's loop.
bool servingOwnLoop = false;

void Run(std::map<UINT_PTR, std::function<void()>>& handlers, UINT_PTR id, bool ownLoop) {
  const auto found = handlers.find(id);
  if (found == handlers.end()) return;
  // A copy: the handler may destroy its owner, and with it the entry.
  const std::function<void()> handler = found->second;
  const bool outer = servingOwnLoop;
  servingOwnLoop = ownLoop;
  handler();
  servingOwnLoop = outer;
}

LRESULT CALLBACK LoopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool ownLoop = dispatchFromOwnLoop;
  dispatchFromOwnLoop = false;
  if (message == kWakeMessage) {
    Run(Wakes(), static_cast<UINT_PTR>(wParam), ownLoop);
    return 0;
  }
  if (message == WM_TIMER) {
    Run(Timers(), static_cast<UINT_PTR>(wParam), ownLoop);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RunHandle(UINT_PTR id) {
  const auto found = Handles().find(id);
  if (found == Handles().end()) return;
  const std::function<void()> handler = found->second.Handler;
  const bool outer = servingOwnLoop;
  servingOwnLoop = true;
  handler();
  servingOwnLoop = outer;
}

// Waits for a message or a signalled TLoopHandle and serves it: the handle,
// or the first message, or with `drain` every message queued. False on
// WM_QUIT, which is posted again for the outermost loop.
bool Turn(bool drain) {
  std::vector<HANDLE> handles;
  std::vector<UINT_PTR> ids;
  for (const auto& [id, entry] : Handles()) {
    handles.push_back(entry.Handle);
    ids.push_back(id);
  }
  const auto count = static_cast<DWORD>(handles.size());
  // Input already queued ends the wait at once, so the queue needs no look
  // of its own before the wait: one round trip fewer a wake-up under Wine.
  const DWORD woken = MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT,
                                                  MWMO_INPUTAVAILABLE);
  if (woken < WAIT_OBJECT_0 + count) {
    RunHandle(ids[woken - WAIT_OBJECT_0]);
    return true;
  }
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    dispatchFromOwnLoop = message.hwnd == LoopWindow();
    DispatchMessageW(&message);
    dispatchFromOwnLoop = false;
    if (!drain) break;
  }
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

TLoopHandle::TLoopHandle(HANDLE handle, std::function<void()> handler) : id_(nextId++) {
  // One place in the wait is the message queue's.
  if (Handles().size() + 1 >= MAXIMUM_WAIT_OBJECTS) {
    throw std::runtime_error("the event loop waits on no more handles");
  }
  Handles()[id_] = {handle, std::move(handler)};
}

TLoopHandle::~TLoopHandle() {
  Handles().erase(id_);
}

bool InOwnLoop() {
  return servingOwnLoop;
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
  while (!system_->Exiting && win32::Turn(false)) {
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
  win32::Turn(true);
}
