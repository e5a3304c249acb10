#pragma once
// The two things the command line does on the event loop: one write, and the
// list of serial devices. Both need a QCoreApplication.
#include <ostream>
#include <string>

#include "cli/CliOptions.h"

// Writes the image as the options say and returns the exit code.
// programFolder ends with the path separator.
int RunWrite(const TCliOptions& options, const std::string& programFolder);

// Lists the serial devices with the Com numbers that map to them, and the
// settings file's mappings to devices outside those folders.
void ListPorts(const std::string& programFolder, std::ostream& out);
