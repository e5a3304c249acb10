/*
 * Passes real echo answers through TFaults::Plan and checks the delivery it returns: the chunks to
 * send, the pauses before them and the flags for what was done. The echoes come from a
 * TControllerModel fed with a one-page write, so their page and subpage numbers and sums are
 * genuine. Rates are set to 1 where a test needs a fault to happen for certain. A TFaults object
 * carries state from one Plan to the next, so the order in which answers are planned matters in
 * the mismatch and stop tests.
 */
#include "sim/Faults.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/sim/ToolSide.h"

namespace {

using simtest::TBytes;

// The echo answers of a one-page write (page 0, then the parity page 1).
std::vector<TAnswer> Echoes() {
  simtest::TToolSide tool;
  TControllerModel model({"S", "D"});
  std::vector<TAnswer> echoes;
  for (TAnswer& answer : model.Feed(tool.WholeWrite(simtest::LayOut(simtest::TestImage(1))))) {
    if (answer.Kind == TAnswerKind::Echo) echoes.push_back(std::move(answer));
  }
  return echoes;
}

// Pauses and chunk borders are dropped; tests that care about them look at Chunks directly.
TBytes Delivered(const TDelivery& delivery) {
  TBytes bytes;
  for (const TChunk& chunk : delivery.Chunks) simtest::TToolSide::Append(bytes, chunk.Bytes);
  return bytes;
}

// Adds up in int and keeps the low byte, which must be zero for the five header bytes and again
// for the rest. A header A5 3F 08 1C F8 gives 0x200 and passes. A frame of five bytes or fewer has
// no data part and fails.
bool SumsSound(const TBytes& frame) {
  const auto sum = [](auto first, auto last) {
    return static_cast<std::uint8_t>(std::accumulate(first, last, 0));
  };
  return frame.size() > 5 && sum(frame.begin(), frame.begin() + 5) == 0 &&
         sum(frame.begin() + 5, frame.end()) == 0;
}

// Runs to the end of a, so b must be at least as long.
int BytesDiffering(const TBytes& a, const TBytes& b) {
  int differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i] ? 1 : 0;
  return differing;
}

TEST(Faults, NoneLeaveTheAnswerWhole) {
  TFaults faults({}, 1);
  // Copies the answer, because the vector returned by Echoes is gone after this statement.
  const TAnswer answer = Echoes().front();
  const TDelivery delivery = faults.Plan(answer);
  EXPECT_TRUE(delivery.Intact());
  ASSERT_EQ(delivery.Chunks.size(), 1U);
  EXPECT_EQ(delivery.Chunks[0].Bytes, answer.Bytes);
}

TEST(Faults, SameSeedSameFaults) {
  TFaultSettings settings{0.3, 0.3, 0.3, true, false, TMismatchAt{0, 4}};
  TFaults first(settings, 42);
  TFaults second(settings, 42);
  // Both planners see the same answers in the same order, so their random choices stay in step and
  // can be compared one by one.
  for (const TAnswer& answer : Echoes()) {
    const TDelivery a = first.Plan(answer);
    const TDelivery b = second.Plan(answer);
    EXPECT_EQ(Delivered(a), Delivered(b));
    ASSERT_EQ(a.Chunks.size(), b.Chunks.size());
    for (std::size_t i = 0; i < a.Chunks.size(); ++i) {
      EXPECT_EQ(a.Chunks[i].PauseBefore, b.Chunks[i].PauseBefore);
    }
  }
}

TEST(Faults, DropAndSilentSendNothing) {
  TFaultSettings drop;
  drop.Drop = 1;
  TFaultSettings silent;
  silent.Silent = true;
  for (const TFaultSettings& settings : {drop, silent}) {
    TFaults faults(settings, 7);
    const TDelivery delivery = faults.Plan(Echoes().front());
    // A silent controller is reported through the same flag as a dropped answer.
    EXPECT_TRUE(delivery.Dropped);
    EXPECT_TRUE(Delivered(delivery).empty());
  }
}

TEST(Faults, CorruptFlipsExactlyOneByte) {
  TFaultSettings settings;
  settings.Corrupt = 1;
  TFaults faults(settings, 3);
  for (const TAnswer& answer : Echoes()) {
    const TDelivery delivery = faults.Plan(answer);
    EXPECT_TRUE(delivery.Corrupted);
    const TBytes bytes = Delivered(delivery);
    ASSERT_EQ(bytes.size(), answer.Bytes.size());
    EXPECT_EQ(BytesDiffering(bytes, answer.Bytes), 1);
  }
  // Two pages of ten subpages, each echo corrupted once.
  EXPECT_EQ(faults.Counters().Corrupted, 20);
}

TEST(Faults, SplitKeepsTheBytesInSmallPausedChunks) {
  TFaultSettings settings;
  settings.Split = true;
  TFaults faults(settings, 5);
  const TAnswer answer = Echoes().front();
  const TDelivery delivery = faults.Plan(answer);
  EXPECT_TRUE(delivery.Intact());
  EXPECT_EQ(Delivered(delivery), answer.Bytes);
  // An echo is 5 + 3 + 26 + 1 = 35 bytes, so chunks of at most 6 bytes make at least 6 of them.
  ASSERT_GT(delivery.Chunks.size(), 5U);
  for (std::size_t i = 0; i < delivery.Chunks.size(); ++i) {
    EXPECT_LE(delivery.Chunks[i].Bytes.size(), 6U);
    if (i > 0) {
      EXPECT_GT(delivery.Chunks[i].PauseBefore.count(), 0);
    }
  }
}

