// The receive parser: every byte stream runs in several cuts (all at once,
// byte by byte, split at every offset) and must dispatch the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/CoreFixture.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

// An answer at register 0 with length flags 4: the reply filter takes it
// without the last-sent match, and its dispatch shows its text in panel 1.
TBytes Answer(const std::string& text, std::uint8_t destination = 63, std::uint8_t source = 8) {
  return BuildFrame(destination, source, 4, 0x6F, 0x0000, TBytes(text.begin(), text.end()));
}

TBytes Join(std::initializer_list<TBytes> parts) {
  TBytes all;
  for (const TBytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TBytes WithDataSumBroken(TBytes frame) {
  frame.back() ^= 0x01;
  return frame;
}

TBytes Repeat(const TBytes& unit, int times) {
  TBytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), unit.begin(), unit.end());
  return all;
}

struct ParseRow {
  const char* name;
  TBytes stream;
  std::vector<std::string> dispatched;  // texts, in order
  std::size_t leftWhole;                // bytes left buffered when the stream came in one delivery
  std::size_t bound;  // the buffer never holds more after a delivery (0: unchecked)
};

class ReceiveParsingTest : public CoreFixture, public ::testing::WithParamInterface<ParseRow> {
 protected:
  // A fresh write waiting for the wake-up answer, so every run starts empty.
  void SetUp() override { Restart(); }
  void Restart() {
    core_ = std::make_unique<TWriteCore>();
    Start(1);
  }

  // Runs the stream in the given pieces, then once more with nothing, as an
  // empty delivery also gives the parser a turn.
  std::vector<std::string> Feed(const std::vector<TBytes>& pieces, std::size_t bound) {
    for (const TBytes& piece : pieces) {
      core_->ReceiveData(piece, 0);
      if (bound != 0) {
        EXPECT_LE(core_->ReceiveBufferSize(), bound);
      }
    }
    core_->ReceiveData({}, 0);
    std::vector<std::string> texts;
    for (const auto& [panel, text] : Identifications()) texts.push_back(text);
    return texts;
  }
};

TEST_P(ReceiveParsingTest, SameFramesInEveryCut) {
  const ParseRow& row = GetParam();
  const TBytes& s = row.stream;

  EXPECT_EQ(Feed({s}, row.bound), row.dispatched) << "all at once";
  EXPECT_EQ(core_->ReceiveBufferSize(), row.leftWhole);
  Restart();

  std::vector<TBytes> bytes;
  for (std::uint8_t b : s) bytes.push_back({b});
  EXPECT_EQ(Feed(bytes, row.bound), row.dispatched) << "byte by byte";
  Restart();

  for (std::size_t cut = 1; cut < s.size(); ++cut) {
    const TBytes head(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(cut));
    const TBytes tail(s.begin() + static_cast<std::ptrdiff_t>(cut), s.end());
    ASSERT_EQ(Feed({head, tail}, row.bound), row.dispatched) << "split at " << cut;
    Restart();
  }
}

const TBytes kNoise10 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};

INSTANTIATE_TEST_SUITE_P(
    Streams, ReceiveParsingTest,
    ::testing::Values(
        ParseRow{"OneFrame", Answer("A"), {"A"}, 0, 0},
        ParseRow{
            "FrameThenThreeBytesOfTheNext", Join({Answer("A"), {0xA5, 0x3F, 0x08}}), {"A"}, 3, 0},
        ParseRow{"TwoFramesInOrder", Join({Answer("A"), Answer("BC")}), {"A", "BC"}, 0, 0},
        ParseRow{"BadDataSumThenSoundFrame",
                 Join({WithDataSumBroken(Answer("A")), Answer("B")}),
                 {"B"},
                 0,
                 0},
        ParseRow{"BadHeaderSumThenSoundFrame",
                 Join({{0xA5, 0x3F, 0x00, 0x00, 0x00}, Answer("B")}),
                 {"B"},
                 0,
                 0},
        ParseRow{"NoiseBeforeAFrame", Join({{0x00, 0xA5, 0x36, 0xA5}, Answer("A")}), {"A"}, 0, 0},
        ParseRow{"Destination191", Answer("A", 191), {"A"}, 0, 0},
        ParseRow{"SourceWithTopBit", Answer("A", 63, 0x88), {"A"}, 0, 0},
        ParseRow{"OtherSource", Answer("A", 63, 9), {}, 0, 0},
        ParseRow{"RefusedByTheReplyFilter", BuildFrame(63, 8, 0, 0x6F, 0x0000, {0x41}), {}, 0, 0},
        ParseRow{"DestinationsBesideTheRange",
                 Join({{0xA5, 54, 0xA5, 64, 0xA5, 190}, Answer("A")}),
                 {"A"},
                 0,
                 0},
        ParseRow{"TenBytesWithoutStart", kNoise10, {}, 0, 0},
        ParseRow{"NoiseEndingInAStart", Join({kNoise10, {0xA5, 0x3F}}), {}, 2, 0},
        ParseRow{"NoiseEndingInA5", Join({kNoise10, {0xA5}}), {}, 1, 0},
        ParseRow{"NoiseEndingInA5AndNoDestination", Join({kNoise10, {0xA5, 0x00}}), {}, 0, 0},
        ParseRow{"StartBytesWithoutDestinationsStaySmall", Repeat({0xA5, 0x00}, 400), {}, 0, 7}),
    RowName());

