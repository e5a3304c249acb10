// The command line's console on Windows: its code page is the user's again
// once the program has ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// A batch file's Czech texts after the program are shown in the console's own
// code page, not in the UTF-8 the program wrote in.
TEST(Console, HasItsCodePageBackAfterTheCommandLine) {
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  // Wine without a console host (output to a file, no terminal) gives the
  // new console no code page to set.
  if (!SetConsoleOutputCP(852))
    GTEST_SKIP() << "this console takes no code page: " << GetLastError();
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
