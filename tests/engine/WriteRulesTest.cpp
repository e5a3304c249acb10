// The rules of a write, on the core alone: which answers confirm a subpage,
// a subpage that never takes, differing echoes, the resend after a quiet
// second, and the cancel.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/LogTexts.h"
#include "link/Checksums.h"
#include "tests/engine/CoreFixture.h"
#include "tests/support/Subpages.h"

namespace {

const TBytes kWakeUpRead = {0xFF, 0xA5, 0x08, 0x3F, 0x03, 0x11, 0x01, 0x01, 0x0D, 0x01, 0xF0};

// --- differing echoes ---------------------------------------------------------

using EchoTest = CoreFixture;

TEST_F(EchoTest, DifferingEchoIsLoggedAndTheSameSubpageWrittenAgain) {
  controller_.MismatchNextEcho(259);  // page 0 (slot 0), subpage 3
  Run(1);

  const auto mismatches = All<write_event::EchoMismatch>();
  ASSERT_EQ(mismatches.size(), 1U);
  EXPECT_EQ(std::make_pair(mismatches[0].Page, mismatches[0].Subpage), std::make_pair(0, 3));
  std::vector<TBytes> writes259;
  int echoes259 = 0;
  for (const TSentTelegram& t : controller_.Telegrams()) {
    if (t.Register() != 259) continue;
    if (t.WriteFlag()) writes259.push_back(t.Bytes);
    if (!t.WriteFlag()) ++echoes259;
  }
  ASSERT_EQ(writes259.size(), 2U);
  EXPECT_EQ(writes259[0], writes259[1]);
  EXPECT_EQ(echoes259, 2);

  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1], EchoMismatchText(0, 3));
  const auto steps = All<write_event::Progress>();
  ASSERT_EQ(steps.size(), 24U);
  EXPECT_EQ(steps.back().Value, 24);
  ASSERT_EQ(Ends().size(), 1U);
  EXPECT_EQ(Ends()[0].End, TWriteEnd::Completed);
}

TEST_F(EchoTest, ShortEchoCountsAsDiffering) {
  bool answered = false;
  controller_.SetResponder([&](const TSentTelegram& t) -> std::optional<TBytes> {
    if (answered || t.WriteFlag() || t.Register() != 256) return std::nullopt;
    answered = true;
    TBytes payload = controller_.Memory().at(256);
    payload.pop_back();
    return BuildFrame(63, 8, 0, t.Control(), 256, payload);
  });
  Run(1);

  const auto mismatches = All<write_event::EchoMismatch>();
  ASSERT_EQ(mismatches.size(), 1U);
  EXPECT_EQ(std::make_pair(mismatches[0].Page, mismatches[0].Subpage), std::make_pair(0, 0));
  ASSERT_EQ(Ends().size(), 1U);
  EXPECT_EQ(Ends()[0].End, TWriteEnd::Completed);
}

// --- what confirms a subpage --------------------------------------------------

// What the controller answers in place of its usual answer, once, to the
// first write or the first echo request of register 256.
enum class Answering { Write, EchoRequest };

struct ConfirmRow {
  const char* name;
  Answering answering;
  std::function<TBytes(const TSentTelegram& request, const TBytes& subpage)> answer;
  bool confirms;
};

class ConfirmationTest : public CoreFixture, public ::testing::WithParamInterface<ConfirmRow> {};

TEST_P(ConfirmationTest, OnlyTheEchoOfTheSubpageAfterItsRequestConfirmsIt) {
  const ConfirmRow& row = GetParam();
  std::size_t answeredAt = 0;
  controller_.SetResponder([&](const TSentTelegram& t) -> std::optional<TBytes> {
    const bool wanted = t.Register() == 256 && answeredAt == 0 &&
                        t.WriteFlag() == (row.answering == Answering::Write);
    if (!wanted) return std::nullopt;
    answeredAt = controller_.Telegrams().size();
    return row.answer(t, ExpectedSubpage(ImagePage(0), 0, false, 0));
  });
  Run(1);

  // A confirmation moves on to subpage 1 (register 257); anything else keeps
  // the tool at register 256: the request again, the echo request, or a rewrite.
  ASSERT_NE(answeredAt, 0U);
  ASSERT_GT(controller_.Telegrams().size(), answeredAt);
  EXPECT_EQ(controller_.Telegrams()[answeredAt].Register(), row.confirms ? 257 : 256);
  // Every subpage is confirmed once in the end, never by the odd answer.
  const auto confirmed = All<write_event::SubpageConfirmed>();
  ASSERT_EQ(confirmed.size(), 20U);
  EXPECT_EQ(confirmed[0].Subpage, 0);
}

