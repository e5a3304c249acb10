/*
 * Runs ParseSimOptions over argument lists and checks the TSimParse it returns. A good command
 * line fills Options; help and version set their own flag and leave both Options and Error empty;
 * a refused one leaves Options empty and gives the reason in Error. The tests go from defaults
 * through each group of options to a table of refused inputs with their exact messages. Options is
 * asserted before it is dereferenced in the main cases, with Error printed if it is missing.
 */
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Taking a vector lets the tests write their arguments as a braced list. The views point at string
// literals, which outlive the call.
TSimParse Parse(const std::vector<std::string_view>& arguments) {
  return ParseSimOptions(arguments);
}

TEST(SimOptions, DefaultsWithLinkOnly) {
  const TSimParse parse = Parse({"--link", "/tmp/port"});
  // Has to be fatal, since the next line dereferences Options.
  ASSERT_TRUE(parse.Options) << parse.Error;
  const TSimOptions& options = *parse.Options;
  EXPECT_EQ(options.Link, "/tmp/port");
  EXPECT_EQ(options.Serial, "SIM00001");
  EXPECT_EQ(options.Date, "2026-12-15");
  EXPECT_FALSE(options.Pace);
  // Holds only because --pace is absent; the turnaround table below shows the paced default of 10.
  EXPECT_EQ(options.TurnaroundMs, 0);
  EXPECT_EQ(options.Faults.Drop, 0);
  EXPECT_FALSE(options.Faults.Mismatch);
  EXPECT_FALSE(options.Once);
  EXPECT_FALSE(options.Seed);
}

// One command line and the turnaround in milliseconds that must come out of it.
struct TTurnaroundRow {
  const char* Name;
  std::vector<std::string_view> Arguments;
  int TurnaroundMs;
  friend void PrintTo(const TTurnaroundRow& row, std::ostream* out) { *out << row.Name; }
};

class SimTurnaround : public ::testing::TestWithParam<TTurnaroundRow> {};

TEST_P(SimTurnaround, DefaultsToTheBusTurnaroundWhenPaced) {
  const TSimParse parse = Parse(GetParam().Arguments);
  ASSERT_TRUE(parse.Options) << parse.Error;
  EXPECT_EQ(parse.Options->TurnaroundMs, GetParam().TurnaroundMs);
}

// The default depends on two options. GivenWinsOverPace passes 0 ahead of --pace, so the parser
// must tell a given 0 from no value at all, and a later --pace must not replace it with 10.
INSTANTIATE_TEST_SUITE_P(
    Sim, SimTurnaround,
    ::testing::Values(TTurnaroundRow{"UnpacedAnswersAtOnce", {"--link", "p"}, 0},
                      TTurnaroundRow{"PacedWaitsTheBusTurnaround", {"--link", "p", "--pace"}, 10},
                      TTurnaroundRow{
                          "GivenWinsOverPace", {"--turnaround", "0", "--pace", "--link", "p"}, 0},
                      TTurnaroundRow{"GivenWithoutPace", {"--link", "p", "--turnaround", "3"}, 3}),
    [](const ::testing::TestParamInfo<TTurnaroundRow>& row) {
      return std::string(row.param.Name);
    });

