/*
 * Readies the standard streams for output and takes the terminal's width from standard error's
 * descriptor.
 */
#include "platform/Console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/StandardFds.h"

void PrepareConsole() {
  OpenClosedStandardFds();
  ::signal(SIGPIPE, SIG_IGN);
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

int TerminalColumns() {
  winsize size{};
  // A terminal may answer with a width of 0; that falls through to COLUMNS too.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n > 0 && n < 10000) return static_cast<int>(n);
  }
  return 80;
}
