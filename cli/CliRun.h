#pragma once
// The write, the one thing the command line does on the event loop; it needs
// a QCoreApplication.
#include <string>

#include "cli/CliOptions.h"

// Writes the image as the options say and returns the exit code.
// programFolder ends with the path separator.
int RunWrite(const TCliOptions& options, const std::string& programFolder);