TEST(SimOptions, EveryOptionTakesEffect) {
  // Mixes the two ways to pass a value, --link=/tmp/p in one argument and --serial followed by its
  // value in the next. The seed is 2^64 - 1, the largest 64-bit value, which a signed or
  // floating-point conversion would spoil.
  const TSimParse parse = Parse({"--link=/tmp/p",
                                 "--serial",
                                 "Č-7",
                                 "--date",
                                 "2027",
                                 "--pace",
                                 "--turnaround",
                                 "15",
                                 "--drop",
                                 "0.25",
                                 "--corrupt=1",
                                 "--noise",
                                 "0",
                                 "--split",
                                 "--mismatch",
                                 "3/9",
                                 "--silent",
                                 "--once",
                                 "--dump",
                                 "out.bin",
                                 "--seed",
                                 "18446744073709551615",
                                 "--verbose"});
  ASSERT_TRUE(parse.Options) << parse.Error;
  const TSimOptions& options = *parse.Options;
  EXPECT_EQ(options.Link, "/tmp/p");
  // The first letter takes more than one byte in UTF-8 and must come through unchanged.
  EXPECT_EQ(options.Serial, "Č-7");
  EXPECT_EQ(options.Date, "2027");
  EXPECT_TRUE(options.Pace);
  EXPECT_EQ(options.TurnaroundMs, 15);
  // 0.25 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(options.Faults.Drop, 0.25);
  EXPECT_EQ(options.Faults.Corrupt, 1);
  EXPECT_EQ(options.Faults.Noise, 0);
  EXPECT_TRUE(options.Faults.Split);
  ASSERT_TRUE(options.Faults.Mismatch);
  // 3/9 is page, then subpage; 9 is the highest subpage, as the table of refused values turns down
  // 10.
  EXPECT_EQ(options.Faults.Mismatch->Page, 3);
  EXPECT_EQ(options.Faults.Mismatch->Subpage, 9);
  EXPECT_TRUE(options.Faults.Silent);
  EXPECT_TRUE(options.Once);
  EXPECT_EQ(options.Dump, "out.bin");
  EXPECT_EQ(options.Seed, 18446744073709551615ULL);
  EXPECT_TRUE(options.Verbose);
}

TEST(SimOptions, AnswerStylesAndAMismatchOnEveryEcho) {
  const TSimParse parse =
      Parse({"--link", "p", "--answer-writes-with-data", "--high-destination", "--echo-extra", "3",
             "--mismatch-always", "0/2", "--wake-up-every", "10"});
  ASSERT_TRUE(parse.Options) << parse.Error;
  const TSimOptions& options = *parse.Options;
  EXPECT_TRUE(options.Style.DataForWrites);
  EXPECT_TRUE(options.Style.HighDestination);
  // The largest count accepted; 4 is refused in the table below.
  EXPECT_EQ(options.Style.EchoExtraBytes, 3);
  ASSERT_TRUE(options.Faults.Mismatch);
  EXPECT_EQ(options.Faults.Mismatch->Subpage, 2);
  // --mismatch-always fills the same Mismatch field as --mismatch and sets this flag on top.
  EXPECT_TRUE(options.Faults.MismatchEvery);
  EXPECT_EQ(options.Faults.WakeUpEvery, 10);
  // The plain form must leave the flag off, or its mismatch would not be limited to one echo.
  EXPECT_FALSE(Parse({"--link", "p", "--mismatch", "0/2"}).Options->Faults.MismatchEvery);
}

TEST(SimOptions, LineCasesForTheDiagnosis) {
  const TSimParse parse = Parse({"--link", "p", "--inverted", "--wrong-speed", "--chatter",
                                 "--echo-writer", "--stop-at-page", "7"});
  ASSERT_TRUE(parse.Options) << parse.Error;
  const TSimOptions& options = *parse.Options;
  EXPECT_TRUE(options.Faults.Inverted);
  EXPECT_TRUE(options.Faults.WrongSpeed);
  EXPECT_TRUE(options.Faults.Chatter);
  EXPECT_TRUE(options.EchoWriter);
  EXPECT_EQ(options.Faults.StopAtPage, 7);
  // Copies the options, because the parse result is a temporary that ends with this statement. The
  // check after it makes sure the line cases stay off unless asked for.
  const TSimOptions plain = *Parse({"--link", "p"}).Options;
  EXPECT_FALSE(plain.Faults.Inverted || plain.Faults.WrongSpeed || plain.Faults.Chatter ||
               plain.EchoWriter || plain.Faults.StopAtPage);
}

TEST(SimOptions, HelpNeedsNoLink) {
  for (std::string_view help : {"--help", "-h"}) {
    const TSimParse parse = Parse({help});
    EXPECT_TRUE(parse.Help);
    // A missing Options is not an error by itself, so a caller has to look at Help and Version
    // before reporting one.
    EXPECT_FALSE(parse.Options);
    EXPECT_TRUE(parse.Error.empty());
  }
}

TEST(SimOptions, VersionNeedsNoLink) {
  // Both -V and -v ask for the version; verbose output is tested above through its long name.
  for (std::string_view version : {"--version", "-V", "-v"}) {
    // Adds the spelling to a failure message, as the loop would otherwise not show which one
    // failed.
    SCOPED_TRACE(version);
    const TSimParse parse = Parse({version});
    EXPECT_TRUE(parse.Version);
    EXPECT_FALSE(parse.Help);
    EXPECT_FALSE(parse.Options);
    EXPECT_TRUE(parse.Error.empty());
  }
  // A flag given a value is refused, even one that would end the run by itself.
  EXPECT_EQ(Parse({"--version=1"}).Error, "--version takes no value");
}

