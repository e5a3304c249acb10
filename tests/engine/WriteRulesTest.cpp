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
#include "tests/support/RowNames.h"
#include "tests/support/Subpages.h"

namespace {

using dztest::PrintTo;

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
// What the tool does with it: moves on to the next subpage, asks for the echo
// (again), writes the subpage again after a differing echo, or ignores it and
// leaves the head to the resend timer.
enum class Outcome { Confirmed, EchoRequest, Rewrite, Ignored };

struct ConfirmRow {
  const char* name;
  Answering answering;
  std::function<TBytes(const TSentTelegram& request, const TBytes& subpage)> answer;
  Outcome outcome;
};

class ConfirmationTest : public CoreFixture, public ::testing::WithParamInterface<ConfirmRow> {};

TEST_P(ConfirmationTest, ReadAnswersForTheSubpageAreComparedOnTheirFirst26Bytes) {
  const ConfirmRow& row = GetParam();
  std::size_t answeredAt = 0;
  controller_.SetResponder([&](const TSentTelegram& t) -> std::optional<TBytes> {
    const bool wanted = t.Register() == 256 && answeredAt == 0 &&
                        t.WriteFlag() == (row.answering == Answering::Write);
    if (!wanted) return std::nullopt;
    answeredAt = controller_.Telegrams().size();
    return row.answer(t, ExpectedSubpage(ImagePage(0), 0, false, 0));
  });
  RunWithResends(1);

  ASSERT_NE(answeredAt, 0U);
  ASSERT_GT(controller_.Telegrams().size(), answeredAt);
  const TSentTelegram& next = controller_.Telegrams()[answeredAt];
  switch (row.outcome) {
    case Outcome::Confirmed:
      EXPECT_EQ(next.Register(), 257);
      break;
    case Outcome::EchoRequest:
      EXPECT_EQ(next.Register(), 256);
      EXPECT_FALSE(next.WriteFlag());
      break;
    case Outcome::Rewrite:
    case Outcome::Ignored:
      EXPECT_EQ(next.Register(), 256);
      break;
  }
  // Only an ignored answer leaves the head to the timer; the rest answer at once.
  EXPECT_EQ(core_->Resends(), row.outcome == Outcome::Ignored ? 1 : 0);
  EXPECT_EQ(core_->Rewrites(), row.outcome == Outcome::Rewrite ? 1 : 0);
  EXPECT_EQ(All<write_event::EchoMismatch>().size(), row.outcome == Outcome::Rewrite ? 1U : 0U);
  // Every subpage is confirmed once in the end.
  ASSERT_EQ(All<write_event::SubpageConfirmed>().size(), 20U);
  ASSERT_EQ(Ends().size(), 1U);
  EXPECT_EQ(Ends()[0].End, TWriteEnd::Completed);
}

TBytes Echo(std::uint8_t destination, std::uint8_t flags, std::uint8_t control, std::uint16_t reg,
            TBytes payload) {
  return BuildFrame(destination, 8, flags, control, reg, payload);
}

TBytes Changed(TBytes bytes) {
  bytes[5] ^= 0x01;
  return bytes;
}
TBytes Longer(TBytes bytes) {
  bytes.push_back(0);
  return bytes;
}
TBytes Shorter(TBytes bytes) {
  bytes.pop_back();
  return bytes;
}

constexpr std::uint8_t kWriteControl = 0x80 | 0x60 | 26;
constexpr std::uint8_t kEchoControl = 0x60 | 26;

INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmationTest,
    ::testing::Values(ConfirmRow{"WriteAck", Answering::Write,
                                 [](const TSentTelegram&, const TBytes&) {
                                   return Echo(63, 0, kWriteControl, 256, {});
                                 },
                                 Outcome::EchoRequest},
                      // A read answer to the write itself is compared as an echo.
                      ConfirmRow{"ReadAnswerToTheWriteCarryingTheSubpage", Answering::Write,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kEchoControl, 256, subpage);
                                 },
                                 Outcome::Confirmed},
                      ConfirmRow{"ReadAnswerToTheWriteWithOtherBytes", Answering::Write,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kEchoControl, 256, Changed(subpage));
                                 },
                                 Outcome::Rewrite},
                      ConfirmRow{"EchoOfTheSubpage", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kEchoControl, 256, subpage);
                                 },
                                 Outcome::Confirmed},
                      ConfirmRow{"EchoWithOneByteChanged", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kEchoControl, 256, Changed(subpage));
                                 },
                                 Outcome::Rewrite},
                      ConfirmRow{"EchoOf25Bytes", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kEchoControl, 256, Shorter(subpage));
                                 },
                                 Outcome::Rewrite},
                      // The payload count is not checked: a byte behind the 26 does not matter.
                      ConfirmRow{"EchoOf27Bytes", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kEchoControl, 256, Longer(subpage));
                                 },
                                 Outcome::Confirmed},
                      ConfirmRow{"EchoWithLengthFlags4", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 4, kEchoControl, 256, subpage);
                                 },
                                 Outcome::Confirmed},
                      // 191 frames like 63; length flags 4 carry it past the last-sent match.
                      ConfirmRow{"EchoToDestination191WithLengthFlags4", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(191, 4, kEchoControl, 256, subpage);
                                 },
                                 Outcome::Confirmed},
                      ConfirmRow{"EchoToDestination191WithoutLengthFlags", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(191, 0, kEchoControl, 256, subpage);
                                 },
                                 Outcome::Ignored},
                      ConfirmRow{"EchoForTheNeighbouringRegister", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 4, kEchoControl, 257, subpage);
                                 },
                                 Outcome::Ignored},
                      ConfirmRow{"EchoWithTheWriteFlag", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(63, 0, kWriteControl, 256, subpage);
                                 },
                                 Outcome::EchoRequest},
                      // Station traffic passes the filter by its own rule.
                      ConfirmRow{"EchoToStation56", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(56, 0, kEchoControl, 256, subpage);
                                 },
                                 Outcome::Ignored},
                      ConfirmRow{"EchoToStation62", Answering::EchoRequest,
                                 [](const TSentTelegram&, const TBytes& subpage) {
                                   return Echo(62, 0, kEchoControl, 256, subpage);
                                 },
                                 Outcome::Ignored}),
    RowName());

