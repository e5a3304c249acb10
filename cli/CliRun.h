#pragma once
// The write, the one thing the command line does on the event loop; it needs
// a TApplication.
#include <string>

#include "cli/CliOptions.h"
#include "funkce/ProgramFiles.h"

// Writes the image as the options say and returns the exit code.
int RunWrite(const TCliOptions& options, const TProgramFiles& files);
