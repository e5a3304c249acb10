#pragma once
// The Win32 window's tests: a window on its own program folder in a temp
// folder, the message loop run until something holds, and a stand-in operator
// who reads and closes every message box.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "funkce/ProgramFiles.h"
#include "funkce/SystemText_win32.h"
#include "main/win32/MainForm.h"

// Runs the message loop (with the window's keyboard handling) until done()
// holds or the time is up; true when it held.
inline bool PumpUntil(const std::function<bool()>& done, int milliseconds,
                      TMainForm* form = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (form && form->PreTranslate(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

inline void Pump(int milliseconds, TMainForm* form = nullptr) {
  PumpUntil([] { return false; }, milliseconds, form);
}

// A message box of this thread on the screen: owned by the window it belongs
// to, which itself is not.
inline bool IsOpenBox(HWND window) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  return std::wstring(className) == L"#32770" && GetWindow(window, GW_OWNER) &&
         IsWindowVisible(window);
}

inline std::string TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return win32::Narrow(text);
}

struct TSeenBox {
  std::string Title;
  std::string Text;  // the texts of the box's labels, one a line
  bool Centred;      // in the middle of the work area, to a pixel or two
};

// Polls for a message box of this thread, notes what it says and presses OK.
// The polling timer runs inside the box's own message loop.
class TBoxCloser {
 public:
  TBoxCloser() {
    active_ = this;
    timer_ = SetTimer(nullptr, 0, 10, &TBoxCloser::Tick);
  }
  ~TBoxCloser() {
    KillTimer(nullptr, timer_);
    active_ = nullptr;
  }
  TBoxCloser(const TBoxCloser&) = delete;
  TBoxCloser& operator=(const TBoxCloser&) = delete;

  std::vector<TSeenBox> Seen;
  // Runs while a box is still open, before it is closed.
  std::function<void()> BeforeClosing;

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (active_) EnumThreadWindows(GetCurrentThreadId(), &TBoxCloser::Visit, 0);
  }
  static BOOL CALLBACK Visit(HWND window, LPARAM) {
    if (!IsOpenBox(window)) return TRUE;
    TSeenBox box{TextOf(window), "", false};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM seen) -> BOOL {
          wchar_t childClass[16] = {};
          GetClassNameW(child, childClass, 16);
          const std::string text = TextOf(child);
          if (std::wstring(childClass) == L"Static" && !text.empty()) {
            auto& into = reinterpret_cast<TSeenBox*>(seen)->Text;
            into += (into.empty() ? "" : "\n") + text;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&box));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT r;
    GetWindowRect(window, &r);
    const RECT& work = monitor.rcWork;
    box.Centred = std::abs((r.left + r.right) - (work.left + work.right)) <= 4 &&
                  std::abs((r.top + r.bottom) - (work.top + work.bottom)) <= 4;
    if (active_->BeforeClosing) active_->BeforeClosing();
    active_->Seen.push_back(box);
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return FALSE;
  }

  static inline TBoxCloser* active_ = nullptr;
  UINT_PTR timer_ = 0;
};

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // A folder named as a Czech user's are, with diacritics and a blank: the
    // program's files must work there as anywhere.
    folder_ = std::filesystem::temp_directory_path() /
              (L"dz-window Jiří Novák-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++serial));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    form_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The folder with '/' and ending with it, as the program folder is handed on.
  std::string Folder() const { return win32::Narrow(folder_.generic_wstring()) + "/"; }
  std::filesystem::path Path(const char* name) const { return folder_ / name; }
  void WriteFile(const char* name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string ReadFile(const char* name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool Exists(const char* name) const { return std::filesystem::exists(Path(name)); }

  TMainForm& OpenForm() {
    form_ = std::make_unique<TMainForm>(GetModuleHandleW(nullptr), ProgramFilesIn(Folder()));
    return *form_;
  }
  TMainForm& OpenShownForm() {
    TMainForm& form = OpenForm();
    form.Show(SW_SHOWNORMAL);
    SetForegroundWindow(form.Handle());
    Pump(50, &form);
    return form;
  }
  // Closes as the close box does; true when the window is gone.
  bool Close(TMainForm& form) {
    SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    return PumpUntil([&] { return !form.Open(); }, 5000, &form);
  }

  std::filesystem::path folder_;
  std::unique_ptr<TMainForm> form_;
};
