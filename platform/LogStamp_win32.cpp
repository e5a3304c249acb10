/*
 * Turns the broken-down time into a SYSTEMTIME and has Windows write date and time in the user's
 * format, converted to narrow text.
 */
#include "platform/LogStamp.h"

#include <windows.h>

#include "funkce/SystemText_win32.h"

std::string FormatLogStamp(const std::tm& local) {
  SYSTEMTIME time{};
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  time.wYear = static_cast<WORD>(local.tm_year + 1900);
  time.wMonth = static_cast<WORD>(local.tm_mon + 1);
  time.wDay = static_cast<WORD>(local.tm_mday);
  time.wHour = static_cast<WORD>(local.tm_hour);
  time.wMinute = static_cast<WORD>(local.tm_min);
  time.wSecond = static_cast<WORD>(local.tm_sec);
  wchar_t text[128] = {};
  std::string stamp;
  if (GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, 128,
                      nullptr) > 0) {
    stamp = win32::Narrow(text);
  }
  if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
    // The blank is added only after the time was formatted, so a failure leaves the date without a
    // trailing blank.
    if (GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, text, 128) > 0) {
      stamp += ' ';
      stamp += win32::Narrow(text);
    }
  }
  return stamp;
}

std::string LogStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return FormatLogStamp(local);
}
