#pragma once
// The round LED indicator as a Win32 control of class "TALed", with its own
// blink timer. Lit while its value is on; with blinking on, every tick of the
// timer toggles the drawn image and raises OnTimer, which is how the window
// turns a single flash off again. The window's template creates it; this
// handle reaches the state the control keeps for itself.
#include <windows.h>

#include <functional>

class TALed {
 public:
  // Registers the class; before the first window that holds an LED is made.
  static void Register(HINSTANCE instance);

  TALed() = default;
  explicit TALed(HWND handle) : handle_(handle) {}
  HWND Handle() const { return handle_; }

  // On lights it and, with blinking on, starts the blink timer; off stops the
  // timer and draws it off. Setting the value it already has does nothing.
  void SetValue(bool on);
  bool Value() const;
  // Whether the LED is drawn lit at the moment.
  bool Lit() const;
  void SetBlink(bool blink);
  bool Blink() const;
  void SetBlinkInterval(int milliseconds);
  int BlinkInterval() const;
  bool BlinkTimerActive() const;
  void SetOnTimer(std::function<void()> onTimer);

 private:
  HWND handle_ = nullptr;
};