using ReceiveParsingEdgeTest = ReceiveParsingTest;

TEST_F(ReceiveParsingEdgeTest, SevenBytesAreNotExamined) {
  // A complete frame with an empty data block, length flags 4.
  const TBytes seven = {0xA5, 0x3F, 0x08, 0x80, 0x94, 0x6F, 0x91};
  core_->ReceiveData(seven, 0);
  EXPECT_EQ(core_->ReceiveBufferSize(), 7U);
  EXPECT_TRUE(Identifications().empty());
  // The eighth byte starts the search, and the frame is cut.
  const std::uint8_t eighth = 0x00;
  core_->ReceiveData(std::span<const std::uint8_t>(&eighth, 1), 0);
  EXPECT_EQ(core_->ReceiveBufferSize(), 1U);
}

TEST_F(ReceiveParsingEdgeTest, IdentificationWithoutPayloadShowsAnEmptyText) {
  // Length 1 (flags 4): control 0xF0 (mode 3), register low byte 0x10, and the
  // data sum 0 standing where the register's high byte would be.
  const TBytes frame = {0xA5, 0x3F, 0x08, 0x81, 0x93, 0xF0, 0x10, 0x00};
  core_->ReceiveData(frame, 0);
  EXPECT_EQ(Identifications(), (std::vector<std::pair<int, std::string>>{{2, ""}}));
}

TEST_F(ReceiveParsingEdgeTest, FalseStartAndAnswerInOneDeliveryAreDispatchedInThatCall) {
  const TBytes stream = Join({{0xA5, 0x3F, 0x00, 0x00, 0x00}, Answer("B")});
  core_->ReceiveData(stream, 0);
  EXPECT_EQ(Identifications(), (std::vector<std::pair<int, std::string>>{{1, "B"}}));
  EXPECT_EQ(core_->ReceiveBufferSize(), 0U);
}

TEST_F(ReceiveParsingEdgeTest, FalseStartsWithBadHeadersStayBoundedAndHoldNoAnswerBack) {
  // Every five bytes a frame start whose header sum is wrong.
  const TBytes chunk = Repeat({0xA5, 0x3F, 0x00, 0x00, 0x00}, 400);
  for (int delivery = 0; delivery < 20; ++delivery) {
    core_->ReceiveData(chunk, 0);
    EXPECT_LE(core_->ReceiveBufferSize(), 4096U);
  }
  // An answer behind a burst of false starts goes through in the same delivery.
  const TBytes burstThenAnswer = Join({chunk, Answer("A")});
  core_->ReceiveData(burstThenAnswer, 0);
  EXPECT_EQ(Identifications(), (std::vector<std::pair<int, std::string>>{{1, "A"}}));
}

TEST_F(ReceiveParsingEdgeTest, NothingIsDispatchedWhileIdle) {
  core_->Cancel();
  const TBytes frame = Answer("A");
  core_->ReceiveData(frame, 0);
  EXPECT_EQ(core_->ReceiveBufferSize(), 0U);
  EXPECT_TRUE(Identifications().empty());
}

struct HeaderRow {
  const char* name;
  TBytes frame;
  TReplyHeader expected;
};

class DecodeHeaderTest : public ::testing::TestWithParam<HeaderRow> {};

TEST_P(DecodeHeaderTest, SplitsTheFields) {
  const TReplyHeader h = DecodeHeader(GetParam().frame.data());
  const TReplyHeader& e = GetParam().expected;
  EXPECT_EQ(h.Source, e.Source);
  EXPECT_EQ(h.PayloadCount, e.PayloadCount);
  EXPECT_EQ(h.LengthFlags, e.LengthFlags);
  EXPECT_EQ(h.Register, e.Register);
  EXPECT_EQ(h.Mode, e.Mode);
  EXPECT_EQ(h.WriteFlag, e.WriteFlag);
  EXPECT_EQ(h.Destination, e.Destination);
  EXPECT_EQ(h.Count, e.Count);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeHeaderTest,
    ::testing::Values(HeaderRow{"WakeUpAnswer",
                                {0xA5, 0x3F, 0x08, 0x03, 0x11, 0x01, 0x01, 0x0D},
                                {8, 1, 0, 0x0D01, 0, false, 0x3F, 1}},
                      HeaderRow{"SubpageStored",
                                {0xA5, 0x3F, 0x88, 0x02, 0x00, 0xFA, 0x13, 0x01},
                                {0x88, 0, 0, 0x0113, 3, true, 0x3F, 26}},
                      HeaderRow{"FlagsAndLongLength",
                                {0xA5, 0x3F, 0x08, 0x7D, 0x00, 0x4F, 0x00, 0x07},
                                {8, 27, 3, 0x0700, 2, false, 0x3F, 15}},
                      HeaderRow{"LengthBelowTwoWraps",
                                {0xA5, 0x3F, 0x08, 0x81, 0x00, 0x20, 0x00, 0x00},
                                {8, 0xFF, 4, 0, 1, false, 0x3F, 0}}),
    RowName());

}  // namespace
