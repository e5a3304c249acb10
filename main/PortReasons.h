#pragma once
// The window's Czech words for why the serial port went away mid-write; the
// system's own (English) words stay with the command line and the log.
#include <string>

// err: the system's error number behind the loss, 0 for a hang-up.
std::string LostPortReason(int err);
