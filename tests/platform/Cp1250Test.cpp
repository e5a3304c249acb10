/*
 * Checks the conversion of text between UTF-8 and code page 1250. Texts that both encodings can
 * hold are converted both ways, a sweep takes single bytes there and back, and text that cannot be
 * encoded is compared one way only. In the last suite the parent prepares the environment and a
 * child process reports through its exit code and stderr whether the converter is there.
 */
#include "platform/Cp1250.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

using namespace std::string_literals;

struct CodeRow {
  const char* name;
  std::string utf8;
  std::string cp1250;
};

class Cp1250Pairs : public ::testing::TestWithParam<CodeRow> {};

TEST_P(Cp1250Pairs, EncodesAndDecodes) {
  EXPECT_EQ(Utf8ToCp1250(GetParam().utf8), GetParam().cp1250);
  EXPECT_EQ(Cp1250ToUtf8(GetParam().cp1250), GetParam().utf8);
}

// The s suffix keeps NulInside at three bytes; a plain literal would end at the NUL. LogLine is
// split after \xE8 because the e that follows is a hex digit and would be read into the escape.
INSTANTIATE_TEST_SUITE_P(Texts, Cp1250Pairs,
                         ::testing::Values(CodeRow{"Empty", "", ""},
                                           CodeRow{"Ascii", "Com 1\r\n", "Com 1\r\n"},
                                           CodeRow{"NulInside", "a\0b"s, "a\0b"s},
                                           CodeRow{"CzechLower", "ěščřžýáíéůú",
                                                   "\xEC\x9A\xE8\xF8\x9E\xFD\xE1\xED\xE9\xF9\xFA"},
                                           CodeRow{"CzechUpper", "ĚŠČŘŽ", "\xCC\x8A\xC8\xD8\x8E"},
                                           CodeRow{"Euro", "€", "\x80"},
                                           CodeRow{"LogLine", "Během zápisu ukončen program",
                                                   "B\xEChem z\xE1pisu ukon\xE8"
                                                   "en program"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Cp1250, RoundTripKeepsCzechText) {
  const std::string text = "Sériový port: ěščřžýáíéůú ĚŠČŘŽ";
  const std::string bytes = Utf8ToCp1250(text);
  // 14 characters up to the space after the colon, 11 lower-case, a space and 5 upper-case make
  // 31; the same text takes 49 bytes in UTF-8.
  EXPECT_EQ(bytes.size(), 31u);  // one byte a character
  EXPECT_EQ(Cp1250ToUtf8(bytes), text);
}

TEST(Cp1250, EveryAssignedByteSurvivesTheRoundTrip) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Cp1250ToUtf8(byte);
    // A byte without a character decodes to U+FFFD, which encodes to a question mark, so it cannot
    // come back as itself.
    if (utf8 == "\uFFFD") continue;
    EXPECT_EQ(Utf8ToCp1250(utf8), byte) << b;
  }
}

TEST(Cp1250, UnassignedBytesDecodeToReplacementCharacter) {
  EXPECT_EQ(Cp1250ToUtf8("\x81\x83\x88\x90\x98"), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
  // The literal is split because b is a hex digit: \x81b would be one escape, too large for a
  // char.
  EXPECT_EQ(Cp1250ToUtf8("a\x81"
                         "b\x98"),
            "a\uFFFDb\uFFFD");
}

struct EncodeRow {
  const char* name;
  std::string utf8;
  std::string cp1250;
};

class Cp1250Unrepresentable : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(Cp1250Unrepresentable, BecomesQuestionMark) {
  EXPECT_EQ(Utf8ToCp1250(GetParam().utf8), GetParam().cp1250);
}

// A well-formed character gives one question mark whatever its length, so the three bytes of →
// become one. Malformed input gives one for each bad byte: the cut sequence E2 86 becomes two, and
// the z after it is kept.
INSTANTIATE_TEST_SUITE_P(Texts, Cp1250Unrepresentable,
                         ::testing::Values(EncodeRow{"TwoByteChar", "año", "a?o"},
                                           EncodeRow{"ThreeByteChar", "a→č", "a?\xE8"},
                                           EncodeRow{"FourByteChar", "x😀y", "x?y"},
                                           EncodeRow{"Replacement", "\uFFFD", "?"},
                                           EncodeRow{"StrayContinuation", "a\x80z", "a?z"},
                                           EncodeRow{"InvalidLead", "\xFF\xFEok", "??ok"},
                                           EncodeRow{"CutAtEnd", "ok\xC4", "ok?"},
                                           EncodeRow{"CutInMiddle", "\xE2\x86z", "??z"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Each round adds 5 bytes of UTF-8 and 2 of code page 1250, so 5000 bytes go in and 2000 come out.
TEST(Cp1250, LongTextCrossesConversionBuffers) {
  std::string utf8;
  std::string cp;
  for (int i = 0; i < 1000; ++i) {
    utf8 += "ř→";
    cp += "\xF8?";
  }
  EXPECT_EQ(Utf8ToCp1250(utf8), cp);
  // U+FFFD takes three bytes in UTF-8, so 1000 unassigned bytes grow to 3000.
  EXPECT_EQ(Cp1250ToUtf8(std::string(1000, '\x81')).size(), 3000u);
}

}  // namespace

// The C library reads its code-page list once per process, at the first
// conversion, so each row runs in a fresh process: a death test re-executes this
// program with the environment it is given.
struct ConverterRow {
  const char* name;
  const char* gconvModules;  // a code-page list put first on GCONV_PATH; none: the system's
  int exitCode;              // 0: converter present, 1: reported missing
  const char* message;
};

class Cp1250Converter : public ::testing::TestWithParam<ConverterRow> {};

TEST_P(Cp1250Converter, IsCheckedBeforeUse) {
  // The fast style only forks, and the child would inherit a list the parent had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ConverterRow& row = GetParam();
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("dz-gconv-" + std::string(row.name));
  // The variable and the finished file must be in place before EXPECT_EXIT starts the child, which
  // inherits the environment.
  if (row.gconvModules != nullptr) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "gconv-modules") << row.gconvModules;
    ::setenv("GCONV_PATH", dir.c_str(), 1);
  }
  EXPECT_EXIT(
      {
        const std::string problem = Cp1250ConverterProblem();
        std::fprintf(stderr, "[%s]\n", problem.c_str());
        std::exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(row.exitCode), row.message);
  ::unsetenv("GCONV_PATH");
  // Without a list the folder was never made; remove_all then removes nothing and reports no
  // error.
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Installations, Cp1250Converter,
                         ::testing::Values(ConverterRow{"Installed", nullptr, 0, "\\[\\]"},
                                           // The list names the module, its file is gone.
                                           ConverterRow{
                                               "ModuleFileMissing",
                                               "module CP1250// INTERNAL CP1250-MISSING 1\n"
                                               "module INTERNAL CP1250// CP1250-MISSING 1\n",
                                               1, "\\[iconv cannot convert from .*WINDOWS-1250"}),
                         [](const auto& row) { return std::string(row.param.name); });
