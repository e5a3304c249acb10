/*
 * Turns raw bytes and numbers into text fit for terminals, logs and records, with no state kept
 * between calls. EscapeControlChars walks its input with NextCodePoint, which moves forward even
 * over malformed bytes, so the loop ends. The bar and the plain progress line share the same
 * percent, rate and duration functions, so they agree on the figures.
 */
#include "cli/TextFormat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "link/WriteGeometry.h"

// The caller must pass pos below text.size(), as the first byte is read unchecked. The lead byte
// sets how many bytes follow, and each of them adds six bits: E2 82 AC goes from 2 to 0x82 to
// 0x20AC, the euro sign.
std::int32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos++]);
  if (b0 < 0x80) return b0;
  int extra;
  std::int32_t cp;
  std::int32_t least;
  // C0 and C1 could only start overlong forms, so they fall through to -1, as do stray
  // continuation bytes and F5 upwards.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1, cp = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, cp = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, cp = b0 & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  // Reads ahead on a copy, so a failure leaves pos just past the lead byte: E2 41 gives -1 and
  // then 'A', and the letter is not lost.
  std::size_t p = pos;
  for (int k = 0; k < extra; ++k, ++p) {
    if (p >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[p]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0, below the least value 0x800 for three bytes, and is refused as
  // overlong.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  pos = p;
  return cp;
}

std::string EscapeControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char buf[16];
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const std::int32_t cp = NextCodePoint(text, pos);
    if (cp < 0) {
      // One replacement for each failed step: a text ending in E2 82 gives two, as the second byte
      // fails on its own.
      out += "\xEF\xBF\xBD";
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp >= 0x80 && cp <= 0x9F) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp == '\\' && pos < text.size() && (text[pos] == 'x' || text[pos] == 'u')) {
      out += "\\\\";
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string FormatRate(double bytesPerSecond) {
  char buf[32];
  // The limits sit where rounding would add a digit: 999.5 prints as "1.0 kB/s", not "1000 B/s",
  // and 999950 as "1.0 MB/s", not "1000.0 kB/s".
  if (bytesPerSecond < 999.5) {
    std::snprintf(buf, sizeof buf, "%.0f B/s", bytesPerSecond);
  } else if (bytesPerSecond < 999.95e3) {
    std::snprintf(buf, sizeof buf, "%.1f kB/s", bytesPerSecond / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB/s", bytesPerSecond / 1e6);
  }
  return buf;
}

std::string FormatDuration(std::optional<std::int64_t> seconds) {
  if (!seconds || *seconds < 0) return "--:--";
  const long long s = *seconds;
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  }
  return buf;
}

int ProgressPercent(int progress, int maximum) {
  if (maximum <= 0) return 0;
  // The wide type keeps p * 100 from overflowing an int. Since the division rounds down, 100
  // appears only when progress has reached the maximum.
  const long long p = std::clamp(progress, 0, maximum);
  return static_cast<int>(p * 100 / maximum);
}

std::string FormatProgressLine(const TProgressFigures& f, int columns) {
  constexpr int kMaxBar = 40;
  constexpr int kMinBar = 10;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%3d%%", ProgressPercent(f.Progress, f.Maximum));
  const std::string head = buf;
  std::snprintf(buf, sizeof buf, " pages %d/%d", f.PagesDone, f.PageCount);
  const std::string pages = buf;
  const std::string figures =
      "  " + FormatRate(f.BytesPerSecond) + "  " + FormatDuration(f.SecondsLeft) + " left";

  const int room = std::max(columns - 1, 0);
  // Head, " [", the bar, "]" and the tail.
  const auto barRoom = [&](const std::string& tail) {
    return room - static_cast<int>(head.size() + 3 + tail.size());
  };
  std::string tail = pages + figures;
  // With " 42%", " pages 3/9" and 21 characters of rate and time, 80 columns leave 41 for the bar,
  // capped at 40. At 45 columns only 6 are left, so rate and time go and the bar gets 27.
  if (barRoom(tail) < kMinBar) tail = pages;
  const int width = std::min(kMaxBar, barRoom(tail));

  std::string line = head;
  if (width >= kMinBar) {
    const int filled = ProgressPercent(f.Progress, f.Maximum) * width / 100;
    line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(width - filled), ' ') + "]";
  }
  line += tail;
  // Last resort when even the head and pages are too long; a width of one column or less gives an
  // empty line.
  if (line.size() > static_cast<std::size_t>(room)) line.resize(static_cast<std::size_t>(room));
  return line;
}

std::string FormatPlainProgress(const TProgressFigures& f) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "progress %d%%: pages %d/%d, %s, %s left",
                ProgressPercent(f.Progress, f.Maximum), f.PagesDone, f.PageCount,
                FormatRate(f.BytesPerSecond).c_str(), FormatDuration(f.SecondsLeft).c_str());
  return buf;
}

std::string FormatIsoTimestamp(std::int64_t unixMilliseconds) {
  // Rounds down for times before 1970 too, so the milliseconds stay within 0..999: -1 becomes
  // second -1 and 999 ms, shown as 23:59:59.999.
  const std::int64_t seconds =
      unixMilliseconds >= 0 ? unixMilliseconds / 1000 : (unixMilliseconds - 999) / 1000;
  const auto millis = static_cast<int>(unixMilliseconds - seconds * 1000);
  // The calendar of the C++ library: the same on every system, no gmtime_r.
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), millis);
  return buf;
}

std::string TrimPadding(std::string_view text) {
  const auto padding = [](char c) { return c == ' ' || c == '\0' || c == '\t'; };
  while (!text.empty() && padding(text.front())) text.remove_prefix(1);
  while (!text.empty() && padding(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::int64_t BytesConfirmed(int page, int subpage) {
  const std::int64_t whole = static_cast<std::int64_t>(page) * geometry::kPageSize;
  // The last subpage counts as the rest of the page, not as another kSubpageSize; subpage 3 of
  // page 2 gives two pages and four subpages.
  if (subpage >= geometry::kSubpagesPerPage - 1) return whole + geometry::kPageSize;
  return whole + static_cast<std::int64_t>(subpage + 1) * geometry::kSubpageSize;
}

std::string SystemErrorText(int error) {
  // Not the system category: on Windows that reads the number as a Windows error.
  return std::generic_category().message(error);
}