TEST(Faults, NoiseGoesAheadOfTheAnswer) {
  TFaultSettings settings;
  settings.Noise = 1;
  TFaults faults(settings, 9);
  const TAnswer answer = Echoes().front();
  const TDelivery delivery = faults.Plan(answer);
  // Noise ahead of the answer still counts as intact, since the answer itself is unchanged.
  EXPECT_TRUE(delivery.Intact());
  ASSERT_EQ(delivery.Chunks.size(), 2U);
  EXPECT_EQ(delivery.Chunks[0].Bytes.size(), delivery.NoiseBytes);
  EXPECT_GE(delivery.NoiseBytes, 1U);
  EXPECT_LE(delivery.NoiseBytes, 8U);
  EXPECT_EQ(delivery.Chunks[1].Bytes, answer.Bytes);
}

TEST(Faults, MismatchChangesOnePayloadByteOfTheFirstMatchingEchoOnly) {
  TFaultSettings settings;
  settings.Mismatch = TMismatchAt{1, 9};  // the parity page's last subpage
  TFaults faults(settings, 11);
  const std::vector<TAnswer> echoes = Echoes();
  for (const TAnswer& answer : echoes) {
    const TDelivery delivery = faults.Plan(answer);
    const bool target = answer.Page == 1 && answer.Subpage == 9;
    EXPECT_EQ(delivery.Mismatched, target);
    const TBytes bytes = Delivered(delivery);
    // The changed echo must keep valid sums too, so that it reads as a good frame with other
    // content and not as line damage.
    EXPECT_TRUE(SumsSound(bytes));
    if (!target) {
      EXPECT_EQ(bytes, answer.Bytes);
      continue;
    }
    // Leaves out the five header bytes, the 7A byte, the two register bytes and the closing sum,
    // which has to change along with the payload.
    const TBytes payload(bytes.begin() + 8, bytes.end() - 1);
    const TBytes stored(answer.Bytes.begin() + 8, answer.Bytes.end() - 1);
    EXPECT_EQ(BytesDiffering(payload, stored), 1);
  }
  // The writer asks again after a differing echo; that one comes back as stored.
  const TDelivery again = faults.Plan(echoes.back());
  EXPECT_TRUE(again.Intact());
  EXPECT_EQ(faults.Counters().Mismatched, 1);
}

// --- the line cases the writer's diagnosis tells apart ------------------------

TEST(Faults, InvertedAnswersCarryEveryBitTurned) {
  TFaultSettings settings;
  settings.Inverted = true;
  TFaults faults(settings, 1);
  const TAnswer answer = Echoes().front();
  const TBytes got = Delivered(faults.Plan(answer));
  ASSERT_EQ(got.size(), answer.Bytes.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], static_cast<std::uint8_t>(~answer.Bytes[i]));
}

TEST(Faults, TwiceTheSpeedReadsAsFewerOtherBytes) {
  // At 9600 baud the start bit is over before the slower receiver's first
  // sample: 0xFF reads as all ones, and 0x00 as its low bits and the stop bit's high ones.
  EXPECT_EQ(AsReadAtHalfSpeed({0xFF}), (TBytes{0xFF}));
  EXPECT_EQ(AsReadAtHalfSpeed({0x00}), (TBytes{0xF0}));
  TFaultSettings settings;
  settings.WrongSpeed = true;
  TFaults faults(settings, 1);
  const TAnswer answer = Echoes().front();
  const TDelivery delivery = faults.Plan(answer);
  const TBytes got = Delivered(delivery);
  EXPECT_FALSE(delivery.Intact());
  EXPECT_LT(got.size(), answer.Bytes.size());
  // For a 35-byte echo the two bounds allow 12 to 34 bytes.
  EXPECT_GT(got.size(), answer.Bytes.size() / 3);
  EXPECT_FALSE(SumsSound(got));
}

TEST(Faults, ChatterIsAnotherStationsSoundTelegram) {
  TFaultSettings settings;
  settings.Chatter = true;
  TFaults faults(settings, 1);
  const TDelivery delivery = faults.Plan(Echoes().front());
  const TBytes got = Delivered(delivery);
  EXPECT_TRUE(delivery.Chatter);
  // The telegram is sound yet the delivery is not intact, because it takes the place of the
  // answer.
  EXPECT_FALSE(delivery.Intact());
  ASSERT_EQ(got, ChatterTelegram());
  EXPECT_TRUE(SumsSound(got));
  // The model's echo has 0x3F and 0x08 in these two places, so neither address matches.
  EXPECT_EQ(got[1], 60);
  EXPECT_EQ(got[2], 20);
}

TEST(Faults, StopAtPageAnswersNothingFromItsFirstEchoOn) {
  const std::vector<TAnswer> echoes = Echoes();  // page 0, then the parity page 1
  TFaultSettings settings;
  settings.StopAtPage = 1;
  TFaults faults(settings, 1);
  // Page 0 has to be planned first: once page 1 has been seen, the stop holds for the rest of the
  // object's life.
  EXPECT_FALSE(faults.Plan(echoes.front()).Dropped);
  EXPECT_TRUE(faults.Plan(echoes.back()).Dropped);
  // Whatever comes after, an earlier page's echo too.
  EXPECT_TRUE(faults.Plan(echoes.front()).Dropped);
}

}  // namespace
