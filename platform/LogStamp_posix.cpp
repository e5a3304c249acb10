/*
 * Formats the stamp with a locale object made for the one call and freed after it, so the
 * process-wide locale is neither relied on nor changed.
 */
#include "platform/LogStamp.h"

#include <locale.h>

#include <clocale>

namespace {

std::string Format(const char* format, const std::tm& local, locale_t locale) {
  char text[128];
  // The length is 0 when the text does not fit, which gives an empty string.
  const std::size_t length = strftime_l(text, sizeof text, format, &local, locale);
  return std::string(text, length);
}

}  // namespace

std::string FormatLogStamp(const std::tm& local) {
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  // The environment may name a locale that is not installed; newlocale then gives null.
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
