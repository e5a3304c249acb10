#pragma once
// Texts of log lines, apart from the clock and the file so they can be tested
// and shown elsewhere too.
#include <ctime>
#include <string>

// The user's short date, a blank and the long time (LC_TIME, else "C");
// at exactly 00:00:00 the date alone.
std::string FormatLogStamp(const std::tm& local);

// The line of an echo that differed from the subpage sent, e.g.
// "Chyba zápisu (stránka/podstránka):0003/7".
std::string EchoMismatchText(int page, int subpage);
// "0003/7": the page and subpage numbers as that line shows them.
std::string SubpageNumberText(int page, int subpage);