TBytes Echo(std::uint8_t destination, std::uint8_t flags, std::uint8_t control, std::uint16_t reg,
            TBytes payload) {
  return BuildFrame(destination, 8, flags, control, reg, payload);
}

constexpr std::uint8_t kWriteControl = 0x80 | 0x60 | 26;
constexpr std::uint8_t kEchoControl = 0x60 | 26;

INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmationTest,
    ::testing::Values(ConfirmRow{"WriteAck", Answering::Write,
                                 [](const TSentTelegram&, const TBytes&) {
                                   return Echo(63, 0, kWriteControl, 256, {});
                                 },
                                 false},
                      ConfirmRow{"ReadAnswerToTheWriteCarryingTheSubpage", Answering::Write,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kEchoControl, 256, subpage);
                                 },
                                 false},
                      ConfirmRow{"EchoOfTheSubpage", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kEchoControl, 256, subpage);
                                 },
                                 true},
                      ConfirmRow{"EchoWithLengthFlags4", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 4, kEchoControl, 256, subpage);
                                 },
                                 true},
                      // Length flags 4 carry a frame past the reply filter's register match.
                      ConfirmRow{"EchoForTheNeighbouringRegister", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 4, kEchoControl, 257, subpage);
                                 },
                                 false},
                      ConfirmRow{"EchoWithTheWriteFlag", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kWriteControl, 256, subpage);
                                 },
                                 false},
                      // Station traffic passes the filter by its own rule.
                      ConfirmRow{"EchoToStation56", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(56, 0, kEchoControl, 256, subpage);
                                 },
                                 false},
                      ConfirmRow{"EchoToStation62", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(62, 0, kEchoControl, 256, subpage);
                                 },
                                 false},
                      ConfirmRow{"EchoToDestination191", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(191, 4, kEchoControl, 256, subpage);
                                 },
                                 false},
                      ConfirmRow{"ShortEcho", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kEchoControl, 256,
                                               TBytes(subpage.begin(), subpage.end() - 1));
                                 },
                                 false},
                      ConfirmRow{"LongEcho", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   TBytes longer = subpage;
                                   longer.push_back(0);
                                   return Echo(63, 0, kEchoControl, 256, longer);
                                 },
                                 false}),
    RowName());

// --- a subpage that never takes -------------------------------------------------

// A controller that never takes subpage 0 of page 0 (register 256).
struct StuckRow {
  const char* name;
  std::function<std::optional<TBytes>(const TSentTelegram&)> answer;
  std::size_t mismatchLines;  // "Chyba zápisu" lines before the stop
};

class StuckSubpageTest : public CoreFixture, public ::testing::WithParamInterface<StuckRow> {};

