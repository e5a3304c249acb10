#pragma once
// What the window's own control classes (TGauge, TALed) share: the class with
// the arrow cursor, and a state object each control window owns from
// WM_NCCREATE to WM_NCDESTROY, reached through GWLP_USERDATA.
#include <windows.h>

// A null background leaves every pixel to the control's painting.
void RegisterControlClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, UINT style,
                          HBRUSH background);

template <class TState>
TState* ControlState(HWND handle) {
  return reinterpret_cast<TState*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
}

// Called first by the control's window procedure with every message.
template <class TState>
void KeepControlState(HWND handle, UINT message) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TState));
  } else if (message == WM_NCDESTROY) {
    delete ControlState<TState>(handle);
    SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
  }
}
