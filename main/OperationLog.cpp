// The log file: one line per event of a write, in Windows-1250 with CR LF.
#include "main/OperationLog.h"

#include <locale.h>
#include <clocale>
#include <cstdio>

#include "main/WriteEngine.h"
#include "platform/Cp1250.h"

namespace {

std::string Format(const char* format, const std::tm& local, locale_t locale) {
  // strftime_l returns 0 when the result does not fit in these 128 bytes and then leaves the
  // buffer undefined, so the string is built from the returned length and comes out empty.
  char text[128];
  const std::size_t length = strftime_l(text, sizeof text, format, &local, locale);
  return std::string(text, length);
}

}  // namespace

std::string FormatLogStamp(const std::tm& local) {
  // An empty name takes the locale from the environment. That fails when the environment names a
  // locale that is not installed, and "C" exists on every system.
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  }
  std::string stamp = Format("%x", local, locale);
  if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
    stamp += " " + Format("%X", local, locale);
  }
  freelocale(locale);
  return stamp;
}

std::string SubpageNumberText(int page, int subpage) {
  char numbers[32];
  // The precision is a minimum digit count: page 12345 is written in full.
  std::snprintf(numbers, sizeof numbers, "%.4d/%.1d", page, subpage);
  return numbers;
}

std::string EchoMismatchText(int page, int subpage) {
  return "Chyba zápisu (stránka/podstránka):" + SubpageNumberText(page, subpage);
}

std::string TWriteEngine::LogStamp() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatLogStamp(local);
}

bool TWriteEngine::AppendLogLine(const std::string& message) {
  // Converted before the size check, because the limit counts the bytes that reach the file: "á"
  // is two bytes in UTF-8 but one in Windows-1250.
  const std::string line = Utf8ToCp1250(LogStamp() + " " + message + "\r\n");
  // The length is handed on in 16 bits. A line of 65537 bytes would be cast to 1, so a line that
  // long is refused whole.
  if (line.size() > 0xFFFF) return false;
  return AppendToFile(programFolder_ + kLogFileName,
                      reinterpret_cast<const std::uint8_t*>(line.data()),
                      static_cast<std::uint16_t>(line.size()), false);
}
