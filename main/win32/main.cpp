// The window program on Windows: one window, run until it closes.
// Usage: dazeduzaro [IMAGE]   (the image to write instead of the default one)
//        dazeduzaro --help | --version
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>

#include "funkce/ProgramFiles.h"
#include "funkce/SystemText_win32.h"
#include "main/WindowDescription.h"
#include "main/win32/MainForm.h"
#include "platform/EventLoop.h"

namespace {

constexpr const char* kHelp =
    "Usage: dazeduzaro [IMAGE]\n"
    "Writes the firmware image into the DORU controller over a serial port.\n"
    "\n"
    "  IMAGE              the image to write (default: Doru.enc in the folder of the\n"
    "                     settings)\n"
    "  -h, --help         print this help\n"
    "  -v, -V, --version  print the version\n";

// To the standard output the program was given (a pipe, a file), else to the
// console it was started from; started from Explorer it has neither, and a
// box says it.
void Answer(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE &&
      WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      const std::wstring wide = win32::Widen(text);
      WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      CloseHandle(console);
      return;
    }
  }
  MessageBoxW(nullptr, win32::Widen(text).c_str(), win32::Widen(kApplicationTitle).c_str(),
              MB_OK | MB_ICONINFORMATION);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring image;
  // The options answer and end; a word like them is no image's name.
  const std::wstring first = argv && argc == 2 ? argv[1] : L"";
  if (first == L"--version" || first == L"-v" || first == L"-V") {
    LocalFree(argv);
    Answer(std::string(kApplicationTitle) + " " + TWriteDriver::kVersion + "\n");
    return 0;
  }
  if (first == L"--help" || first == L"-h") {
    LocalFree(argv);
    Answer(kHelp);
    return 0;
  }
  if (first.starts_with(L"--")) {
    LocalFree(argv);
    MessageBoxW(nullptr, (L"Unknown option: " + first + L"\n\n" + win32::Widen(kHelp)).c_str(),
                win32::Widen(kApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
    return 2;
  }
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
