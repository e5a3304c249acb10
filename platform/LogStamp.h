#pragma once
// The log line's time stamp in the user's regional settings: the short date,
// a blank and the long time; at exactly 00:00:00 the date alone. Linux takes LC_TIME (else "C"),
// Windows the user's locale.
#include <ctime>
#include <string>

std::string FormatLogStamp(const std::tm& local);
// The stamp of the current local time.
std::string LogStamp();