// --- the rewrite limit ----------------------------------------------------------

// A controller whose echo of subpage 0 of page 0 (register 256) always differs.
std::optional<TBytes> AlwaysDiffering(const TSentTelegram& request) {
  if (request.Register() != 256) return std::nullopt;
  if (request.WriteFlag()) return Echo(63, 0, request.Control(), 256, {});
  return Echo(63, 0, request.Control(), 256, TBytes(26, 0xEE));
}

struct LimitRow {
  const char* name;
  int limit;
};

class RewriteLimitTest : public CoreFixture, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(RewriteLimitTest, StopsAfterTheFirstWriteAndLimitRewrites) {
  const int limit = GetParam().limit;
  core_->SetRewriteLimit(limit);
  controller_.SetResponder(AlwaysDiffering);
  Run(1);

  int writes256 = 0;
  for (const TSentTelegram& t : controller_.Telegrams()) {
    writes256 += t.Register() == 256 && t.WriteFlag() ? 1 : 0;
  }
  EXPECT_EQ(writes256, limit + 1);
  EXPECT_EQ(core_->Rewrites(), limit);
  ASSERT_EQ(Ends().size(), 1U);
  EXPECT_EQ(Ends()[0].End, TWriteEnd::Unconfirmed);
  EXPECT_EQ(Ends()[0].Where, "0000/0");
  EXPECT_TRUE(All<write_event::SubpageConfirmed>().empty());
  EXPECT_FALSE(core_->Running());
  // The start, one line per differing echo, the stop.
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(limit + 1 + 2));
  for (int i = 1; i <= limit + 1; ++i) {
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], EchoMismatchText(0, 0));
  }
  EXPECT_EQ(lines.back(),
            "Zápis programu do regulátoru přerušen: regulátor nepotvrdil podstránku 0000/0");
  // Nothing goes out after the stop, not even on the resend timer.
  const std::size_t sent = SentTelegrams().size();
  core_->ResendTick(5000);
  Take();
  EXPECT_EQ(SentTelegrams().size(), sent);
}

