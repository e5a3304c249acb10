#pragma once
// The command line's port tools: the list of serial ports with the Com
// numbers that map to them, and writing a mapping into the settings file.
// Neither opens a port.
#include <ostream>
#include <string>

#include "platform/PortNaming.h"

// Exit code of --map-port when the settings file cannot be written.
inline constexpr int kExitSettingsNotWritten = 1;

// Lists the serial ports under the roots, each with its by-id link, driver,
// USB identity and the Com numbers the settings file maps to it, followed by
// the file's mappings to devices not in that list. One JSON object a line
// with json. A settings file that cannot be used is reported on err.
void ListPorts(const std::string& settingsFile, const TSystemRoots& roots, bool json,
               std::ostream& out, std::ostream& err);

// Writes Com<number>=device into section ComPort of the settings file, every
// other line kept as it is. A device missing now is written with a warning;
// a path that is no character device is refused. Returns the exit code.
int MapPort(const std::string& settingsFile, int number, const std::string& device,
            std::ostream& out, std::ostream& err);
