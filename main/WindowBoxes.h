#pragma once
// Which box each of the write driver's reports brings up, in the words of the
// window description. Both windows show exactly these.
#include <optional>
#include <string>

#include "driver/WriteView.h"
#include "engine/WriteEvents.h"
#include "main/WindowDescription.h"

// portErrno: the system's error number behind a port that did not open
// (TCommPortDriver::LastErrno), told in Czech as a lost port's is; 0 when the
// refusal has no number, and its own words are shown.
TBox RefusalBox(const TWriteRefusal& refusal, int portErrno);
// None for an end the operator caused (a cancel): the window says nothing then.
// `reason` and `systemError` as WriteEnded gives them; a lost port is told by
// its system error, in Czech.
std::optional<TBox> EndBox(TWriteEnd end, const std::string& reason, int systemError);
// err: the system's error number behind the loss (errno on Linux, GetLastError
// on Windows), 0 for a hang-up; also why a port did not
// open. Each system has its table
// (LostPortReason_posix.cpp, LostPortReason_win32.cpp).
std::string LostPortReason(int err);
TBox LogWriteFailedBox();
// The settings file could not be written when the window closed.
TBox SettingsErrorBox(const std::string& reason);
