/*
 * Pins down the exact text the program prints and records: escaped strings, JSON lines, rates,
 * durations, progress lines and timestamps. Most checks are tables of an input and its expected
 * text, so a changed format shows up as one named row. The progress tests share one set of
 * half-way figures and vary the terminal's width or single fields. The formatters are called
 * directly with values, so no test depends on a clock or a real terminal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "cli/JsonLine.h"
#include "cli/TextFormat.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

// One input with both expected forms, because the two escapers differ: U+009B is escaped for the
// terminal but passes through in JSON, while U+2028 is escaped only in JSON.
struct TEscapeRow {
  const char* Name;
  std::string Input;
  std::string Terminal;  // EscapeControlChars
  std::string Json;      // JsonString
};

class Escaping : public ::testing::TestWithParam<TEscapeRow> {};

TEST_P(Escaping, ForTerminal) {
  EXPECT_EQ(EscapeControlChars(GetParam().Input), GetParam().Terminal);
}
TEST_P(Escaping, ForJson) {
  EXPECT_EQ(JsonString(GetParam().Input), GetParam().Json);
}

// Broken UTF-8 gives one replacement character per bad byte, so the overlong pair gives two and
// the surrogate three. The NUL row passes its length, 6, since the literal would otherwise end at
// the NUL. Some literals are split because a hex escape swallows every hex digit after it: \x9B
// followed by b would read as one number.
INSTANTIATE_TEST_SUITE_P(
    Text, Escaping,
    ::testing::Values(
        TEscapeRow{"Plain", "SIM00001", "SIM00001", "\"SIM00001\""},
        TEscapeRow{"Empty", "", "", "\"\""},
        TEscapeRow{"Czech", "Žluťoučký kůň", "Žluťoučký kůň", "\"Žluťoučký kůň\""},
        // A backslash stays single unless it would read as an escape's start:
        // a Windows path prints as it is typed.
        TEscapeRow{"QuoteAndBackslash", "a\"b\\c", "a\"b\\c", "\"a\\\"b\\\\c\""},
        TEscapeRow{"WindowsDevice", "\\\\.\\COM7", "\\\\.\\COM7", "\"\\\\\\\\.\\\\COM7\""},
        TEscapeRow{"BackslashBeforeEscapeLetters", "\\x07 \\u009B", "\\\\x07 \\\\u009B",
                   "\"\\\\x07 \\\\u009B\""},
        TEscapeRow{"NamedControls", "a\nb\rc\td\b\f", "a\\x0Ab\\x0Dc\\x09d\\x08\\x0C",
                   "\"a\\nb\\rc\\td\\b\\f\""},
        TEscapeRow{"NulAndEscape", std::string("x\0\x1b[2J", 6), "x\\x00\\x1B[2J",
                   "\"x\\u0000\\u001b[2J\""},
        TEscapeRow{"Delete", "a\x7f", "a\\x7F", "\"a\\u007f\""},
        TEscapeRow{"C1Control",
                   "a\xC2\x9B"
                   "b",
                   "a\\u009Bb",
                   "\"a\xC2\x9B"
                   "b\""},
        // Separators that some readers split lines on.
        TEscapeRow{"LineSeparators",
                   "a\xE2\x80\xA8"
                   "b\xE2\x80\xA9"
                   "c\xC2\x85"
                   "d",
                   "a\xE2\x80\xA8"
                   "b\xE2\x80\xA9"
                   "c\\u0085d",
                   "\"a\\u2028b\\u2029c\\u0085d\""},
        TEscapeRow{"LoneContinuationByte", "a\x80z", "a\xEF\xBF\xBDz", "\"a\\ufffdz\""},
        TEscapeRow{"CutSequence", "ok\xC5", "ok\xEF\xBF\xBD", "\"ok\\ufffd\""},
        TEscapeRow{"OverlongSlash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\"\\ufffd\\ufffd\""},
        TEscapeRow{"Surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "\"\\ufffd\\ufffd\\ufffd\""},
        TEscapeRow{"FourByte", "\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5", "\"\xF0\x9F\x94\xA5\""}),
    [](const auto& p) { return std::string(p.param.Name); });

// The C library's words for its error numbers, on every system (Windows's own
// error table gives other words for the same numbers).
TEST(SystemErrorText, IsTheCLibrarysForItsErrorNumbers) {
  for (const int error : {ENOENT, EACCES, EISDIR, ENOSPC}) {
    EXPECT_EQ(SystemErrorText(error), std::strerror(error)) << error;
  }
}

// The event name given to the constructor comes first and the chained calls follow in call order.
// Text() closes the object and adds the newline, so the result is a whole line.
TEST(JsonLine, KeepsFieldOrderAndEndsTheLine) {
  const std::string line =
      TJsonLine("progress").Int("page", 3).Int("subpage", -1).Str("text", "a\"b").Text();
  EXPECT_EQ(line, "{\"event\":\"progress\",\"page\":3,\"subpage\":-1,\"text\":\"a\\\"b\"}\n");
}

struct TRateRow {
  const char* Name;
  double Rate;
  const char* Text;
};
class Rate : public ::testing::TestWithParam<TRateRow> {};
TEST_P(Rate, Formats) {
  EXPECT_EQ(FormatRate(GetParam().Rate), GetParam().Text);
}
// The unit is chosen after rounding: 999.4 stays at 999 B/s, but 999.6 would round to 1000 and so
// moves on to 1.0 kB/s.
INSTANTIATE_TEST_SUITE_P(Text, Rate,
                         ::testing::Values(TRateRow{"Zero", 0, "0 B/s"},
                                           TRateRow{"Bytes", 412.4, "412 B/s"},
                                           TRateRow{"JustBelowKilo", 999.4, "999 B/s"},
                                           TRateRow{"RoundsUpToKilo", 999.6, "1.0 kB/s"},
                                           TRateRow{"Kilo", 1234, "1.2 kB/s"},
                                           TRateRow{"Mega", 2.5e6, "2.5 MB/s"}),
                         [](const auto& p) { return std::string(p.param.Name); });

// An unset and a negative time both print as unknown. The hours part appears only when it is
// needed, and then the minutes are padded: 754 is 12 * 60 + 34, and 3723 is 3600 + 2 * 60 + 3.
TEST(Duration, MinutesThenHours) {
  EXPECT_EQ(FormatDuration(std::nullopt), "--:--");
  EXPECT_EQ(FormatDuration(-1), "--:--");
  EXPECT_EQ(FormatDuration(0), "0:00");
  EXPECT_EQ(FormatDuration(7), "0:07");
  EXPECT_EQ(FormatDuration(754), "12:34");
  EXPECT_EQ(FormatDuration(3599), "59:59");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
}

// Rounding down keeps 100 for a finished run: 1603 of 1604 is 99.9 and prints as 99. A maximum of
// 0 gives 0 rather than a division by zero, and progress past the maximum stops at 100.
TEST(Progress, PercentIsRoundedDownAndBounded) {
  EXPECT_EQ(ProgressPercent(0, 0), 0);
  EXPECT_EQ(ProgressPercent(0, 24), 0);
  EXPECT_EQ(ProgressPercent(23, 24), 95);
  EXPECT_EQ(ProgressPercent(24, 24), 100);
  EXPECT_EQ(ProgressPercent(30, 24), 100);
  EXPECT_EQ(ProgressPercent(1603, 1604), 99);
}

// The shared figures: 12 of 24 gives 50%, 1234 bytes per second 1.2 kB/s, and 35 seconds 0:35.
TProgressFigures HalfOfTwoPages() {
  TProgressFigures f;
  f.Progress = 12;
  f.Maximum = 24;
  f.PagesDone = 1;
  f.PageCount = 2;
  f.BytesPerSecond = 1234;
  f.SecondsLeft = 35;
  return f;
}

TEST(Progress, LineShowsBarPagesRateAndTimeLeft) {
  TProgressFigures f = HalfOfTwoPages();
  f.Progress = 24;
  f.PagesDone = 2;
  f.SecondsLeft = 0;
  EXPECT_EQ(FormatProgressLine(f, 80),
            "100% [########################################] pages 2/2  1.2 kB/s  0:00 left");
  // At the start the percentage is padded to three places, so the bar does not shift as it grows.
  // An unset time prints as dashes, while a rate of 0 is still printed.
  f.Progress = 0;
  f.PagesDone = 0;
  f.BytesPerSecond = 0;
  f.SecondsLeft.reset();
  EXPECT_EQ(FormatProgressLine(f, 80),
            "  0% [                                        ] pages 0/2  0 B/s  --:-- left");
}

struct TWidthRow {
  const char* Name;
  int Columns;
  const char* Line;
};
// Fitting goes in steps. At 60 columns 59 may be used and the other parts take 38, which leaves a
// bar of 21. At 40 that would leave a bar of one, so rate and time are dropped and the bar gets
// 22. At 20 the bar goes too, and at 8 the text is cut to 7.
class ProgressWidth : public ::testing::TestWithParam<TWidthRow> {};
TEST_P(ProgressWidth, FitsTheTerminalLeavingTheLastColumnFree) {
  const std::string line = FormatProgressLine(HalfOfTwoPages(), GetParam().Columns);
  EXPECT_EQ(line, GetParam().Line);
  // The max covers the row of 0 columns, where the empty line must still pass as 0 < 1. Comparing
  // bytes with columns works because the line is plain ASCII.
  EXPECT_LT(line.size(), static_cast<std::size_t>(std::max(GetParam().Columns, 1)));
}
INSTANTIATE_TEST_SUITE_P(
    Text, ProgressWidth,
    ::testing::Values(
        TWidthRow{"WideStopsGrowingTheBar", 200,
                  " 50% [####################                    ] pages 1/2  1.2 kB/s  0:35 left"},
        TWidthRow{"Standard", 80,
                  " 50% [####################                    ] pages 1/2  1.2 kB/s  0:35 left"},
        TWidthRow{"Narrower", 60, " 50% [##########           ] pages 1/2  1.2 kB/s  0:35 left"},
        TWidthRow{"RateAndTimeGoFirst", 40, " 50% [###########           ] pages 1/2"},
        TWidthRow{"ThenTheBar", 20, " 50% pages 1/2"}, TWidthRow{"TinyIsCut", 8, " 50% pa"},
        TWidthRow{"NoWidth", 0, ""}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(Progress, PlainLineForPipes) {
  EXPECT_EQ(FormatPlainProgress(HalfOfTwoPages()), "progress 50%: pages 1/2, 1.2 kB/s, 0:35 left");
}

TEST(Timestamp, IsoWithMillisecondsInUtc) {
  EXPECT_EQ(FormatIsoTimestamp(0), "1970-01-01T00:00:00.000Z");
  // The last three digits are the milliseconds. The next case shows that they are cut, never
  // rounded: 999 stays within second 05.
  EXPECT_EQ(FormatIsoTimestamp(1797328385123), "2026-12-15T09:53:05.123Z");
  EXPECT_EQ(FormatIsoTimestamp(1797328385999), "2026-12-15T09:53:05.999Z");
  // A leap day.
  EXPECT_EQ(FormatIsoTimestamp(1709164800007), "2024-02-29T00:00:00.007Z");
}

TEST(Padding, BlanksAndNulsAroundAreTrimmedInsideKept) {
  EXPECT_EQ(TrimPadding("SIM00001    "), "SIM00001");
  // The length of 14 counts two blanks, ten characters and two NULs; without it the view would end
  // at the first NUL.
  EXPECT_EQ(TrimPadding(std::string_view("  15.12.2026\0\0", 14)), "15.12.2026");
  EXPECT_EQ(TrimPadding("A B"), "A B");
  EXPECT_EQ(TrimPadding("   "), "");
}

// Page and subpage both count from 0, and a subpage carries 26 page bytes: subpage 8 confirms 9 *
// 26 = 234. A full page adds 256, so page 2, subpage 0 gives 538.
TEST(Progress, BytesConfirmedCountsPageBytesOnly) {
  EXPECT_EQ(BytesConfirmed(0, 0), 26);
  EXPECT_EQ(BytesConfirmed(0, 8), 234);
  // The tenth subpage carries the last 22 page bytes and the page's trailer.
  EXPECT_EQ(BytesConfirmed(0, 9), 256);
  EXPECT_EQ(BytesConfirmed(2, 0), 2 * 256 + 26);
  EXPECT_EQ(BytesConfirmed(159, 9), 160 * 256);
}

}  // namespace
