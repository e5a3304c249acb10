// The window's controls are registered once, and the event loop's owner made
// first, as the program does.
#include <gtest/gtest.h>
#include <windows.h>

#include "main/win32/MainForm.h"
#include "platform/EventLoop.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  TApplication application(argc, argv);
  TMainForm::RegisterClasses(GetModuleHandleW(nullptr));
  return RUN_ALL_TESTS();
}