struct TBadRow {
  const char* Name;
  std::vector<std::string_view> Arguments;
  // The whole message, compared exactly, so a change in wording has to be made here too.
  const char* Error;
  friend void PrintTo(const TBadRow& row, std::ostream* out) { *out << row.Name; }
};

class BadOptionsTest : public testing::TestWithParam<TBadRow> {};

TEST_P(BadOptionsTest, RefusedWithReason) {
  const TSimParse parse = Parse(GetParam().Arguments);
  // A refused line must not hand out half-filled options.
  EXPECT_FALSE(parse.Options);
  EXPECT_FALSE(parse.Help);
  EXPECT_EQ(parse.Error, GetParam().Error);
}

// Several rows sit just past a value accepted above: --echo-extra 4 after 3, subpage 10 after 9, a
// rate of 1.5 after 1. LinkWithoutValue and EmptyLink differ in that the first has no value at all
// while --link= has an empty one, so its message ends right after the blank. In RateNegative and
// SeedNegative the argument after the option starts with a dash and is still read as its value.
// RateTrailingText shows that a number must use up the whole text.
INSTANTIATE_TEST_SUITE_P(
    SimOptions, BadOptionsTest,
    testing::Values(
        TBadRow{"NoArguments", {}, "--link PATH is required"},
        TBadRow{"LinkWithoutValue", {"--link"}, "--link needs a value"},
        TBadRow{"EmptyLink", {"--link="}, "bad value for --link: "},
        TBadRow{"Unknown", {"--link", "p", "--fast"}, "unknown argument: --fast"},
        // A frame carries at most 29 payload bytes.
        TBadRow{"WakeUpEveryZero",
                {"--link", "p", "--wake-up-every", "0"},
                "bad value for --wake-up-every: 0"},
        TBadRow{"EchoExtraBeyondTheFrame",
                {"--link", "p", "--echo-extra", "4"},
                "bad value for --echo-extra: 4"},
        TBadRow{"Positional", {"--link", "p", "extra"}, "unknown argument: extra"},
        TBadRow{"StopPastThePageArea",
                {"--link", "p", "--stop-at-page", "160"},
                "bad value for --stop-at-page: 160"},
        TBadRow{"LineCaseWithValue", {"--link", "p", "--chatter=1"}, "--chatter takes no value"},
        TBadRow{"RateAboveOne", {"--link", "p", "--drop", "1.5"}, "bad value for --drop: 1.5"},
        TBadRow{"RateNegative", {"--link", "p", "--noise", "-0.1"}, "bad value for --noise: -0.1"},
        TBadRow{"RateNotANumber",
                {"--link", "p", "--corrupt", "often"},
                "bad value for --corrupt: often"},
        TBadRow{
            "RateTrailingText", {"--link", "p", "--drop", "0.1x"}, "bad value for --drop: 0.1x"},
        TBadRow{"TurnaroundNegative",
                {"--link", "p", "--turnaround", "-1"},
                "bad value for --turnaround: -1"},
        TBadRow{"TurnaroundTooLong",
                {"--link", "p", "--turnaround", "60001"},
                "bad value for --turnaround: 60001"},
        TBadRow{"MismatchWithoutSlash",
                {"--link", "p", "--mismatch", "3"},
                "bad value for --mismatch: 3"},
        TBadRow{"MismatchSubpageTen",
                {"--link", "p", "--mismatch", "0/10"},
                "bad value for --mismatch: 0/10"},
        TBadRow{"MismatchPageBeyondArea",
                {"--link", "p", "--mismatch", "160/0"},
                "bad value for --mismatch: 160/0"},
        TBadRow{"SeedNegative", {"--link", "p", "--seed", "-3"}, "bad value for --seed: -3"},
        TBadRow{"FlagWithValue", {"--link", "p", "--pace=1"}, "--pace takes no value"}),
    [](const testing::TestParamInfo<TBadRow>& row) { return row.param.Name; });

}  // namespace
