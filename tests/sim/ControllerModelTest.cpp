/*
 * Feeds request bytes to TControllerModel and checks its answers, counters, verdict and
 * reassembled image. A table pins single requests to exact answer bytes; the later tests let
 * TToolSide turn a laid-out test image into the stream of a whole write. The model keeps partial
 * frames, stored subpages and notes between calls to Feed, so the tests build a new model wherever
 * earlier traffic must not count. Fault rows spoil the subpages before they are sent and expect
 * the verdict to name that fault.
 */
#include "sim/ControllerModel.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/sim/ToolSide.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

using simtest::FromHex;
using simtest::TBytes;
using simtest::ToHex;
using simtest::TSubpageWrite;

// The Serial and Date rows below spell these two strings out in hex, SN-42 as 53 4E 2D 34 32, so a
// change here means redoing their bytes and sums.
TControllerModel MakeModel() {
  return TControllerModel({"SN-42", "2026-01-31"});
}

// All answer frames of one feed, back to back.
TBytes Joined(const std::vector<TAnswer>& answers) {
  TBytes bytes;
  for (const TAnswer& answer : answers) simtest::TToolSide::Append(bytes, answer.Bytes);
  return bytes;
}

// --- byte-exact answers -------------------------------------------------------

struct TAnswerRow {
  // Doubles as the test name suffix, which GoogleTest wants unique and made of letters, digits and
  // underscores.
  const char* Name;
  const char* Request;  // hex, as it comes off the line
  const char* Answer;   // hex, every answer frame; empty for none
  // GoogleTest finds this friend by argument-dependent lookup; without it a failure would show the
  // raw bytes of the struct.
  friend void PrintTo(const TAnswerRow& row, std::ostream* out) { *out << row.Name; }
};

class AnswerTest : public testing::TestWithParam<TAnswerRow> {};

TEST_P(AnswerTest, AnswersByteExact) {
  // A new model per row keeps a subpage stored by one row from answering the echo request of
  // another.
  TControllerModel model = MakeModel();
  // Compared as text, so Answer must match the style of ToHex: capitals, one blank between bytes,
  // none at the end.
  EXPECT_EQ(ToHex(Joined(model.Feed(FromHex(GetParam().Request)))), GetParam().Answer);
  // Ignored frames and noise must be used up too, or they would stand in front of the next feed.
  EXPECT_EQ(model.Buffered(), 0U);
}

// Subpage 00..19 to register 0x0100 and its echo request, as the writer sends them.
#define SUBPAGE_WRITE                                                                          \
  "FF A5 08 3F 1D F7 FA 00 01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 " \
  "15 16 17 18 19 59 67 "
// Starts its data with 7A instead of FA and has no CRC byte. The data adds up to 0x7A + 0x01 +
// 0x145 = 0x1C0, and the last byte 0x40 makes it 0x200, whose low byte is zero. The echo answer
// swaps 08 and 3F, which leaves the header sum byte F8 as it is.
#define ECHO_REQUEST                                                                           \
  "FF A5 08 3F 1C F8 7A 00 01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 " \
  "15 16 17 18 19 40 "

