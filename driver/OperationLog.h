#pragma once
// The operation log file: one line per event of a write, "<stamp> <text>",
// in Windows-1250 with CR LF.
#include <string>

#include "platform/LogStamp.h"

// Appends one whole line to the log file; on failure returns false and sets
// `reason` to the file and the system's words ("/p/DazeDuzaro.log: No space left on device").
bool AppendLogLine(const std::string& logFile, const std::string& text, std::string& reason);