INSTANTIATE_TEST_SUITE_P(Limits, RewriteLimitTest,
                         ::testing::Values(LimitRow{"One", 1}, LimitRow{"Three", 3},
                                           LimitRow{"Ten", 10}),
                         RowName());

// Without a limit (the window's way) nothing but the operator ends it: the
// subpage is written again for every differing echo, or asked for again for
// every acknowledgement in place of an echo.
struct EndlessRow {
  const char* name;
  std::function<std::optional<TBytes>(const TSentTelegram&)> answer;
  int rewritesPerAnswer;
};

class NoRewriteLimitTest : public CoreFixture, public ::testing::WithParamInterface<EndlessRow> {};

TEST_P(NoRewriteLimitTest, GoesOnUntilCancelled) {
  constexpr int kAnswers = 200;
  int answers = 0;
  controller_.SetResponder([&](const TSentTelegram& t) -> std::optional<TBytes> {
    if (t.Register() != 256) return std::nullopt;
    if (++answers > kAnswers) return TBytes{};  // the controller falls silent
    return GetParam().answer(t);
  });
  Run(1);

  EXPECT_TRUE(core_->Running());
  EXPECT_TRUE(Ends().empty());
  const int rewrites = core_->Rewrites();
  EXPECT_GE(rewrites, GetParam().rewritesPerAnswer * (kAnswers / 2 - 1));
  EXPECT_EQ(All<write_event::EchoMismatch>().size(), static_cast<std::size_t>(rewrites));
  core_->Cancel();
  Take();
  ASSERT_EQ(Ends().size(), 1U);
  EXPECT_EQ(Ends()[0].End, TWriteEnd::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, NoRewriteLimitTest,
    ::testing::Values(EndlessRow{"EchoAlwaysDiffers", AlwaysDiffering, 1},
                      EndlessRow{"AckInPlaceOfEveryEcho",
                                 [](const TSentTelegram& request) -> std::optional<TBytes> {
                                   return Echo(63, 0, request.Control() | 0x80, 256, {});
                                 },
                                 0}),
    RowName());

// --- progress -------------------------------------------------------------------

using ProgressTest = CoreFixture;

// A controller that answers every tenth echo request with a wake-up answer
// starts identification and the pages over again: each such answer is a
// restart, and every confirmation after it is progress, so a write that
// restarts once late on is not taken for one that stands still.
TEST_F(ProgressTest, RestartsAreCountedAndConfirmationsStayProgress) {
  int echoes = 0;
  const TBytes wakeUp = Echo(63, 4, 0x01, 0x0D01, {0x01});
  controller_.SetResponder([&](const TSentTelegram& t) -> std::optional<TBytes> {
    if (t.WriteFlag() || t.Mode() != 3 || t.Register() < 256) return std::nullopt;
    return ++echoes % 10 == 0 ? std::optional<TBytes>(wakeUp) : std::nullopt;
  });
  core_->Start(Image(3), 0);
  std::uint32_t now = 0;
  std::optional<std::uint32_t> progressAtFirstRestart;
  int lastGauge = 0;
  while (auto event = core_->TakeEvent()) {
    ++now;
    if (const auto* step = std::get_if<write_event::Progress>(&*event)) lastGauge = step->Value;
    if (const auto* telegram = std::get_if<write_event::Telegram>(&*event)) {
      const TBytes answers = controller_.Receive(telegram->Bytes);
      if (!answers.empty()) core_->ReceiveData(answers, now);
    }
    if (echoes == 10 && !progressAtFirstRestart) progressAtFirstRestart = core_->LastProgressTick();
    if (echoes >= 200) break;
  }
  ASSERT_TRUE(core_->Running());
  ASSERT_TRUE(progressAtFirstRestart);
  // Twenty rounds of identification and nine subpages each.
  EXPECT_GT(lastGauge, 19 * (4 + 9));
  EXPECT_EQ(core_->Restarts(), 20);
  EXPECT_GT(core_->LastProgressTick(), *progressAtFirstRestart + 800U);
}

// The wake-up read answered twice (the first answer late, after a resend)
// restarts nothing: nothing was confirmed in between.
TEST_F(ProgressTest, ASecondAnswerToTheWakeUpReadIsNoRestart) {
  const TBytes wakeUp = Echo(63, 4, 0x01, 0x0D01, {0x01});
  Start(1, 0);
  core_->ReceiveData(wakeUp, 10);
  core_->ReceiveData(wakeUp, 20);
  Take();
  EXPECT_EQ(core_->Restarts(), 0);
  ASSERT_TRUE(core_->Running());
}

// --- resend and cancel ---------------------------------------------------------

using ResendTest = CoreFixture;

TEST_F(ResendTest, HeadGoesOutAgainOnlyAfterMoreThanASecondOfQuiet) {
  std::uint32_t tick = 0xFFFFFE00U;  // the quiet time is counted across the wrap
  Start(1, tick);
  ASSERT_EQ(SentTelegrams().size(), 3U);

  tick += 1000;
  core_->ResendTick(tick);
  Take();
  EXPECT_EQ(SentTelegrams().size(), 3U);

  tick += 1;
  core_->ResendTick(tick);
  Take();
  ASSERT_EQ(SentTelegrams().size(), 4U);
  EXPECT_EQ(SentTelegrams()[3], kWakeUpRead);

  // A received frame counts as activity, even one that is not an answer.
  core_->ReceiveData(BuildFrame(63, 8, 0, 0x6F, 0x0010, {}), tick);
  EXPECT_EQ(core_->Link().ActivityStamp(), tick);
  tick += 1000;
  core_->ResendTick(tick);
  Take();
  EXPECT_EQ(SentTelegrams().size(), 4U);
}

using CancelTest = CoreFixture;

TEST_F(CancelTest, ClosesTheAddressWindowAndSendsNothingMore) {
  std::uint32_t tick = 1000;
  Start(1, tick);

  core_->Cancel();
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
  core_->ResendTick(tick);
  Take();
  EXPECT_EQ(SentTelegrams().size(), 3U);
  EXPECT_EQ(Ends().size(), 1U);
}

// The receive buffer lives as long as the program: a cancel and a new start
// keep the bytes of a frame that is still coming in.
TEST_F(CancelTest, KeepsTheReceiveBufferForTheNextWrite) {
  Start(1);
  const TBytes wakeUpAnswer = BuildFrame(63, 8, 0, 0x01, 0x0D01, {0x01});
  const TBytes head(wakeUpAnswer.begin(), wakeUpAnswer.begin() + 5);
  const TBytes rest(wakeUpAnswer.begin() + 5, wakeUpAnswer.end());
  core_->ReceiveData(head, 0);
  core_->Cancel();
  EXPECT_EQ(core_->ReceiveBufferSize(), head.size());
  Start(1);
  EXPECT_EQ(core_->ReceiveBufferSize(), head.size());
  core_->ReceiveData(rest, 0);
  Take();
  // The wake-up answer went through: identification read A is on its way.
  const std::vector<TBytes> sent = SentTelegrams();
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent.back()[7], 0x00);  // register 0, low byte
  EXPECT_EQ(sent.back()[6], 0x6F);  // read, mode 3, 15 bytes
}

TEST_F(CancelTest, TelegramsNotYetTakenAreWithdrawn) {
  core_->Start(Image(1), 0);
  core_->Cancel();
  Take();
  EXPECT_TRUE(SentTelegrams().empty());
  EXPECT_EQ(Ends().size(), 1U);
}

}  // namespace