// Header and data each add up to a zero low byte: A5+08+3F+03+11 and 01+01+0D+01+F0 are both
// 0x100, with the leading FF outside both. In the noise row A5 08 77 FF A5 adds up to 0x2C8 and so
// is no header, but its last byte starts the real request; a parser that threw all five away would
// lose it. The bad CRC row turns 59 67 into 58 68, which keeps the sum and leaves the CRC as the
// only thing wrong.
INSTANTIATE_TEST_SUITE_P(
    Model, AnswerTest,
    testing::Values(
        TAnswerRow{"WakeUpRead", "FF A5 08 3F 03 11 01 01 0D 01 F0",
                   "A5 3F 08 03 11 01 01 0D 01 F0"},
        TAnswerRow{"WakeUpWritesGetNoAnswer",
                   "FF A5 08 3F 05 0F A1 00 00 40 60 BF FF A5 08 3F 05 0F A1 01 00 01 D3 8A", ""},
        TAnswerRow{"SerialPaddedWithBlanks", "FF A5 08 3F 02 12 6F 00 00 91",
                   "A5 3F 08 11 03 6F 00 00 53 4E 2D 34 32 20 20 20 20 20 20 20 20 20 20 1D"},
        TAnswerRow{"Date", "FF A5 08 3F 02 12 6F 10 00 81",
                   "A5 3F 08 11 03 6F 10 00 32 30 32 36 2D 30 31 2D 33 31 20 20 20 20 20 F8"},
        TAnswerRow{"IdentificationC", "FF A5 08 3F 02 12 71 20 00 6F",
                   "A5 3F 08 13 01 71 20 00 44 41 5A 45 64 75 7A 61 72 6F 2D 73 69 6D 20 20 20 E0"},
        TAnswerRow{"IdentificationD", "FF A5 08 3F 02 12 75 32 00 59",
                   "A5 3F 08 17 FD 75 32 00 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 "
                   "22 23 24 37"},
        TAnswerRow{"IdentificationWrongCountIgnored", "FF A5 08 3F 02 12 6E 00 00 92", ""},
        TAnswerRow{"SubpageWriteAndEcho", SUBPAGE_WRITE ECHO_REQUEST,
                   "A5 3F 08 02 12 FA 00 01 05 "
                   "A5 3F 08 1C F8 7A 00 01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 "
                   "12 13 14 15 16 17 18 19 40"},
        TAnswerRow{"EchoOfUnwrittenSubpageIgnored", ECHO_REQUEST, ""},
        // The CRC byte is wrong while both sums are sound.
        TAnswerRow{"BadCrcWriteIgnored",
                   "FF A5 08 3F 1D F7 FA 00 01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 "
                   "11 12 13 14 15 16 17 18 19 58 68 " ECHO_REQUEST,
                   ""},
        TAnswerRow{"BadDataSumSkippedThenNextAnswered",
                   "FF A5 08 3F 03 11 01 01 0D 01 F1 FF A5 08 3F 03 11 01 01 0D 01 F0",
                   "A5 3F 08 03 11 01 01 0D 01 F0"},
        TAnswerRow{"NoiseWithStartByteBeforeRequest",
                   "00 A5 13 A5 08 77 FF A5 08 3F 03 11 01 01 0D 01 F0",
                   "A5 3F 08 03 11 01 01 0D 01 F0"},
        TAnswerRow{"OtherDestinationPassedBy", "FF A5 14 3F 06 02 81 4C 00 05 C3 07 42 22", ""},
        TAnswerRow{"UnknownReadIgnored", "FF A5 08 3F 02 12 4F 05 00 AC", ""},
        TAnswerRow{"RepliesToOtherNodesIgnored", "A5 3F 08 03 11 01 01 0D 01 F0", ""}),
    [](const testing::TestParamInfo<TAnswerRow>& row) { return row.param.Name; });

TEST(ControllerModel, CountsWhatItServedAndRefused) {
  TControllerModel model = MakeModel();
  model.Feed(FromHex("FF A5 08 3F 03 11 01 01 0D 01 F0 FF A5 08 3F 02 12 6F 00 00 91"));
  // The first frame fails on its CRC, counts as bad and stores nothing; the second is sound but
  // reads something unknown, so it counts as ignored.
  model.Feed(
      FromHex("FF A5 08 3F 1D F7 FA 00 01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E "
              "0F 10 11 12 13 14 15 16 17 18 19 58 68 FF A5 08 3F 02 12 4F 05 00 AC"));
  EXPECT_EQ(model.Counters().WakeUpReads, 1);
  EXPECT_EQ(model.Counters().Identifications, 1);
  EXPECT_EQ(model.Counters().SubpagesStored, 0);
  EXPECT_EQ(model.Counters().BadFrames, 1);
  EXPECT_EQ(model.Counters().Ignored, 1);
  EXPECT_EQ(model.TakeNotes().size(), 2U);
  // Taking the notes also clears them, so a second call finds none.
  EXPECT_TRUE(model.TakeNotes().empty());
}

TEST(ControllerModel, FirstWakeUpWriteForgetsThePages) {
  simtest::TToolSide tool;
  TControllerModel model = MakeModel();
  const TSubpageWrite subpage = simtest::LayOut(simtest::TestImage(1)).front();
  model.Feed(tool.SubpageWrite(subpage));
  // Must come between the write and the echo request: without it the model would still hold the
  // subpage and answer.
  model.Feed(tool.WakeUp());
  EXPECT_TRUE(model.Feed(tool.EchoRequest(subpage)).empty());
}

// --- whole writes ----------------------------------------------------------------

class WholeWriteTest : public testing::TestWithParam<int> {};

