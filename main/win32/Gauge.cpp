/*
 * Draws a progress bar with its percentage from state kept per control window. The setters clamp
 * and store a value, then only invalidate the window; the drawing happens later, when WM_PAINT
 * arrives and reads that state. Progress stays between 0 and MaxValue, which the bar width and the
 * percentage rely on. The TGauge methods reach the state through the window handle, so the control
 * must exist when they are called.
 */
#include "main/win32/Gauge.h"

#include <algorithm>
#include <string>

#include "main/win32/ControlClass.h"

namespace {

constexpr COLORREF kForeColor = RGB(0x00, 0x00, 0xFF);
constexpr COLORREF kBackColor = RGB(0xFF, 0xFF, 0xFF);

struct TGaugeState {
  int MaxValue = 100;
  int Progress = 0;
  HFONT Font = nullptr;
};

TGaugeState* StateOf(HWND handle) {
  return ControlState<TGaugeState>(handle);
}

int PercentOf(const TGaugeState& s) {
  if (s.MaxValue == 0) return 0;
  // Widened before multiplying, so a large Progress times 100 cannot overflow an int; 2 of 3 gives
  // 200 / 3 = 66.
  return static_cast<int>(static_cast<long long>(s.Progress) * 100 / s.MaxValue);
}

void Paint(HWND handle, const TGaugeState& s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(handle, &ps);
  RECT frame;
  GetClientRect(handle, &frame);
  FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
  RECT inner = frame;
  InflateRect(&inner, -1, -1);
  const int width = inner.right - inner.left;
  // With 200 pixels inside the frame and 1 of 3 done the bar is 66 wide; at the maximum it fills
  // the width exactly.
  const int barWidth =
      s.MaxValue == 0 ? 0
                      : static_cast<int>(static_cast<long long>(width) * s.Progress / s.MaxValue);
  RECT bar = inner;
  bar.right = inner.left + barWidth;
  RECT rest = inner;
  rest.left = bar.right;
  HBRUSH fore = CreateSolidBrush(kForeColor);
  HBRUSH back = CreateSolidBrush(kBackColor);
  FillRect(dc, &bar, fore);
  FillRect(dc, &rest, back);
  DeleteObject(fore);
  DeleteObject(back);

  // The text takes the other colour where it crosses the bar, so it stays
  // readable on either side of the edge.
  const std::wstring text = std::to_wstring(PercentOf(s)) + L"%";
  HGDIOBJ oldFont = s.Font ? SelectObject(dc, s.Font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  const struct {
    RECT Clip;
    COLORREF Color;
  } parts[] = {{rest, kForeColor}, {bar, kBackColor}};
  for (const auto& part : parts) {
    // Clip regions only shrink, and the two parts do not overlap: without the restore the second
    // pass would draw nothing.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, part.Clip.left, part.Clip.top, part.Clip.right, part.Clip.bottom);
    SetTextColor(dc, part.Color);
    // Both passes centre the text in the whole inner area, so the two halves of a cut digit meet.
    RECT box = inner;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    RestoreDC(dc, saved);
  }
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(handle, &ps);
}

LRESULT CALLBACK GaugeProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  KeepControlState<TGaugeState>(handle, message);
  switch (message) {
    case WM_SETFONT:
      // Only the handle is kept; the font stays the sender's and must outlive its use here.
      StateOf(handle)->Font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(handle, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(StateOf(handle)->Font);
    case WM_ERASEBKGND:
      return 1;  // painting covers every pixel
    case WM_PAINT:
      Paint(handle, *StateOf(handle));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(handle, message, wParam, lParam);
}

}  // namespace

void TGauge::Register(HINSTANCE instance) {
  RegisterControlClass(instance, L"TGauge", GaugeProc, CS_HREDRAW | CS_VREDRAW, nullptr);
}

void TGauge::SetMaxValue(int maxValue) {
  TGaugeState& s = *StateOf(handle_);
  maxValue = std::max(maxValue, 0);
  if (maxValue == s.MaxValue) return;
  s.MaxValue = maxValue;
  // A lowered maximum pulls the progress down with it: 80 of 100 becomes 50 of 50.
  s.Progress = std::min(s.Progress, s.MaxValue);
  InvalidateRect(handle_, nullptr, FALSE);
}

void TGauge::SetProgress(int progress) {
  TGaugeState& s = *StateOf(handle_);
  // The range is valid because SetMaxValue never stores a negative maximum.
  progress = std::clamp(progress, 0, s.MaxValue);
  if (progress == s.Progress) return;
  s.Progress = progress;
  InvalidateRect(handle_, nullptr, FALSE);
}

int TGauge::MaxValue() const {
  return StateOf(handle_)->MaxValue;
}

int TGauge::Progress() const {
  return StateOf(handle_)->Progress;
}

int TGauge::PercentDone() const {
  return PercentOf(*StateOf(handle_));
}
