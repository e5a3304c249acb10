// Complete writes of the command line against the simulator: image sizes, line
// faults, answers worded in other ways, rewrites, the port and image options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Cp1250.h"
#include "tests/e2e/CliE2e.h"
#include "tests/support/RowNames.h"

namespace {

using namespace std::chrono_literals;
using namespace dze2e;
using dztest::PrintTo;

// --- complete writes -------------------------------------------------------

class ImageSizes : public E2e, public ::testing::WithParamInterface<int> {};

// One run checked from every side: exit code, the simulator's own check, its dump, the log, the
// bus trace and the JSON events. An image of N pages is sent as N+1 pages of ten subpages with
// indexes from 0, so a 3-page image ends with page 3, subpage 9 of 4 pages.
TEST_P(ImageSizes, AreWrittenAndVerified) {
  const int pages = GetParam();
  WriteImage(pages);
  StartSim();
  const std::string trace = dir_ + "/bus.trace";
  EXPECT_EQ(RunCli({"--port", link_, "--json", "--timeout", "10", "--trace", trace}), 0);
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(pages));
  ExpectLog({kStarted, kCompleted});
  // The trace of a whole write stays small (a 159-page one about 1.6 MB), and
  // --json makes it JSON lines whatever its name.
  const std::string traced = ReadFileText(trace);
  // The bound grows with the image: 33000 bytes for one page, 3983000 for 159. A trace that held
  // much more for each page would fail here.
  EXPECT_LT(traced.size(), 8000u + 25000u * static_cast<std::size_t>(pages));
  EXPECT_NE(LastLine(traced).find(R"("event":"end","result":"written","exit_code":0})"),
            std::string::npos);
  EXPECT_EQ(traced.find("truncated"), std::string::npos);

  const std::string out = CliOut();
  EXPECT_EQ(out.rfind("{\"event\":\"start\"", 0), 0u) << out;
  EXPECT_NE(out.find("\"pages\":" + std::to_string(pages + 1) + "}"), std::string::npos);
  // The controller pads its identification fields with blanks.
  EXPECT_NE(JsonEvent(out, "identification")
                .find(R"("serial":"SIM00001","production_date":"2026-12-15"})"),
            std::string::npos)
      << out;
  // The last confirmed subpage must report 100 percent. The page number here is an index from 0
  // while pages is a count, hence N beside N+1.
  EXPECT_NE(out.find(",\"page\":" + std::to_string(pages) +
                     ",\"subpage\":9,\"pages\":" + std::to_string(pages + 1) + ",\"percent\":100}"),
            std::string::npos);
  // Resends depend on the machine's load; a clean line needs no rewrite.
  ExpectFinished(out, "\"result\":\"written\",\"exit_code\":0,\"pages_written\":" +
                          std::to_string(pages + 1) + ",\"rewrites\":0,\"resends\":");
  EXPECT_EQ(CliErr(), "");
}

// One page is the smallest image, and 159 is the largest the program accepts.
INSTANTIATE_TEST_SUITE_P(E2e, ImageSizes, ::testing::Values(1, 3, 159),
                         [](const auto& p) { return std::to_string(p.param) + "Pages"; });

struct TFaultRow {
  const char* Name;
  std::vector<std::string> SimArgs;
};
// Two suites instantiate this class, one for faults on the line and one for answer styles, so a
// row added to either gets the same checks.
class LineFaults : public E2e, public ::testing::WithParamInterface<TFaultRow> {};

TEST_P(LineFaults, StillEndWithACorrectImage) {
  WriteImage(2);
  // The row's own options follow the fixed seed. Rows go to the simulator unchanged, so a new row
  // needs only options that the simulator knows.
  std::vector<std::string> args = {"--seed", "7"};
  args.insert(args.end(), GetParam().SimArgs.begin(), GetParam().SimArgs.end());
  StartSim(args);
  EXPECT_EQ(RunCli({"--port", link_, "--quiet", "--timeout", "10"}), 0);
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(2));
  ExpectLog({kStarted, kCompleted});
  // With --quiet a write that succeeds prints nothing on either stream, even when faults forced
  // resends on the way.
  EXPECT_EQ(CliErr(), "");
  EXPECT_EQ(CliOut(), "");
}

INSTANTIATE_TEST_SUITE_P(E2e, LineFaults,
                         ::testing::Values(TFaultRow{"DroppedAnswers", {"--drop", "0.08"}},
                                           TFaultRow{"CorruptedAnswers", {"--corrupt", "0.08"}},
                                           TFaultRow{"NoiseBeforeAnswers", {"--noise", "0.3"}},
                                           TFaultRow{"AnswersInPieces", {"--split"}},
                                           TFaultRow{"Everything",
                                                     {"--drop", "0.03", "--corrupt", "0.03",
                                                      "--noise", "0.2", "--split"}}),
                         [](const auto& p) { return std::string(p.param.Name); });

