#pragma once
// The firmware writer's one window on Windows, made from the template in
// MainForm.rc and placed by the window description. Like the Qt window it
// holds its controls and one write driver and only connects the two: clicks
// go to the driver, what the driver reports goes to the controls and to modal
// message boxes. What it does besides its controls is TMainFormBase's.
#include <windows.h>

#include <shellapi.h>
#include <string>

#include "funkce/ProgramFiles.h"
#include "main/MainFormBase.h"
#include "main/WindowDescription.h"
#include "main/win32/Gauge.h"
#include "main/win32/Led.h"

class TMainForm : public TMainFormBase {
 public:
  // files: where the settings, the log and the image live (see ProgramFiles.h).
  // Creates the window, hidden until Show; the control classes must be registered.
  TMainForm(HINSTANCE instance, TProgramFiles files);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Registers the window's own control classes and the common controls.
  static void RegisterClasses(HINSTANCE instance);

  HWND Handle() const { return handle_; }
  // The first time centred on the screen, with the write button focused.
  void Show(int showCommand);
  // False once the window has closed.
  bool Open() const { return handle_ != nullptr; }
  // The message loop's part: keyboard navigation and accelerators (Tab, Alt+P).
  bool PreTranslate(MSG& message);

  HWND Btn_ZapsatProgram = nullptr;
  HWND StatusBar = nullptr;
  HWND Lbl_VyrobniCislo = nullptr;
  HWND Lbl_DatumVyroby = nullptr;
  HWND Btn_Prerusit = nullptr;
  HWND Cmb_ComPort = nullptr;
  HWND Label1 = nullptr;
  TGauge Gau_Prubeh;
  TALed hhALed1;

  HWND ControlHandle(TControl control) const;

  void FormCreate();
  void hhALed1Timer();

 private:
  static INT_PTR CALLBACK DialogProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void FilesDropped(HDROP drop);

  // TMainFormBase
  int PortIndex() const override;
  void SetPortIndex(int index) override;
  void DisableButtons() override;
  void ShowBox(const TBox& box) override;

  // IWriteView: the reports that change the controls.
  void RunStateChanged(bool running) override;
  void GaugeStarted(int maximum, int pageCount) override;
  void GaugeProgress(int progress) override;
  void GaugeHidden() override;
  void StatusText(int panel, const std::string& text) override;
  void SubpageConfirmed(int page, int subpage, int pageCount) override;

  HWND handle_ = nullptr;
  HFONT windowFont_ = nullptr;
  HFONT arialFont_ = nullptr;
  HICON icon_ = nullptr;
  bool shown_ = false;
  // WM_CLOSE posts this; the window closes when it comes.
  static constexpr UINT kCloseNow = WM_APP + 1;
  bool closeQueued_ = false;
};
