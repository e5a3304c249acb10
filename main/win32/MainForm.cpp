#include "main/win32/MainForm.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "funkce/SystemText_win32.h"
#include "main/win32/MessageBoxes.h"
#include "main/win32/resource.h"

namespace {

// Indexed by TControl.
constexpr int kControlIds[] = {IDC_LABEL1,          IDC_CMB_COMPORT, IDC_BTN_ZAPSATPROGRAM,
                               IDC_BTN_PRERUSIT,    IDC_GAU_PRUBEH,  IDC_LBL_VYROBNICISLO,
                               IDC_LBL_DATUMVYROBY, IDC_HHALED1,     IDC_STATUSBAR};
static_assert(std::size(kControlIds) == kControls.size());

// A drop-down list's height includes its open list; the closed box keeps the
// described height, which the selection field's height decides: two 3-pixel
// edges around it.
constexpr int kComboEdges = 6;

// The Central European set: a bitmap font such as MS Sans Serif otherwise
// takes the system's, which on a western system has no č or ř.
HFONT CreateFontOf(const TFontDescription& description) {
  const std::wstring family = win32::Widen(description.Family);
  return CreateFontW(-description.Pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     EASTEUROPE_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, family.c_str());
}

void SetText(HWND control, std::string_view utf8) {
  SetWindowTextW(control, win32::Widen(utf8).c_str());
}

}  // namespace

TMainForm::TMainForm(HINSTANCE instance, TProgramFiles files) : TMainFormBase(std::move(files)) {
  windowFont_ = CreateFontOf(kWindowFont);
  arialFont_ = CreateFontOf(kArialFont);
  icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_DAZEDUZARO), IMAGE_ICON, 0,
                                        0, LR_DEFAULTSIZE | LR_SHARED));
  CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAINFORM), nullptr, DialogProc,
                     reinterpret_cast<LPARAM>(this));
  FormCreate();
  if (handle_) DragAcceptFiles(handle_, TRUE);
}

TMainForm::~TMainForm() {
  DestroyDriver();
  if (handle_) DestroyWindow(handle_);
  DeleteObject(windowFont_);
  DeleteObject(arialFont_);
}

void TMainForm::RegisterClasses(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  TGauge::Register(instance);
  TALed::Register(instance);
}

HWND TMainForm::ControlHandle(TControl control) const {
  return GetDlgItem(handle_, kControlIds[static_cast<std::size_t>(control)]);
}

INT_PTR CALLBACK TMainForm::DialogProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(handle, DWLP_USER, lParam);
    auto* form = reinterpret_cast<TMainForm*>(lParam);
    form->handle_ = handle;
    form->CreateControls();
    // No focus yet: focusing a hidden window's control would activate it
    // unseen. Show gives the focus once the window is on the screen.
    return FALSE;
  }
  auto* form = reinterpret_cast<TMainForm*>(GetWindowLongPtrW(handle, DWLP_USER));
  return form ? form->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR TMainForm::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_DROPFILES:
      FilesDropped(reinterpret_cast<HDROP>(wParam));
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_BTN_ZAPSATPROGRAM) {
        Btn_ZapsatProgramClick();
      } else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_BTN_PRERUSIT) {
        Btn_PrerusitClick();
      }
      // Enter and Esc (IDOK, IDCANCEL) do not close the window.
      return TRUE;
    case WM_CLOSE:
      // Closed at the loop's next turn: the close's box and the window's end
      // must not run inside the system's close command (Alt+F4), which still
      // works on the window after its WM_CLOSE returns.
      if (!closeQueued_) {
        closeQueued_ = true;
        PostMessageW(handle_, kCloseNow, 0, 0);
      }
      return TRUE;
    case kCloseNow:
      FormClose();
      DestroyWindow(handle_);
      return TRUE;
    case WM_ENDSESSION:
      // A logoff or shutdown ends the program after this: closed as the close
      // box closes it, so the port is saved and a cut write logged.
      if (wParam) {
        FormClose();
        DestroyWindow(handle_);
      }
      return TRUE;
    case WM_DESTROY:
      SetWindowLongPtrW(handle_, DWLP_USER, 0);
      handle_ = nullptr;
      return TRUE;
    default:
      return FALSE;
  }
}

