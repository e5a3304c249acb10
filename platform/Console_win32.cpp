#include "platform/Console.h"

#include <windows.h>

#include <cstdlib>

namespace {

// The console's own output code page, which outlives the program.
UINT gFoundOutputCodePage = 0;

void RestoreOutputCodePage() {
  SetConsoleOutputCP(gFoundOutputCodePage);
}

}  // namespace

void PrepareConsole() {
  // The texts are UTF-8; the console shows them as such only when told. The
  // console is the user's: a batch file's texts after us need its own page back.
  gFoundOutputCodePage = GetConsoleOutputCP();
  if (gFoundOutputCodePage == 0 || gFoundOutputCodePage == CP_UTF8) return;
  if (SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreOutputCodePage);
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n > 0 && n < 10000) return static_cast<int>(n);
  }
  return 80;
}