TEST_P(WholeWriteTest, ImageChecksOutAndIsReassembled) {
  const int pages = GetParam();
  const std::vector<TBytes> image = simtest::TestImage(pages);
  const std::vector<TSubpageWrite> subpages = simtest::LayOut(image);
  simtest::TToolSide tool;
  TControllerModel model = MakeModel();

  const std::vector<TAnswer> answers = model.Feed(tool.WholeWrite(subpages));

  // Five opening answers, then two for each subpage: one for its write and its echo. One page plus
  // parity is 20 subpages, so 45 answers; three pages give 85. Being fatal, the check also guards
  // the indexing below.
  ASSERT_EQ(answers.size(), 1 + 4 + 2 * subpages.size());
  ASSERT_TRUE(model.Verdict());
  EXPECT_TRUE(model.Verdict()->Ok) << model.Verdict()->Text;
  EXPECT_EQ(model.Verdict()->Pages, pages);
  EXPECT_EQ(model.Verdict()->Text,
            "image OK: " + std::to_string(pages) + (pages == 1 ? " page" : " pages"));
  // Page order without the parity page, although a three-page write puts its pages into slots 2, 0
  // and 1.
  TBytes expected;
  for (const TBytes& page : image) simtest::TToolSide::Append(expected, page);
  EXPECT_EQ(model.Image(), expected);

  // Echoes name the writer's page index and subpage; only the very last ends the write.
  for (std::size_t i = 0; i < subpages.size(); ++i) {
    // Skips the opening answers and the write's answer in each pair: i = 12 gives answers[30], the
    // echo of page 1, subpage 2.
    const TAnswer& echo = answers[5 + 2 * i + 1];
    EXPECT_EQ(echo.Kind, TAnswerKind::Echo);
    EXPECT_EQ(echo.Page, static_cast<int>(i / 10));
    EXPECT_EQ(echo.Subpage, static_cast<int>(i % 10));
    EXPECT_EQ(echo.EndsWrite, i + 1 == subpages.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Model, WholeWriteTest, testing::Values(1, 3),
                         [](const testing::TestParamInfo<int>& row) {
                           return std::to_string(row.param) + "Pages";
                         });

TEST(ControllerModel, SecondWriteIsCheckedOnItsOwn) {
  simtest::TToolSide tool;
  TControllerModel model = MakeModel();
  // Leaves more pages behind than the next write brings, so leftovers would show in the one-page
  // result.
  model.Feed(tool.WholeWrite(simtest::LayOut(simtest::TestImage(3))));
  model.Feed(tool.WholeWrite(simtest::LayOut(simtest::TestImage(1))));
  ASSERT_TRUE(model.Verdict());
  EXPECT_EQ(model.Verdict()->Text, "image OK: 1 page");
  EXPECT_EQ(model.Image(), simtest::TestImage(1).front());
}

// --- the same stream in any cuts ----------------------------------------------------

TEST(ControllerModel, AnswersDoNotDependOnHowTheStreamIsCut) {
  simtest::TToolSide tool;
  const TBytes stream = tool.WholeWrite(simtest::LayOut(simtest::TestImage(2)));
  TControllerModel whole = MakeModel();
  const TBytes expected = Joined(whole.Feed(stream));
  // Two empty results would compare equal and prove nothing.
  ASSERT_FALSE(expected.empty());

  // Single bytes keep a frame incomplete over many feeds. 37 is the length of SUBPAGE_WRITE above,
  // but the echo request is one byte shorter, so the cuts drift across the frames.
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{37}}) {
    TControllerModel model = MakeModel();
    TBytes answers;
    for (std::size_t at = 0; at < stream.size(); at += cut) {
      const std::size_t end = std::min(stream.size(), at + cut);
      simtest::TToolSide::Append(
          answers, Joined(model.Feed(std::span<const std::uint8_t>(&stream[at], end - at))));
    }
    EXPECT_EQ(answers, expected) << "cut every " << cut << " bytes";
    EXPECT_TRUE(model.Verdict() && model.Verdict()->Ok);
  }
}

TEST(ControllerModel, AnswersDoNotDependOnWhereTheStreamIsSplit) {
  simtest::TToolSide tool;
  const TSubpageWrite subpage = simtest::LayOut(simtest::TestImage(1)).front();
  TBytes stream = tool.WakeUp();
  simtest::TToolSide::Append(stream, tool.Identifications());
  simtest::TToolSide::Append(stream, tool.SubpageWrite(subpage));
  simtest::TToolSide::Append(stream, tool.EchoRequest(subpage));
  TControllerModel whole = MakeModel();
  const TBytes expected = Joined(whole.Feed(stream));

  // Both ends are included, so at 0 and at stream.size() one of the feeds is empty and must change
  // nothing.
  for (std::size_t at = 0; at <= stream.size(); ++at) {
    TControllerModel model = MakeModel();
    TBytes answers = Joined(model.Feed(std::span<const std::uint8_t>(stream.data(), at)));
    simtest::TToolSide::Append(
        answers,
        Joined(model.Feed(std::span<const std::uint8_t>(stream.data() + at, stream.size() - at))));
    ASSERT_EQ(answers, expected) << "split at " << at;
  }
}

// --- failed verdicts ------------------------------------------------------------

struct TFaultRow {
  const char* Name;
  std::function<void(std::vector<TSubpageWrite>&)> Spoil;  // on a three-page write
  const char* Verdict;
  friend void PrintTo(const TFaultRow& row, std::ostream* out) { *out << row.Name; }
};

