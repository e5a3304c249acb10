#include "driver/OperationLog.h"

#include <locale.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>

#include "funkce/funkce.h"
#include "platform/Cp1250.h"

namespace {

std::string Format(const char* format, const std::tm& local, locale_t locale) {
  char text[128];
  const std::size_t length = strftime_l(text, sizeof text, format, &local, locale);
  return std::string(text, length);
}

}  // namespace

std::string FormatLogStamp(const std::tm& local) {
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  }
  std::string stamp = Format("%x", local, locale);
  if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
    // In two steps: GCC 12 at -O3 sees a false overlap in " " + text.
    stamp += ' ';
    stamp += Format("%X", local, locale);
  }
  freelocale(locale);
  return stamp;
}

std::string LogStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatLogStamp(local);
}

bool AppendLogLine(const std::string& logFile, const std::string& text, std::string& reason) {
  std::string line;
  try {
    line = Utf8ToCp1250(LogStamp() + " " + text + "\r\n");
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
  if (line.size() > 0xFFFF) {
    reason = "the line is too long";
    return false;
  }
  int error = 0;
  if (AppendToFile(logFile, reinterpret_cast<const std::uint8_t*>(line.data()),
                   static_cast<std::uint16_t>(line.size()), false, &error)) {
    return true;
  }
  // "Resource temporarily unavailable" would not tell the operator what to do.
  const char* why = error == EWOULDBLOCK ? "another program keeps the file locked"
                    : error != 0         ? std::strerror(error)
                                         : "the file cannot be written";
  reason = logFile + ": " + why;
  return false;
}
