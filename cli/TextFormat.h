#pragma once
// Pure text helpers of the command line: UTF-8 walking, escaping of
// controller-supplied text, and the lines of the progress bar.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Decodes the code point at text[pos] and moves pos past it. Returns -1 for a
// malformed sequence (overlong, surrogate, beyond U+10FFFF, cut short), after
// moving pos past its first byte only.
std::int32_t NextCodePoint(std::string_view text, std::size_t& pos);

// Text fit for a terminal line: C0 and C1 control characters and DEL become
// \xNN (\u00NN for C1), a backslash before 'x' or 'u' doubles (so text cannot
// pass for an escape; a Windows path keeps its single ones), malformed UTF-8
// becomes U+FFFD.
std::string EscapeControlChars(std::string_view text);

// The C library's words for an error number (errno), on every system.
std::string SystemErrorText(int error);

// "512 B/s", "1.4 kB/s", "2.3 MB/s" (1 kB = 1000 B).
std::string FormatRate(double bytesPerSecond);
// "0:07", "12:34", "1:02:03"; "--:--" when unknown.
std::string FormatDuration(std::optional<std::int64_t> seconds);

struct TProgressFigures {
  int Progress = 0;  // gauge steps done
  int Maximum = 0;   // gauge maximum
  int PagesDone = 0;
  int PageCount = 0;
  double BytesPerSecond = 0;
  std::optional<std::int64_t> SecondsLeft;
};

// Whole percent, rounded down, 0..100; 0 for a zero maximum.
int ProgressPercent(int progress, int maximum);

// One line of the progress bar, without line end, fitted into a terminal of
// that many columns (the last one stays free, so the line never wraps), e.g.
// " 42% [##########              ] pages 3/9  1.2 kB/s  0:35 left". Narrow
// terminals lose the rate and time first, then the bar.
std::string FormatProgressLine(const TProgressFigures& f, int columns);

// The progress line for a log or a pipe, e.g.
// "progress 40%: pages 3/9, 1.2 kB/s, 0:35 left".
std::string FormatPlainProgress(const TProgressFigures& f);

// "2026-12-15T09:53:05.123Z" for milliseconds since 1970 (UTC).
std::string FormatIsoTimestamp(std::int64_t unixMilliseconds);

// The text without the blanks and NULs a controller pads its fields with.
std::string TrimPadding(std::string_view text);

// Image bytes carried up to and including the confirmed subpage (page and
// subpage from 0): nine subpages of 26 page bytes, the tenth closes the page.
std::int64_t BytesConfirmed(int page, int subpage);
