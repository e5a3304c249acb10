// The command line's console on Windows: a Ctrl-Break in the program's first
// moments, before any watcher, is kept by the catcher for the first watcher;
// the console's code page is the user's again once the program has ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/SignalWatcher.h"
#include "tests/support/RunUntil.h"

namespace {

TEST(StopCatcher, KeepsAConsoleEventUntilTheFirstWatcher) {
  // A console of the test's own, which the event goes to.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  std::vector<int> got;
  {
    const TStopCatcher catcher;
    EXPECT_FALSE(TStopCatcher::Caught());
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) << GetLastError();
    // The system runs the handler on a thread of its own; without the catcher
    // the default would end this program.
    for (int i = 0; i < 500 && !TStopCatcher::Caught(); ++i) Sleep(10);
    EXPECT_TRUE(TStopCatcher::Caught());
    TSignalWatcher watcher([&got](int event) { got.push_back(event); });
    EXPECT_TRUE(RunUntil([&] { return !got.empty(); }, 5000));
  }
  EXPECT_EQ(got, std::vector<int>{CTRL_BREAK_EVENT});
  FreeConsole();
}

// A batch file's Czech texts after the program are shown in the console's own
// code page, not in the UTF-8 the program wrote in.
TEST(Console, HasItsCodePageBackAfterTheCommandLine) {
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  ASSERT_TRUE(SetConsoleOutputCP(852)) << GetLastError();
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = self;
  command.resize(command.rfind(L'\\'));
  command = L"\"" + command + L"\\..\\bin\\dazeduzaro-cli.exe\" --version";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process))
      << GetLastError();
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetConsoleOutputCP(), 852u);
  FreeConsole();
}

}  // namespace
