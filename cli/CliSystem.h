#pragma once
// What the command line says and takes differently on each system
// (CliSystem_posix.cpp, CliSystem_win32.cpp): the help's lines on ports and
// exit codes, and the device a --map-port may name.
#include <string>

// The help's lines for --port, --list-ports and --map-port.
const char* PortHelpText();
const char* PortListHelpText();
// The exit code of a broken installation's line (none where it cannot
// happen), and what cancels a run, for the exit codes at the help's end.
const char* BrokenInstallHelpText();
const char* CancelHelpText();

// The device of "--map-port N=DEVICE" as the settings file keeps it; empty,
// with why, when it cannot be a mapping's.
std::string MappedDevice(const std::string& given, std::string& why);

enum class TDevicePresence { Present, Missing, NotSerial };
// Whether a mapping's device is there now; why says so for Missing.
TDevicePresence MappedDevicePresence(const std::string& device, std::string& why);