void TMainForm::CreateControls() {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_EXSTYLE));
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  SetWindowPos(handle_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

  Btn_ZapsatProgram = ControlHandle(TControl::Btn_ZapsatProgram);
  StatusBar = ControlHandle(TControl::StatusBar);
  Lbl_VyrobniCislo = ControlHandle(TControl::Lbl_VyrobniCislo);
  Lbl_DatumVyroby = ControlHandle(TControl::Lbl_DatumVyroby);
  Btn_Prerusit = ControlHandle(TControl::Btn_Prerusit);
  Cmb_ComPort = ControlHandle(TControl::Cmb_ComPort);
  Label1 = ControlHandle(TControl::Label1);
  Gau_Prubeh = TGauge(ControlHandle(TControl::Gau_Prubeh));
  hhALed1 = TALed(ControlHandle(TControl::hhALed1));

  for (const TControlDescription& row : kControls) {
    HWND control = ControlHandle(row.Control);
    HFONT font = row.Font == &kArialFont ? arialFont_ : windowFont_;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    int height = row.Bounds.Height;
    if (row.Control == TControl::Cmb_ComPort) height += kPortItemCount * kPortItemHeight + 2;
    SetWindowPos(control, nullptr, row.Bounds.Left, row.Bounds.Top, row.Bounds.Width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetText(control, row.Text);
  }

  for (int n = 1; n <= kPortItemCount; ++n)
    SendMessageW(Cmb_ComPort, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(win32::Widen(PortItemText(n)).c_str()));
  SendMessageW(Cmb_ComPort, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
               Describe(TControl::Cmb_ComPort).Bounds.Height - kComboEdges);

  int edges[kStatusPanelCount];
  for (int i = 0; i < kStatusPanelCount; ++i) {
    const TBounds panel = StatusPanelBounds(i);
    edges[i] = i + 1 < kStatusPanelCount ? panel.Left + panel.Width : -1;
  }
  SendMessageW(StatusBar, SB_SETPARTS, kStatusPanelCount, reinterpret_cast<LPARAM>(edges));

  hhALed1.SetBlink(true);
  hhALed1.SetBlinkInterval(kLedBlinkMs);
  hhALed1.SetValue(false);
  hhALed1.SetOnTimer([this] { hhALed1Timer(); });
}

void TMainForm::Show(int showCommand) {
  const bool first = !shown_;
  shown_ = true;
  if (first) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(handle_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT r;
    GetWindowRect(handle_, &r);
    const RECT& work = monitor.rcWork;
    SetWindowPos(handle_, nullptr, (work.left + work.right - (r.right - r.left)) / 2,
                 (work.top + work.bottom - (r.bottom - r.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(handle_, showCommand);
  // The one window of the program comes up active, ready for Alt+P.
  SetForegroundWindow(handle_);
  if (first) SetFocus(Btn_ZapsatProgram);
}

bool TMainForm::PreTranslate(MSG& message) {
  return handle_ && IsDialogMessageW(handle_, &message);
}

void TMainForm::FormCreate() {
  SetText(handle_, Caption());
  SetText(Lbl_VyrobniCislo, "");
  SetText(Lbl_DatumVyroby, "");
  CreateDriver();
}

void TMainForm::hhALed1Timer() {
  hhALed1.SetValue(false);
  EnableWindow(hhALed1.Handle(), FALSE);
}

int TMainForm::PortIndex() const {
  // CB_ERR (-1) with nothing selected.
  return static_cast<int>(SendMessageW(Cmb_ComPort, CB_GETCURSEL, 0, 0));
}

void TMainForm::SetPortIndex(int index) {
  SendMessageW(Cmb_ComPort, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void TMainForm::DisableButtons() {
  EnableWindow(Btn_ZapsatProgram, FALSE);
  EnableWindow(Btn_Prerusit, FALSE);
}

void TMainForm::ShowBox(const TBox& box) {
  ShowMessageBox(handle_, box);
}

void TMainForm::RunStateChanged(bool running) {
  HWND enabled = running ? Btn_Prerusit : Btn_ZapsatProgram;
  HWND disabled = running ? Btn_ZapsatProgram : Btn_Prerusit;
  EnableWindow(enabled, TRUE);
  // A disabled control keeps the keyboard focus and takes no key: it moves on.
  if (GetFocus() == disabled)
    SendMessageW(handle_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(enabled), TRUE);
  EnableWindow(disabled, FALSE);
}

void TMainForm::GaugeStarted(int maximum, int) {
  Gau_Prubeh.SetMaxValue(maximum);
  Gau_Prubeh.SetProgress(0);
  ShowWindow(Gau_Prubeh.Handle(), SW_SHOWNA);
}

void TMainForm::GaugeProgress(int progress) {
  Gau_Prubeh.SetProgress(progress);
}

void TMainForm::GaugeHidden() {
  ShowWindow(Gau_Prubeh.Handle(), SW_HIDE);
}

void TMainForm::StatusText(int panel, const std::string& text) {
  if (panel < 0 || panel >= kStatusPanelCount) return;
  // As plain text: a tab in a controller's text must not align the panel.
  SendMessageW(StatusBar, SB_SETTEXTW, static_cast<WPARAM>(panel) | SBT_NOTABPARSING,
               reinterpret_cast<LPARAM>(win32::Widen(text).c_str()));
}

void TMainForm::SubpageConfirmed(int, int, int) {
  // Already lit: the running blink ends the flash, a second one is not started.
  EnableWindow(hhALed1.Handle(), TRUE);
  hhALed1.SetValue(true);
}

// A file dropped from Explorer is the image of the next write, as the one
// given on the command line is; of several, the first.
void TMainForm::FilesDropped(HDROP drop) {
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  if (length > 0) {
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop, 0, path.data(), length + 1));
    // The program's paths are kept with '/', as its program folder is.
    std::replace(path.begin(), path.end(), L'\\', L'/');
    if (!path.empty()) Driver()->SetImagePath(win32::Narrow(path));
  }
  DragFinish(drop);
}
