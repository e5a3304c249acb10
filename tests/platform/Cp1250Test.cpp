#include "platform/Cp1250.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct CodeRow {
  const char* rowName;
  std::string utf8;
  std::string cp1250;
};

class Cp1250Pairs : public ::testing::TestWithParam<CodeRow> {};

TEST_P(Cp1250Pairs, EncodesAndDecodes) {
  EXPECT_EQ(Utf8ToCp1250(GetParam().utf8), GetParam().cp1250);
  EXPECT_EQ(Cp1250ToUtf8(GetParam().cp1250), GetParam().utf8);
}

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
                         [](const auto& row) { return std::string(row.param.rowName); });

TEST(Cp1250, RoundTripKeepsCzechText) {
  const std::string text = "Sériový port: ěščřžýáíéůú ĚŠČŘŽ";
  const std::string bytes = Utf8ToCp1250(text);
  EXPECT_EQ(bytes.size(), 31u);  // one byte a character
  EXPECT_EQ(Cp1250ToUtf8(bytes), text);
}

TEST(Cp1250, EveryAssignedByteSurvivesTheRoundTrip) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Cp1250ToUtf8(byte);
    if (utf8 == "\uFFFD") continue;
    EXPECT_EQ(Utf8ToCp1250(utf8), byte) << b;
  }
}

TEST(Cp1250, UnassignedBytesDecodeToReplacementCharacter) {
  EXPECT_EQ(Cp1250ToUtf8("\x81\x83\x88\x90\x98"), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(Cp1250ToUtf8("a\x81"
                         "b\x98"),
            "a\uFFFDb\uFFFD");
}

struct EncodeRow {
  const char* rowName;
  std::string utf8;
  std::string cp1250;
};

class Cp1250Unrepresentable : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(Cp1250Unrepresentable, BecomesQuestionMark) {
  EXPECT_EQ(Utf8ToCp1250(GetParam().utf8), GetParam().cp1250);
}

INSTANTIATE_TEST_SUITE_P(Texts, Cp1250Unrepresentable,
                         ::testing::Values(EncodeRow{"TwoByteChar", "año", "a?o"},
                                           EncodeRow{"ThreeByteChar", "a→č", "a?\xE8"},
                                           EncodeRow{"FourByteChar", "x😀y", "x?y"},
                                           EncodeRow{"Replacement", "\uFFFD", "?"},
                                           EncodeRow{"StrayContinuation", "a\x80z", "a?z"},
                                           EncodeRow{"InvalidLead", "\xFF\xFEok", "??ok"},
                                           EncodeRow{"CutAtEnd", "ok\xC4", "ok?"},
                                           EncodeRow{"CutInMiddle", "\xE2\x86z", "??z"}),
                         [](const auto& row) { return std::string(row.param.rowName); });

TEST(Cp1250, LongTextCrossesConversionBuffers) {
  std::string utf8;
  std::string cp;
  for (int i = 0; i < 1000; ++i) {
    utf8 += "ř→";
    cp += "\xF8?";
  }
  EXPECT_EQ(Utf8ToCp1250(utf8), cp);
  EXPECT_EQ(Cp1250ToUtf8(std::string(1000, '\x81')).size(), 3000u);
}

}  // namespace
