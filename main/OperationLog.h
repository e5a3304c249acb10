#pragma once
// The time stamp of a log line, apart from the clock so it can be tested.
#include <ctime>
#include <string>

// The user's short date, a blank and the long time (LC_TIME, else "C");
// at exactly 00:00:00 the date alone.
std::string FormatLogStamp(const std::tm& local);
