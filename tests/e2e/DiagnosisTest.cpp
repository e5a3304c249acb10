// The diagnosis of a write that did not complete, from what the bus showed,
// and the trace of the bus.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/CliE2e.h"
#include "tests/support/RowNames.h"

namespace {

using namespace std::chrono_literals;
using namespace dze2e;
using dztest::PrintTo;

// --- the diagnosis of a write that did not complete ---------------------------

struct TVerdictCase {
  // Each row gives the simulator's behaviour, the image size, further cli options and the three
  // things expected: exit code, verdict and a piece of the trace.
  const char* Name;
  std::vector<std::string> Sim;
  int Pages;
  std::vector<std::string> Cli;
  int Exit;
  const char* Verdict;
  const char* Evidence;  // what the trace holds that led there
};

class Verdicts : public E2e, public ::testing::WithParamInterface<TVerdictCase> {};

// The verdict must agree in three places: the JSON output, the unit's record and the trace. The
// trace must also hold the bus event the verdict rests on, so a right verdict without its evidence
// fails.
TEST_P(Verdicts, ComeFromWhatTheBusShowed) {
  const TVerdictCase& c = GetParam();
  WriteImage(c.Pages);
  StartSim(c.Sim);
  const std::string trace = dir_ + "/bus.jsonl";
  const std::string record = dir_ + "/units.jsonl";
  std::vector<std::string> args = {"--port",  link_, "--json",   "--timeout", "3",
                                   "--trace", trace, "--record", record};
  // The row's options come after the common ones. The common timeout of 3 seconds keeps rows with
  // a silent or unreadable controller short.
  args.insert(args.end(), c.Cli.begin(), c.Cli.end());
  EXPECT_EQ(RunCli(args), c.Exit);
  // No row completes its write, so the simulator is stopped by signal rather than waited for.
  StopSim();

  const std::string verdict = std::string("\"verdict\":\"") + c.Verdict + "\"";
  const std::string out = CliOut();
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two lines are needed before the index size minus 2 is taken. Without this check, shorter
  // output would read outside the vector.
  ASSERT_GE(lines.size(), 2u) << out;
  // The diagnosis comes last before the finished line.
  const std::string& diagnosis = lines[lines.size() - 2];
  EXPECT_EQ(diagnosis.rfind("{\"event\":\"diagnosis\",", 0), 0u) << out;
  EXPECT_NE(diagnosis.find(verdict), std::string::npos) << diagnosis;
  EXPECT_NE(lines.back().find("\"event\":\"finished\""), std::string::npos);
  EXPECT_NE(ReadFileText(record).find(verdict), std::string::npos) << ReadFileText(record);

  const std::string traced = ReadFileText(trace);
  EXPECT_NE(traced.find(c.Evidence), std::string::npos) << traced.substr(0, 4000);
  EXPECT_NE(traced.find("\"event\":\"diagnosis\"," + verdict), std::string::npos);
  EXPECT_NE(LastLine(traced).find("\"event\":\"end\""), std::string::npos);
}

// Exit 5 goes with rows where nothing was confirmed, 6 with rows where the write had begun. In the
// evidence, 63 is the writer's address and 8 the controller's, so a frame to 60 from 20 belongs to
// neither. Names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    E2e, Verdicts,
    ::testing::Values(
        TVerdictCase{"Silent",
                     {"--silent"},
                     1,
                     {},
                     5,
                     "silent",
                     R"("event":"resend","reason":"no answer for 1000 ms")"},
        TVerdictCase{"BitsInverted", {"--inverted"}, 1, {}, 5, "garbled", R"("event":"unframed")"},
        TVerdictCase{"WrongSpeed", {"--wrong-speed"}, 1, {}, 5, "garbled", R"("event":"unframed")"},
        TVerdictCase{"AnotherStationTalks",
                     {"--chatter"},
                     1,
                     {},
                     5,
                     "other_stations",
                     R"("event":"frame","to":60,"from":20,)"},
        TVerdictCase{"OwnBytesComeBack",
                     {"--echo-writer", "--silent"},
                     1,
                     {},
                     5,
                     "own_echo",
                     R"("event":"echo")"},
        TVerdictCase{"StopsAnsweringAtPage",
                     {"--stop-at-page", "2"},
                     4,
                     {},
                     6,
                     "stopped",
                     R"("event":"frame","to":63,"from":8,)"},
        TVerdictCase{"EchoKeepsDiffering",
                     {"--mismatch-always", "0/0"},
                     1,
                     {"--max-rewrites", "2"},
                     6,
                     "echo_differed",
                     R"("reason":"the echo of page 0 subpage 0 differed")"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(E2e, PlainDiagnosisIsThreeLinesAndTheTraceIsText) {
  WriteImage(4);
  // The image has 4 pages and the controller falls silent at page 2, so there are confirmed pages
  // before the stop and the result is 6, not 5.
  StartSim({"--stop-at-page", "2"});
  const std::string trace = dir_ + "/bus.trace";
  EXPECT_EQ(RunCli({"--port", link_, "--timeout", "3", "--trace", trace}), 6);
  StopSim();
  const std::string err = CliErr();
  // The search covers the end of the first line, the whole check line and the start of the third.
  // Its position is kept so that the frame counts are looked for behind it and not in some earlier
  // message.
  const std::size_t at = err.find(
      "dazeduzaro-cli: diagnosis: the controller answered and then "
      "stopped at page 2.\n  check: the controller reset or lost "
      "power there: its supply; then write again.\n  sent ");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err.find(" frames from the controller, 0 from others, 0 with a bad sum", at),
            std::string::npos)
      << err;
  const std::string traced = ReadFileText(trace);
  EXPECT_NE(traced.find(" dtr up\n"), std::string::npos);
  EXPECT_NE(traced.find(" sent to 8 from 63 write mode 3 register 0x0100 count 26 payload "),
            std::string::npos);
  EXPECT_NE(traced.find(" diagnosis stopped: "), std::string::npos);
  // Without --json the trace is plain text. Its last line repeats the result and the exit code
  // that RunCli returned.
  EXPECT_NE(LastLine(traced).find(" end stopped_part_way, exit code 6"), std::string::npos);
}

TEST_F(E2e, TraceThatCannotBeMadeEndsWithEightAndSendsNothing) {
  WriteImage(1);
  StartSim();
  // The folder in the path does not exist, so the trace file cannot be created. That must be found
  // before the first byte goes out: the simulator runs only to prove that it was neither woken nor
  // asked for its identification.
  EXPECT_EQ(RunCli({"--port", link_, "--json", "--trace", dir_ + "/no-such-folder/bus.trace"}), 8);
  ExpectFinished(CliOut(), R"("result":"trace_unavailable","exit_code":8)");
  EXPECT_NE(JsonEvent(CliOut(), "error").find(R"("code":"trace_unavailable")"), std::string::npos)
      << CliOut();
  EXPECT_NE(CliErr().find("the trace cannot be written: " + dir_ + "/no-such-folder/bus.trace: "),
            std::string::npos)
      << CliErr();
  ExpectSimSawNothing();
}

// Echoes of the writer's own bytes do no harm: the write completes, and
// finished counts them.
TEST_F(E2e, EchoedWriteCompletesWithTheEchoesCounted) {
  WriteImage(1);
  // The simulator sends the writer's own bytes back and still answers. In the Verdicts row the
  // same echo comes with --silent and ends the write, while here the write completes.
  StartSim({"--echo-writer"});
  EXPECT_EQ(RunCli({"--port", link_, "--json"}), 0);
  EXPECT_EQ(SimExit(), 0);
  const std::string out = CliOut();
  // A completed write has no diagnosis event, for which JsonEvent returns an empty string.
  EXPECT_EQ(JsonEvent(out, "diagnosis"), "");
  const std::string last = LastLine(out);
  EXPECT_NE(last.find(R"("bad_sums":0,"stray_bytes":)"), std::string::npos) << last;
  // The number of echoes depends on the run, so the test only requires that it is not 0. Bad sums
  // and line errors must be exactly 0: echoes may not be counted as either.
  EXPECT_EQ(last.find(R"("own_echoes":0,)"), std::string::npos) << last;
  EXPECT_NE(last.find(R"("line_errors":0})"), std::string::npos) << last;
}

}  // namespace
