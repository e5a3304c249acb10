/*
 * Draws a round LED and blinks it with a window timer, from state kept per control window. Value
 * is what the owner set, while Lit is what is drawn; a tick flips only Lit and then calls OnTimer.
 * The timer runs just while Value and Blink are both on, and the setters keep it so. The TALed
 * methods need the control's window to exist, as its state lives and dies with it.
 */
#include "main/win32/Led.h"

#include <algorithm>
#include <utility>

#include "main/win32/ControlClass.h"

namespace {

constexpr COLORREF kLitColor = RGB(0x00, 0xFF, 0x00);
constexpr COLORREF kOffColor = RGB(0xC0, 0xC0, 0xC0);
constexpr UINT_PTR kBlinkTimer = 1;

struct TLedState {
  bool Value = false;
  bool Lit = false;
  bool Blink = false;
  int BlinkInterval = 75;
  bool TimerActive = false;
  std::function<void()> OnTimer;
};

TLedState* StateOf(HWND handle) {
  return ControlState<TLedState>(handle);
}

void SetLit(HWND handle, TLedState& s, bool lit) {
  if (lit == s.Lit) return;
  s.Lit = lit;
  // Erases too, since the circle leaves the corners to the class background.
  InvalidateRect(handle, nullptr, TRUE);
}

void StartTimer(HWND handle, TLedState& s) {
  // Without a callback the ticks arrive as WM_TIMER in LedProc.
  SetTimer(handle, kBlinkTimer, static_cast<UINT>(s.BlinkInterval), nullptr);
  s.TimerActive = true;
}

void StopTimer(HWND handle, TLedState& s) {
  KillTimer(handle, kBlinkTimer);
  s.TimerActive = false;
}

void Paint(HWND handle, const TLedState& s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(handle, &ps);
  RECT r;
  GetClientRect(handle, &r);
  // The largest centred circle: in a 30 by 20 control the side is 20, left 5 and top 0.
  const int side = std::min(r.right, r.bottom);
  const int left = (r.right - side) / 2;
  const int top = (r.bottom - side) / 2;
  HBRUSH fill = CreateSolidBrush(s.Lit ? kLitColor : kOffColor);
  HPEN border = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW));
  HGDIOBJ oldBrush = SelectObject(dc, fill);
  HGDIOBJ oldPen = SelectObject(dc, border);
  Ellipse(dc, left, top, left + side, top + side);
  // A brush or pen must be out of the device context before it is deleted.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(fill);
  DeleteObject(border);
  EndPaint(handle, &ps);
}

LRESULT CALLBACK LedProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  KeepControlState<TLedState>(handle, message);
  switch (message) {
    case WM_TIMER:
      if (wParam == kBlinkTimer) {
        TLedState& s = *StateOf(handle);
        // Flipped before the handler runs: on the first tick after lighting the LED is already
        // dark, and a handler that calls SetValue(false) just stops the timer.
        SetLit(handle, s, !s.Lit);
        // A copy: the handler may replace itself.
        if (const std::function<void()> onTimer = s.OnTimer) onTimer();
        return 0;
      }
      break;
    case WM_PAINT:
      Paint(handle, *StateOf(handle));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(handle, message, wParam, lParam);
}

}  // namespace

void TALed::Register(HINSTANCE instance) {
  // The dialog's face behind the round LED.
  RegisterControlClass(instance, L"TALed", LedProc, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

void TALed::SetValue(bool on) {
  TLedState& s = *StateOf(handle_);
  // Repeating "on" during a blink neither restarts the interval nor relights a dark phase.
  if (on == s.Value) return;
  s.Value = on;
  SetLit(handle_, s, on);
  if (on && s.Blink) {
    StartTimer(handle_, s);
  } else {
    StopTimer(handle_, s);
  }
}

bool TALed::Value() const {
  return StateOf(handle_)->Value;
}

bool TALed::Lit() const {
  return StateOf(handle_)->Lit;
}

void TALed::SetBlink(bool blink) {
  TLedState& s = *StateOf(handle_);
  if (blink == s.Blink) return;
  s.Blink = blink;
  // With the value off the flag is only stored; SetValue(true) starts the timer later.
  if (!s.Value) return;
  if (s.Blink) {
    StartTimer(handle_, s);
  } else {
    StopTimer(handle_, s);
    // The blink may have stopped in its dark phase, but the value is still on.
    SetLit(handle_, s, true);
  }
}

bool TALed::Blink() const {
  return StateOf(handle_)->Blink;
}

void TALed::SetBlinkInterval(int milliseconds) {
  TLedState& s = *StateOf(handle_);
  s.BlinkInterval = milliseconds < 1 ? 1 : milliseconds;
  // SetTimer on a running timer restarts it with the new interval.
  if (s.TimerActive) StartTimer(handle_, s);
}

int TALed::BlinkInterval() const {
  return StateOf(handle_)->BlinkInterval;
}

bool TALed::BlinkTimerActive() const {
  return StateOf(handle_)->TimerActive;
}

void TALed::SetOnTimer(std::function<void()> onTimer) {
  StateOf(handle_)->OnTimer = std::move(onTimer);
}
