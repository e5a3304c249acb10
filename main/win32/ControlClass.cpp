/*
 * Registers a window class for a control from a zeroed structure, so it gets no menu, icon or
 * extra bytes unless set here.
 */
#include "main/win32/ControlClass.h"

void RegisterControlClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, UINT style,
                          HBRUSH background) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}