// Controllers that word their answers in other ways the protocol allows.
INSTANTIATE_TEST_SUITE_P(
    AnswerStyles, LineFaults,
    ::testing::Values(TFaultRow{"ReadAnswerToTheWrite", {"--answer-writes-with-data"}},
                      TFaultRow{"EchoWithAByteBehind", {"--echo-extra", "1"}},
                      TFaultRow{"AnswersTo191WithLengthFlags4", {"--high-destination"}},
                      TFaultRow{"AllOfThem",
                                {"--answer-writes-with-data", "--echo-extra", "3",
                                 "--high-destination"}}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(E2e, MaxRewritesEndsAfterThatManyRewrites) {
  WriteImage(1);
  StartSim({"--mismatch-always", "0/0"});
  // The limit counts rewrites, not writes. With 3, subpage 0/0 is written once and then three
  // times more, which gives four mismatch lines in the log, "4 writes" on the error stream and
  // four subpages stored.
  EXPECT_EQ(RunCli({"--port", link_, "--json", "--max-rewrites", "3"}), 6);
  const std::string mismatch = "Chyba zápisu (stránka/podstránka):0000/0";
  ExpectLog({kStarted, mismatch, mismatch, mismatch, mismatch,
             "Zápis programu do regulátoru přerušen: regulátor nepotvrdil podstránku 0000/0"});
  ExpectFinished(CliOut(), R"("result":"stopped_part_way","cause":"unconfirmed","exit_code":6)");
  EXPECT_NE(CliErr().find("subpage 0000/0 was not confirmed in 4 writes"), std::string::npos)
      << CliErr();
  // The write never completes, so the simulator would not end by itself. StopSim ends it and
  // returns the report.
  const std::string report = StopSim();
  EXPECT_NE(report.find("subpages stored 4,"), std::string::npos) << report;
}

TEST_F(E2e, NoRewriteLimitGoesOnUntilTheTimeout) {
  WriteImage(1);
  StartSim({"--mismatch-always", "0/0"});
  // A limit of 0 means no limit. The same subpage then differs until 2 seconds pass without a new
  // confirmation, and the run ends with 6.
  EXPECT_EQ(RunCli({"--port", link_, "--quiet", "--max-rewrites", "0", "--timeout", "2"}), 6);
  const std::string log = Cp1250ToUtf8(ReadFileText(dir_ + "/DazeDuzaro.log"));
  std::size_t mismatches = 0;
  // Counts the mismatch lines by stepping one byte past each hit. The log is converted to UTF-8
  // first, because the searched text is UTF-8 and the file is not.
  for (std::size_t at = log.find("Chyba zápisu"); at != std::string::npos;
       at = log.find("Chyba zápisu", at + 1)) {
    ++mismatches;
  }
  EXPECT_GT(mismatches, 11U);
  EXPECT_NE(log.rfind(std::string(kEndedDuringWrite) + "\r\n"), std::string::npos);
  StopSim();
}

TEST_F(E2e, DifferingEchoIsLoggedOnceAndWrittenAgain) {
  WriteImage(3);
  // The simulator spoils the echo of page 1, subpage 3. One rewrite repairs it, so the log has one
  // mismatch line, finished counts one rewrite and the dump still equals the image.
  StartSim({"--mismatch", "1/3"});
  EXPECT_EQ(RunCli({"--port", link_, "--json"}), 0);
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(3));
  // Page index and subpage index as they stand, both from 0.
  ExpectLog({kStarted, "Chyba zápisu (stránka/podstránka):0001/3", kCompleted});
  EXPECT_NE(JsonEvent(CliOut(), "echo_mismatch").find(",\"page\":1,\"subpage\":3}"),
            std::string::npos);
  ExpectFinished(CliOut(),
                 "\"result\":\"written\",\"exit_code\":0,\"pages_written\":4,"
                 "\"rewrites\":1,");
}

TEST_F(E2e, NumberedPortMapsThroughTheSettingsFile) {
  WriteImage(1);
  // Cislo names port 1 while the command line asks for 3, so the write can reach the simulator
  // only through the Com3 key. The text is compared byte for byte at the end.
  const std::string ini = "[ComPort]\r\nCislo=1\r\nCom3=" + link_ + "\r\n";
  WriteBytes("DazeDuzaro.ini", {ini.begin(), ini.end()});
  StartSim();
  EXPECT_EQ(RunCli({"--port", "3", "--quiet"}), 0);
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(1));
  ExpectLog({kStarted, kCompleted});
  EXPECT_EQ(ReadFileText(dir_ + "/DazeDuzaro.ini"), ini) << "the settings file was written";
}

TEST_F(E2e, ImageOptionNamesAnotherFile) {
  // The program folder holds no Doru.enc here, so a run that ignored --image would find no image
  // to write.
  const std::string image = WriteImage(3, "other.bin");
  StartSim();
  EXPECT_EQ(RunCli({"--port", link_, "--image", image, "--quiet"}), 0);
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(3));
}

}  // namespace