// Entry i of the list is page i / 10, subpage i % 10, while the verdict names slots. In the
// PageChecksum row s[19] ends page 1, which sits in slot 0, and flipping bit 0 of its low checksum
// byte turns 0x7F into 0x7E.
class FailedVerdictTest : public testing::TestWithParam<TFaultRow> {};

// Keeps the page checksum of subpage 9 right after a page byte was changed.
void Resum(std::vector<TSubpageWrite>& subpages, std::size_t page) {
  TBytes block;
  // The checksum covers 9 * 26 + 24 = 258 bytes and fills the last two of the page, low byte
  // first. The index arithmetic needs full pages in order, so call this before erasing or
  // inserting subpages.
  for (int s = 0; s < 10; ++s) {
    const TBytes& payload = subpages[page * 10 + s].Payload;
    block.insert(block.end(), payload.begin(), payload.begin() + (s < 9 ? 26 : 24));
  }
  const std::uint16_t sum = Checksum16(block.data(), 258);
  subpages[page * 10 + 9].Payload[24] = static_cast<std::uint8_t>(sum & 0xFF);
  subpages[page * 10 + 9].Payload[25] = static_cast<std::uint8_t>(sum >> 8);
}

TEST_P(FailedVerdictTest, NamesTheFault) {
  std::vector<TSubpageWrite> subpages = simtest::LayOut(simtest::TestImage(3));
  GetParam().Spoil(subpages);
  simtest::TToolSide tool;
  TControllerModel model = MakeModel();
  model.Feed(tool.WholeWrite(subpages));
  ASSERT_TRUE(model.Verdict());
  EXPECT_FALSE(model.Verdict()->Ok);
  EXPECT_EQ(model.Verdict()->Text, GetParam().Verdict);
}

// Pages 0..3 go to slots 2, 0, 1, 3 (registers 276, 256, 266, 286).
INSTANTIATE_TEST_SUITE_P(
    Model, FailedVerdictTest,
    testing::Values(TFaultRow{"PageChecksum",
                              [](std::vector<TSubpageWrite>& s) { s[19].Payload[24] ^= 0x01; },
                              "image failed: slot 0: page checksum 0x807E, expected 0x807F"},
                    TFaultRow{"Parity",
                              [](std::vector<TSubpageWrite>& s) {
                                // The first byte of the parity page: 0x60 ^ 0xFF = 0x9F. Resum
                                // then mends the page checksum, so the parity comparison is what
                                // fails.
                                s[30].Payload[0] ^= 0xFF;
                                Resum(s, 3);
                              },
                              "image failed: parity page differs at byte 0: 0x9F, expected 0x60"},
                    TFaultRow{"MissingSubpage",
                              [](std::vector<TSubpageWrite>& s) { s.erase(s.begin() + 13); },
                              "image failed: slot 0 subpage 3 missing"},
                    TFaultRow{"PageIndex",
                              [](std::vector<TSubpageWrite>& s) {
                                // Byte 9 * 26 + 22 = 256 of page 2, where the page index starts.
                                s[29].Payload[22] = 7;
                                Resum(s, 2);
                              },
                              "image failed: slot 1: page index 7, expected 2"},
                    TFaultRow{"PagesInWrongSlots",
                              [](std::vector<TSubpageWrite>& s) {
                                // Payloads stay put, so both checksums hold, but page 0 lands in
                                // slot 0 where page 1 belongs.
                                for (int i = 0; i < 10; ++i)
                                  std::swap(s[i].Register, s[10 + i].Register);
                              },
                              "image failed: slot 0: page index 0, expected 1"},
                    TFaultRow{"WrittenBeyondParity",
                              [](std::vector<TSubpageWrite>& s) {
                                // Four slots of ten registers cover 256 to 295. Going in at the
                                // front, the extra write leaves the parity page's last subpage as
                                // the last one sent.
                                s.insert(s.begin(), TSubpageWrite{300, TBytes(26, 0)});
                              },
                              "image failed: register 300 written beyond the parity slot"}),
    [](const testing::TestParamInfo<TFaultRow>& row) { return row.param.Name; });

TEST(ControllerModel, IncompleteImageLeavesNoDump) {
  std::vector<TSubpageWrite> subpages = simtest::LayOut(simtest::TestImage(3));
  subpages.erase(subpages.begin());
  simtest::TToolSide tool;
  TControllerModel model = MakeModel();
  model.Feed(tool.WholeWrite(subpages));
  ASSERT_TRUE(model.Verdict());
  EXPECT_EQ(model.Verdict()->Text, "image failed: slot 2 subpage 0 missing");
  // A verdict alone does not mean there is an image: with a subpage missing it stays empty.
  EXPECT_TRUE(model.Image().empty());
}

}  // namespace
