#pragma once
// The progress gauge as a Win32 control of class "TGauge": a horizontal bar
// that shows its percentage. The window's template creates it; this handle
// reaches the state the control keeps for itself.
#include <windows.h>

class TGauge {
 public:
  // Registers the class; before the first window that holds a gauge is made.
  static void Register(HINSTANCE instance);

  TGauge() = default;
  explicit TGauge(HWND handle) : handle_(handle) {}
  HWND Handle() const { return handle_; }

  void SetMaxValue(int maxValue);
  void SetProgress(int progress);
  int MaxValue() const;
  int Progress() const;
  // Whole percent done, rounded down; 0 with a maximum of 0.
  int PercentDone() const;

 private:
  HWND handle_ = nullptr;
};
