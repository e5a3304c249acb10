// The window program on Windows: one window, run until it closes.
// Usage: dazeduzaro [IMAGE]   (the image to write instead of the default one)
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>

#include "funkce/ProgramFiles.h"
#include "funkce/SystemText_win32.h"
#include "main/WindowDescription.h"
#include "main/win32/MainForm.h"
#include "platform/EventLoop.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring image;
  if (argv && argc == 2) {
    // Resolved now: the working directory plays no part once the window runs.
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(argv[1], MAX_PATH * 4, full, nullptr);
    if (length > 0 && length < MAX_PATH * 4) image.assign(full, length);
    // The program's paths are kept with '/', as its program folder is.
    std::replace(image.begin(), image.end(), L'\\', L'/');
  }
  if (argv) LocalFree(argv);
  if (argc > 2) {
    MessageBoxW(nullptr, L"Usage: dazeduzaro [IMAGE] (one image at most)",
                win32::Widen(kApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
    return 2;
  }

  // The event loop's owner, first: the driver's port and timers wake this thread's loop.
  int noArguments = 0;
  TApplication application(noArguments, nullptr);
  TMainForm::RegisterClasses(instance);
  TProgramFiles files = ResolveProgramFiles(ExecutableFolder(), CurrentUserEnvironment());
  if (!image.empty()) files.ImageFile = win32::Narrow(image);
  TMainForm mainForm(instance, files);
  if (!mainForm.Open()) {
    MessageBoxW(nullptr, L"The window could not be created.",
                win32::Widen(kApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
    return 1;
  }
  mainForm.Show(showCommand);
  MSG message;
  while (mainForm.Open() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (mainForm.PreTranslate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
