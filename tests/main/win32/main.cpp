// The window's controls are registered once, as the program does.
#include <gtest/gtest.h>
#include <windows.h>

#include "main/win32/MainForm.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  TMainForm::RegisterClasses(GetModuleHandleW(nullptr));
  return RUN_ALL_TESTS();
}
