/*
 * Feeds hand-made bus counters and an end cause to Diagnose, one table row per case, and compares
 * the resulting code, a part of the text and the echo note. The rows come from small builders that
 * take and return TBusCounts by value and can be wrapped around one another, so a row states just
 * the counters it is about. A separate test pins down the one-line summary that CountsText makes
 * of the same counters.
 */
#include "cli/Diagnosis.h"

#include <gtest/gtest.h>

namespace {

// TextPart need only occur somewhere in the text, so the wording around it may change freely. Name
// becomes the test's suffix and must be unique among the rows.
struct TVerdictRow {
  const char* Name;
  TBusCounts Counts;
  TEndCause Cause;
  const char* Code;
  const char* TextPart;
  bool EchoNote;
};

// FramesCut is summed from bySource: {20: 4, 21: 1} gives 5. Echo bytes are part of the unframed
// ones, so a caller includes them there: 60 unframed with 48 echoed leaves 12 bytes of noise.
TBusCounts Counts(std::uint64_t received, std::uint64_t unframed,
                  std::map<int, std::uint64_t> bySource, std::uint64_t echoes = 0,
                  std::uint64_t echoBytes = 0) {
  TBusCounts c;
  c.TelegramsSent = 4;
  c.BytesReceived = received;
  c.UnframedBytes = unframed;
  c.FramesBySource = std::move(bySource);
  for (const auto& [source, frames] : c.FramesBySource) c.FramesCut += frames;
  c.OwnEchoes = echoes;
  c.EchoBytes = echoBytes;
  return c;
}

TBusCounts WithLineErrors(TBusCounts c, std::uint32_t framing) {
  c.LineErrors = TLineErrorCounts{framing, 0, 0, 0};
  return c;
}

// Page 0 is a real page here: the assignment sets LastAnswerPage even for 0, which differs from
// having no page at all.
TBusCounts AnsweredUntil(int page) {
  TBusCounts c = Counts(400, 0, {{8, 30}});
  c.LastAnswerUs = 5'000'000;
  c.LastAnswerPage = page;
  return c;
}

// Counts sums only frames with a known source, so the two bad ones are added to FramesCut here.
// Over an empty bySource that makes 2 frames cut and no sender.
TBusCounts WithBadSums(TBusCounts c) {
  c.BadDataSums = 2;
  c.FramesCut += 2;
  return c;
}

class Verdicts : public ::testing::TestWithParam<TVerdictRow> {};

TEST_P(Verdicts, ComeFromTheCounts) {
  const TVerdictRow& row = GetParam();
  const TDiagnosis d = Diagnose(row.Counts, row.Cause);
  EXPECT_EQ(d.Code, row.Code);
  // Ties the code string to the enum value, so the two fields of one diagnosis cannot drift apart.
  EXPECT_EQ(d.Code, VerdictCode(d.Verdict));
  EXPECT_NE(d.Text.find(row.TextPart), std::string::npos) << d.Text;
  EXPECT_FALSE(d.Check.empty());
  EXPECT_EQ(d.EchoNote, row.EchoNote);
}

// Each echo here is an 11-byte telegram and its lead byte.
INSTANTIATE_TEST_SUITE_P(
    Diagnosis, Verdicts,
    ::testing::Values(TVerdictRow{"Silent", Counts(0, 0, {}), TEndCause::Timeout, "silent",
                                  "nothing came back", false},
                      TVerdictRow{"StrayBytes", Counts(40, 40, {}), TEndCause::Timeout, "garbled",
                                  "no telegram", false},
                      TVerdictRow{"LineErrorsOnly", WithLineErrors(Counts(0, 0, {}), 3),
                                  TEndCause::Timeout, "garbled", "line errors", false},
                      TVerdictRow{"BadSumsOnly", WithBadSums(Counts(60, 0, {})), TEndCause::Timeout,
                                  "garbled", "no telegram", false},
                      TVerdictRow{"OwnEchoOnly", Counts(48, 48, {}, 4, 48), TEndCause::Timeout,
                                  "own_echo", "only our own telegrams", false},
                      TVerdictRow{"EchoAndNoise", Counts(60, 60, {}, 4, 48), TEndCause::Timeout,
                                  "garbled", "no telegram", true},
                      TVerdictRow{"OtherStations", Counts(44, 0, {{20, 4}, {21, 1}}),
                                  TEndCause::Timeout, "other_stations", "address 20, 21", false},
                      TVerdictRow{"OtherStationsAndEcho", Counts(92, 48, {{20, 4}}, 4, 48),
                                  TEndCause::Timeout, "other_stations", "none from the controller",
                                  true},
                      TVerdictRow{"StoppedAtPage", AnsweredUntil(7), TEndCause::Timeout, "stopped",
                                  "stopped at page 7", false},
                      TVerdictRow{"StoppedInIdentification",
                                  [] {
                                    // LastAnswerUs stays set while the page is cleared: something
                                    // answered, but no page was reached yet.
                                    TBusCounts c = AnsweredUntil(0);
                                    c.LastAnswerPage.reset();
                                    return c;
                                  }(),
                                  TEndCause::Timeout, "stopped", "during identification", false},
                      TVerdictRow{"ControllerWithTopBitSet", Counts(40, 0, {{0x88, 2}}),
                                  TEndCause::Timeout, "stopped", "answered", false},
                      TVerdictRow{"EchoKeptDiffering", AnsweredUntil(0), TEndCause::Unconfirmed,
                                  "echo_differed", "echo kept differing", false},
                      TVerdictRow{"PortLost", AnsweredUntil(3), TEndCause::PortLost, "port_lost",
                                  "went away", false}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(DiagnosisCounts, SayWhatCameBackInOneLine) {
  TBusCounts c = Counts(92, 48, {{8, 1}, {20, 4}}, 4, 48);
  c.BadHeaderSums = 1;
  EXPECT_EQ(CountsText(c),
            "sent 4 telegrams, received 92 bytes: 1 frame from the controller, 4 from others, 1 "
            "with a bad sum, 48 bytes in no frame, 4 own telegrams back");
  // Four different numbers, so two swapped fields would show. The exact match above also proves
  // that this clause is left out when no line errors were set.
  c.LineErrors = TLineErrorCounts{5, 1, 2, 3};
  EXPECT_NE(CountsText(c).find("; line errors: framing 5, parity 1, overrun 2, break 3"),
            std::string::npos);
}

}  // namespace