TEST_P(StuckSubpageTest, EndsTheWriteAfterTenRewritesInARow) {
  controller_.SetResponder([&](const TSentTelegram& t) -> std::optional<TBytes> {
    return t.Register() == 256 ? GetParam().answer(t) : std::nullopt;
  });
  Run(1);

  ASSERT_EQ(Ends().size(), 1U);
  EXPECT_EQ(Ends()[0].End, TWriteEnd::Unconfirmed);
  EXPECT_EQ(Ends()[0].Where, "0000/0");
  EXPECT_TRUE(All<write_event::SubpageConfirmed>().empty());
  EXPECT_FALSE(core_->Running());
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), GetParam().mismatchLines + 2);
  for (std::size_t i = 1; i <= GetParam().mismatchLines; ++i) {
    EXPECT_EQ(lines[i], EchoMismatchText(0, 0));
  }
  EXPECT_EQ(lines.back(),
            "Zápis programu do regulátoru přerušen: regulátor nepotvrdil podstránku 0000/0");
  // Nothing goes out after the stop, not even on the resend timer.
  const std::size_t sent = SentTelegrams().size();
  core_->Tmr_SendTLGTimer(5000);
  Take();
  EXPECT_EQ(SentTelegrams().size(), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, StuckSubpageTest,
    ::testing::Values(StuckRow{"EchoAlwaysDiffers",
                               [](const TSentTelegram& request) -> std::optional<TBytes> {
                                 if (request.WriteFlag())
                                   return Echo(63, 0, request.Control(), 256, {});
                                 return Echo(63, 0, request.Control(), 256, TBytes(26, 0xEE));
                               },
                               11},
                      StuckRow{"EchoOf25Bytes",
                               [](const TSentTelegram& request) -> std::optional<TBytes> {
                                 if (request.WriteFlag())
                                   return Echo(63, 0, request.Control(), 256, {});
                                 return Echo(63, 0, request.Control(), 256, TBytes(25, 0));
                               },
                               11},
                      StuckRow{"ReadAnswerInPlaceOfEveryWriteAck",
                               [](const TSentTelegram& request) -> std::optional<TBytes> {
                                 return Echo(63, 0, request.Control() & 0x7F, 256,
                                             request.Payload());
                               },
                               11},
                      StuckRow{"AckInPlaceOfEveryEcho",
                               [](const TSentTelegram& request) -> std::optional<TBytes> {
                                 return Echo(63, 0, request.Control() | 0x80, 256, {});
                               },
                               1}),
    RowName());

// --- resend and cancel ---------------------------------------------------------

using ResendTest = CoreFixture;

TEST_F(ResendTest, HeadGoesOutAgainOnlyAfterMoreThanASecondOfQuiet) {
  std::uint32_t tick = 0xFFFFFE00U;  // the quiet time is counted across the wrap
  Start(1, tick);
  ASSERT_EQ(SentTelegrams().size(), 3U);

  tick += 1000;
  core_->Tmr_SendTLGTimer(tick);
  Take();
  EXPECT_EQ(SentTelegrams().size(), 3U);

  tick += 1;
  core_->Tmr_SendTLGTimer(tick);
  Take();
  ASSERT_EQ(SentTelegrams().size(), 4U);
  EXPECT_EQ(SentTelegrams()[3], kWakeUpRead);

  // A received frame counts as activity, even one that is not an answer.
  core_->ReceiveData(BuildFrame(63, 8, 0, 0x6F, 0x0010, {}), tick);
  EXPECT_EQ(core_->Link().ActivityStamp(), tick);
  tick += 1000;
  core_->Tmr_SendTLGTimer(tick);
  Take();
  EXPECT_EQ(SentTelegrams().size(), 4U);
}

using CancelTest = CoreFixture;

TEST_F(CancelTest, ClosesTheAddressWindowAndSendsNothingMore) {
  std::uint32_t tick = 1000;
  Start(1, tick);

  core_->Btn_PrerusitClick();
  Take();

  EXPECT_FALSE(core_->Running());
  EXPECT_EQ(All<write_event::Stopped>().size(), 1U);
  ASSERT_EQ(Ends().size(), 1U);
  EXPECT_EQ(Ends()[0].End, TWriteEnd::Cancelled);
  EXPECT_EQ(core_->Link().QueuedItems(), 0U);
  EXPECT_EQ(core_->Link().AddressWindow(), std::make_pair(std::uint16_t{0}, std::uint16_t{0}));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1], kLogCancelled);

  // The late answer changes nothing and the timer sends nothing.
  core_->ReceiveData(BuildFrame(63, 8, 0, 0x01, 0x0D01, {0x01}), tick);
  tick += 5000;
  core_->Tmr_SendTLGTimer(tick);
  Take();
  EXPECT_EQ(SentTelegrams().size(), 3U);
  EXPECT_EQ(Ends().size(), 1U);
}

TEST_F(CancelTest, TelegramsNotYetTakenAreWithdrawn) {
  core_->Start(Image(1), 0);
  core_->Btn_PrerusitClick();
  Take();
  EXPECT_TRUE(SentTelegrams().empty());
  EXPECT_EQ(Ends().size(), 1U);
}

}  // namespace
