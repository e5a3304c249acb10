// The command-line program against the simulator, as a production line runs
// them: a program folder of its own, a pseudo-terminal between the two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/Cp1250.h"
#include "tests/e2e/Processes.h"
#include "tests/support/FileLockHolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These texts are UTF-8, as in the source. The log file is Windows-1250, so LogMessages converts
// them before comparing; a plain search for them in the raw log would miss.
constexpr const char* kStarted = "Zahájen zápis programu do regulátoru";
constexpr const char* kCompleted = "Zápis programu do regulátoru úspěšně dokončen";
constexpr const char* kCancelled = "Zápis programu do regulátoru přerušen uživatelem";
constexpr const char* kEndedDuringWrite = "Během zápisu ukončen program";
// The upper bound for one cli run, the 159-page write included. It only stops a hanging test,
// since Wait returns as soon as the child ends.
constexpr auto kWriteDeadline = 120s;

// The first JSON line of that event; empty when there is none.
std::string JsonEvent(const std::string& out, const std::string& event) {
  // Matches the start of the line and does not parse it, so it relies on event being the first
  // key. The closing quote is part of the pattern, so one event name cannot match a longer one
  // that begins with it.
  const std::string start = "{\"event\":\"" + event + "\"";
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return {};
}

// The newline at the end of the output does not count as another, empty line, because getline
// stops there. Empty output gives an empty string, which then fails ExpectFinished.
std::string LastLine(const std::string& out) {
  std::istringstream in(out);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  return last;
}

// The last JSON line is the finished event, and it holds the fragment.
void ExpectFinished(const std::string& out, const std::string& fragment) {
  const std::string last = LastLine(out);
  // rfind with position 0 can only match at the start, so this asks whether the line begins with
  // the finished event. The whole output is shown when it does not.
  EXPECT_EQ(last.rfind("{\"event\":\"finished\"", 0), 0u) << out;
  EXPECT_NE(last.find(fragment), std::string::npos) << last;
}

// Swapped or repeated pages must show up in the dump, so no two pages may be equal. 31 times 256
// is a multiple of 256 and vanishes in the mask; the other two terms shift page p by 15p. Page 0
// starts with 0, page 1 with 7936 + 7 + 8 = 7951, masked to 15. As 15 is odd, the shifts repeat
// only after 256 pages.
std::vector<std::uint8_t> ImageBytes(int pages) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pages) * 256);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 31 + i / 256 * 7 + (i >> 5)) & 0xFF);
  }
  return bytes;
}

// A test usually writes the image, starts the simulator, runs the cli and then reads the results.
// The order matters: the cli opens the link that StartSim waited for, and SimExit or StopSim must
// have ended the simulator before its dump or report is read. Both children and their files belong
// to one temporary folder for each test, so tests can run side by side.
class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be an array of its own
    // and not a pointer to a literal.
    char pattern[] = "/tmp/dz-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The program folder is the executable's own; a copy must run on its own.
    cli_ = dir_ + "/dazeduzaro-cli";
    fs::copy_file(DZ_CLI_PATH, cli_);
    // Only a name at this point. The simulator makes the link when it starts, and a test without
    // StartSim has no port there.
    link_ = dir_ + "/tty";
  }

  void TearDown() override {
    // The child objects go first, before the folder with their output files is read and removed.
    sim_.reset();
    cliChild_.reset();
    // The folder is about to vanish, so a failed test prints both error streams while they still
    // exist.
    if (HasFailure()) {
      std::cerr << "--- cli stderr:\n"
                << ReadFileText(dir_ + "/cli.err") << "--- sim stderr:\n"
                << ReadFileText(dir_ + "/sim.err");
    }
    fs::remove_all(dir_);
  }

  std::string WriteImage(int pages, const std::string& name = "Doru.enc") {
    return WriteBytes(name, ImageBytes(pages));
  }
  // Also used for settings files, logs and refused images. An empty vector still creates the file,
  // which the empty-image row needs. The stream is a temporary that closes at the end of its
  // statement, so the file is complete when the path is returned.
  std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Starts the simulator unpaced, for one write, and waits for its link.
  void StartSim(std::vector<std::string> extra = {}) {
    // With --once the simulator ends after one complete write, which is what SimExit waits for.
    // The extra options come last.
    std::vector<std::string> args = {"--once", "--link", link_, "--dump", dir_ + "/dump.bin"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<TChild>(DZ_SIM_PATH, args, dir_, dir_ + "/sim.out", dir_ + "/sim.err");
    // The wait also ends when the simulator dies, so a bad option fails at once with its error
    // text instead of after 10 seconds.
    ASSERT_TRUE(WaitUntil([&] { return FileExists(link_) || !sim_->Running(); }, 10s));
    ASSERT_TRUE(sim_->Running()) << ReadFileText(dir_ + "/sim.err");
  }

  // The cli runs in another working directory, which must play no part.
  void StartCli(const std::vector<std::string>& args) {
    // Output goes to the same two files in each run, so a test that runs the cli twice has to read
    // the first output before the second start.
    cliChild_ = std::make_unique<TChild>(cli_, args, "/", dir_ + "/cli.out", dir_ + "/cli.err");
  }
  // Starts the cli and waits for its end. A run over the deadline is a failure and returns -1,
  // which no expected exit code equals, so the caller's comparison fails too.
  int RunCli(const std::vector<std::string>& args) {
    StartCli(args);
    const std::optional<int> code = cliChild_->Wait(kWriteDeadline);
    EXPECT_TRUE(code.has_value()) << "dazeduzaro-cli did not end";
    return code.value_or(-1);
  }
  std::string CliOut() const { return ReadFileText(dir_ + "/cli.out"); }
  std::string CliErr() const { return ReadFileText(dir_ + "/cli.err"); }

  // The simulator's exit after a complete write: 0 when the image checked out.
  int SimExit() {
    // Call this only after a write that should be complete. A simulator still waiting for one
    // would use up the 20 seconds and fail the test.
    const std::optional<int> code = sim_->Wait(20s);
    EXPECT_TRUE(code.has_value()) << "dazeduzaro-sim did not end";
    return code.value_or(-1);
  }
  // Stops a simulator that saw no complete write and returns its report.
  std::string StopSim() {
    // The signal alone is not enough: the wait makes sure that the process has ended and its
    // report is whole before the file is read.
    sim_->Signal(SIGTERM);
    EXPECT_TRUE(sim_->Wait(10s).has_value());
    return ReadFileText(dir_ + "/sim.err");
  }
  void ExpectSimSawNothing() {
    // Proves that a refusal came before any traffic. It needs a running simulator, so tests that
    // use it start one even though the cli should never talk to it.
    const std::string report = StopSim();
    EXPECT_NE(report.find("woken 0, identification served 0, subpages stored 0"), std::string::npos)
        << report;
    EXPECT_FALSE(FileExists(dir_ + "/dump.bin"));
  }

  std::vector<std::uint8_t> Dump() const {
    const std::string s = ReadFileText(dir_ + "/dump.bin");
    // The bytes pass through a string of char and become unsigned here. The braces choose the
    // vector's range constructor, as iterators cannot be elements.
    return {s.begin(), s.end()};
  }

  // The log's messages, after checking that every line is "<stamp> <message>\r\n".
  std::vector<std::string> LogMessages(const std::vector<std::string>& expectedUtf8) {
    // Walks the log once for each expected message. A matching line yields the expected text and a
    // differing one the line itself, so the comparison in ExpectLog shows what was really logged.
    // Missing lines shorten the result, and surplus ones leave pos before the end of the log.
    const std::string log = ReadFileText(dir_ + "/DazeDuzaro.log");
    std::vector<std::string> messages;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < expectedUtf8.size(); ++i) {
      const std::size_t end = log.find("\r\n", pos);
      // A log that ends early, or whose rest has no line end, stops the walk. The unread rest then
      // fails the length check below.
      if (end == std::string::npos) break;
      const std::string line = log.substr(pos, end - pos);
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      // The blank between stamp and message is part of the comparison. The stamp itself is not
      // parsed here; something must stand before the blank.
      const std::string message = " " + Utf8ToCp1250(expectedUtf8[i]);
      EXPECT_GT(line.size(), message.size());
      // The size is tested again because the expectation above does not stop the method. Without
      // it the unsigned subtraction would wrap around for a short line, and compare would throw.
      if (line.size() >= message.size() &&
          line.compare(line.size() - message.size(), message.size(), message) == 0) {
        messages.push_back(expectedUtf8[i]);
      } else {
        messages.push_back(Cp1250ToUtf8(line));
      }
      // Two bytes further, past the carriage return and newline just found.
      pos = end + 2;
    }
    EXPECT_EQ(pos, log.size()) << "more log than expected: " << Cp1250ToUtf8(log.substr(pos));
    return messages;
  }
  void ExpectLog(const std::vector<std::string>& messages) {
    EXPECT_EQ(LogMessages(messages), messages);
  }
  void ExpectNoLog() { EXPECT_FALSE(FileExists(dir_ + "/DazeDuzaro.log")); }

  std::string dir_;
  std::string cli_;
  std::string link_;
  std::unique_ptr<TChild> sim_;
  std::unique_ptr<TChild> cliChild_;
};

// --- complete writes -------------------------------------------------------

class ImageSizes : public E2e, public ::testing::WithParamInterface<int> {};

// The program sends one page more than the image holds, ten subpages each. For the 3-page image
// the start event says 4 pages, the last progress event names page 3 and subpage 9 at 100 percent,
// and finished counts 4 pages written.
TEST_P(ImageSizes, AreWrittenAndVerified) {
  const int pages = GetParam();
  WriteImage(pages);
  StartSim();
  EXPECT_EQ(RunCli({"--port", link_, "--json", "--timeout", "10"}), 0);
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(pages));
  ExpectLog({kStarted, kCompleted});

  const std::string out = CliOut();
  EXPECT_EQ(out.rfind("{\"event\":\"start\"", 0), 0u) << out;
  // The closing brace pins pages as the last field and the number as complete: for one page the
  // text is 2}, which 20} would not match.
  EXPECT_NE(out.find("\"pages\":" + std::to_string(pages + 1) + "}"), std::string::npos);
  // The controller pads its identification fields with blanks.
  EXPECT_NE(JsonEvent(out, "identification")
                .find(R"("serial":"SIM00001","production_date":"2026-12-15"})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(",\"page\":" + std::to_string(pages) +
                     ",\"subpage\":9,\"pages\":" + std::to_string(pages + 1) + ",\"percent\":100}"),
            std::string::npos);
  // Resends depend on the machine's load; a clean line needs no rewrite.
  ExpectFinished(out, "\"result\":\"written\",\"exit_code\":0,\"pages_written\":" +
                          std::to_string(pages + 1) + ",\"rewrites\":0,\"resends\":");
  EXPECT_EQ(CliErr(), "");
}

// 159 pages is the largest image the program takes; 160 is a row of RefusedImages below. Its write
// is the longest one here and runs well only within the common deadline.
INSTANTIATE_TEST_SUITE_P(E2e, ImageSizes, ::testing::Values(1, 3, 159),
                         [](const auto& p) { return std::to_string(p.param) + "Pages"; });

// One row of simulator options and the name under which the row appears in the test list.
struct TFaultRow {
  const char* Name;
  std::vector<std::string> SimArgs;
};
// CTest shows the row name instead of the row's bytes.
void PrintTo(const TFaultRow& row, std::ostream* os) {
  *os << row.Name;
}

// Both suites below use these checks: whatever the line or the answer style does, the image must
// arrive whole and the cli must stay quiet.
class LineFaults : public E2e, public ::testing::WithParamInterface<TFaultRow> {};

TEST_P(LineFaults, StillEndWithACorrectImage) {
  WriteImage(2);
  // Each row gets the same seed in front of its own options.
  std::vector<std::string> args = {"--seed", "7"};
  args.insert(args.end(), GetParam().SimArgs.begin(), GetParam().SimArgs.end());
  StartSim(args);
  EXPECT_EQ(RunCli({"--port", link_, "--quiet", "--timeout", "10"}), 0);
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(2));
  ExpectLog({kStarted, kCompleted});
  // Resends and rejected answers are normal work on a bad line, so under --quiet they leave no
  // trace on either stream.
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
  // Three rewrites come on top of the first write. That makes four mismatch lines for 0000/0, then
  // the closing line that names the unconfirmed subpage, and exit code 6.
  EXPECT_EQ(RunCli({"--port", link_, "--json", "--max-rewrites", "3"}), 6);
  const std::string mismatch = "Chyba zápisu (stránka/podstránka):0000/0";
  ExpectLog({kStarted, mismatch, mismatch, mismatch, mismatch,
             "Zápis programu do regulátoru přerušen: regulátor nepotvrdil podstránku 0000/0"});
  ExpectFinished(CliOut(), R"("result":"stopped_part_way","cause":"unconfirmed","exit_code":6)");
  EXPECT_NE(CliErr().find("subpage 0000/0 was not confirmed in 4 writes"), std::string::npos)
      << CliErr();
  const std::string report = StopSim();
  // The simulator's own count confirms the four writes from the other end of the line. The comma
  // in the pattern ends the number, so 40 would not match.
  EXPECT_NE(report.find("subpages stored 4,"), std::string::npos) << report;
}

TEST_F(E2e, NoRewriteLimitGoesOnUntilTheTimeout) {
  WriteImage(1);
  StartSim({"--mismatch-always", "0/0"});
  // Here 0 switches the rewrite limit off. A differing echo is no new confirmation, so the timeout
  // of 2 seconds ends the run.
  EXPECT_EQ(RunCli({"--port", link_, "--quiet", "--max-rewrites", "0", "--timeout", "2"}), 6);
  const std::string log = Cp1250ToUtf8(ReadFileText(dir_ + "/DazeDuzaro.log"));
  std::size_t mismatches = 0;
  // Each hit is one logged mismatch. The search goes on one byte behind the last hit and ends when
  // find returns npos.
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
  // The position is page index and subpage index. Image bytes cannot hide the event: the dump must
  // be right, the log must name 0001/3 once and finished must count exactly one rewrite in 4
  // pages.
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
  // The file names two ports, 1 as the chosen one and 3 as a mapping. Only the key Com3 leads to
  // the simulator, so success shows that the number on the command line decides.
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
  // The image goes under another name, and no file with the usual name exists that could be
  // written by mistake.
  const std::string image = WriteImage(3, "other.bin");
  StartSim();
  EXPECT_EQ(RunCli({"--port", link_, "--image", image, "--quiet"}), 0);
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(3));
}

// --- writes that do not end well -------------------------------------------

TEST_F(E2e, SilentControllerEndsAfterTheTimeout) {
  WriteImage(1);
  StartSim({"--silent"});
  // Exit code 5 stands for a write in which nothing was confirmed, in contrast to 6 for one that
  // stopped part way. Only in the first case may the message say that nothing was written.
  EXPECT_EQ(RunCli({"--port", link_, "--timeout", "3", "--json"}), 5);
  ExpectFinished(CliOut(), "\"result\":\"no_answer\",\"cause\":\"timeout\",\"exit_code\":5");
  EXPECT_NE(
      CliErr().find("no new confirmation from the controller for 3 s; nothing was written. Check "
                    "the A/B wires, the bus termination and the port."),
      std::string::npos)
      << CliErr();
  // The log already has its start line by then, so it also gets a closing one: a started write
  // does not stay open in the log.
  ExpectLog({kStarted, kEndedDuringWrite});
}

// A controller that starts over again and again is stopped by its restarts,
// counted, not by the timeout: it keeps confirming all the while.
TEST_F(E2e, ControllerThatKeepsRestartingEndsAtTheRestartLimit) {
  WriteImage(3);
  StartSim({"--wake-up-every", "10"});
  // The 30 seconds are far more than the restarts need. Two restarts are allowed and the third
  // ends the run, so the cause in finished must be restarts and not timeout.
  EXPECT_EQ(RunCli({"--port", link_, "--json", "--timeout", "30", "--max-restarts", "2"}), 6);
  ExpectFinished(CliOut(), R"("result":"stopped_part_way","cause":"restarts","exit_code":6)");
  EXPECT_NE(CliErr().find("the controller started over more than 2 times (--max-restarts)"),
            std::string::npos)
      << CliErr();
  StopSim();
}

// Restarts allowed, the timeout counts the time without a new confirmation,
// however often the controller started over before.
TEST_F(E2e, ConfirmationsAfterRestartsKeepTheTimeoutAway) {
  WriteImage(3);
  StartSim({"--wake-up-every", "10"});
  // A limit of 0 allows any number of restarts. With a timeout of 1 second the run survives only
  // if later confirmations keep resetting the clock.
  StartCli({"--port", link_, "--json", "--timeout", "1", "--max-restarts", "0"});
  // Three times the timeout. If the clock ran from the start of the write or from the first
  // restart, the cli would have ended by now.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(cliChild_->Running()) << CliErr();
  cliChild_->Signal(SIGTERM);
  // The run would go on without end, so the test cancels it. The 130 also shows that it was still
  // working and had not just stopped by itself.
  EXPECT_EQ(cliChild_->Wait(10s), 130) << CliErr();
  StopSim();
}

class StopSignals : public E2e, public ::testing::WithParamInterface<int> {};

// The controller is paced and the image has 20 pages, so the write is still under way when the
// signal comes. Waiting for the first progress event makes sure that it has begun; before that the
// log would lack its start line.
TEST_P(StopSignals, CancelLikeTheCancelButton) {
  WriteImage(20);
  StartSim({"--pace"});
  StartCli({"--port", link_, "--json"});
  ASSERT_TRUE(
      WaitUntil([&] { return CliOut().find("\"event\":\"progress\"") != std::string::npos; }, 30s))
      << CliOut();
  cliChild_->Signal(GetParam());
  const std::optional<int> code = cliChild_->Wait(10s);
  // All three signals give the same 130. It is a code of the program's own choosing, not 128 plus
  // the signal number, which would be 143 for SIGTERM.
  EXPECT_EQ(code, 130);
  ExpectFinished(CliOut(), "\"result\":\"cancelled\",\"exit_code\":130");
  ExpectLog({kStarted, kCancelled});
}

// The row names come from the signal, because test names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(E2e, StopSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) {
                           return std::string(p.param == SIGINT    ? "Interrupt"
                                              : p.param == SIGTERM ? "Terminate"
                                                                   : "HangUp");
                         });

// Whether the program (not the test's fork before it) catches the signal now.
bool Catches(pid_t pid, int signalNumber) {
  std::error_code ec;
  // Between fork and exec the child is still a copy of the test, and this link names the test's
  // executable. The error code version does not throw when the process is gone; the path is then
  // empty and the answer is false.
  const std::string exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  if (!exe.ends_with("/dazeduzaro-cli")) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigCgt:")) {
      // The value is a hexadecimal mask in which bit n-1 stands for signal n. A mask of 4002 has
      // bits 1 and 14 set, so SIGINT (2) and SIGTERM (15) are caught. The 7 skips the label, and
      // stoull skips the white space behind it.
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      return ((caught >> (signalNumber - 1)) & 1U) != 0;
    }
  }
  return false;
}

// A stop the moment the program can take one, long before its write could
// start: the run ends as cancelled with its finished line, not killed by the
// default action; --dry-run too.
class EarlyStop : public E2e, public ::testing::WithParamInterface<bool> {};

// The parameter adds --dry-run. Both ways must end with 130 and a finished line, though no write
// has begun yet.
TEST_P(EarlyStop, EndsCancelledWithItsFinishedLine) {
  WriteImage(3);
  StartSim();
  std::vector<std::string> args{"--port", link_, "--json"};
  if (GetParam()) args.push_back("--dry-run");
  StartCli(args);
  // Polled without a pause: the signal goes the moment the handler is there.
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  // Three ways out: the handler is in place, the program ended, or 10 seconds passed. The
  // assertion below tells the first from the other two, so the signal is not sent to a program
  // that would simply die from it.
  while (!Catches(cliChild_->Pid(), SIGINT) && cliChild_->Running() &&
         std::chrono::steady_clock::now() < giveUp) {
  }
  ASSERT_TRUE(Catches(cliChild_->Pid(), SIGINT)) << "the program never took SIGINT";
  cliChild_->Signal(SIGINT);
  EXPECT_EQ(cliChild_->Wait(10s), 130);
  ExpectFinished(CliOut(), "\"result\":\"cancelled\",\"exit_code\":130");
}

INSTANTIATE_TEST_SUITE_P(E2e, EarlyStop, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "DryRun" : "Write"); });

// nohup and a background job of a non-interactive shell start the program
// with the signal ignored; it stays ignored and the write goes on.
class IgnoredSignals : public E2e, public ::testing::WithParamInterface<int> {};

TEST_P(IgnoredSignals, StayIgnored) {
  const int signalNumber = GetParam();
  WriteImage(20);
  StartSim();
  // StartCli has no place for a preparation step, so the child is made here directly. An ignored
  // signal stays ignored across exec, whereas a handler would be reset; that is how nohup hands
  // its setting on.
  cliChild_ = std::make_unique<TChild>(cli_, std::vector<std::string>{"--port", link_, "--json"},
                                       "/", dir_ + "/cli.out", dir_ + "/cli.err",
                                       [signalNumber] { signal(signalNumber, SIG_IGN); });
  ASSERT_TRUE(
      WaitUntil([&] { return CliOut().find("\"event\":\"progress\"") != std::string::npos; }, 30s))
      << CliOut();
  // Still writing, so the signal reaches it mid-write.
  ASSERT_EQ(CliOut().find("\"event\":\"finished\""), std::string::npos) << CliOut();
  cliChild_->Signal(signalNumber);
  // The signal must change nothing: the run takes its full time, ends with 0 and logs a normal
  // completion.
  EXPECT_EQ(cliChild_->Wait(kWriteDeadline), 0);
  ExpectFinished(CliOut(), "\"result\":\"written\",\"exit_code\":0");
  EXPECT_EQ(SimExit(), 0);
  ExpectLog({kStarted, kCompleted});
}

INSTANTIATE_TEST_SUITE_P(E2e, IgnoredSignals, ::testing::Values(SIGHUP, SIGINT), [](const auto& p) {
  return std::string(p.param == SIGHUP ? "HangUpUnderNohup" : "InterruptInABackgroundJob");
});

// The controller answers at once, so answers never stop arriving: the cancel
// must still be served between them, every time.
TEST_F(E2e, InterruptIsServedWithinASecondAgainstAnUnpacedController) {
  // Forty pages against a simulator without --pace. The image must be large enough that the write
  // is still running when the signal arrives.
  WriteImage(40);
  // Several rounds, since an event loop that prefers incoming data might serve the cancel in time
  // only now and then.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StartSim();
    StartCli({"--port", link_, "--json"});
    ASSERT_TRUE(WaitUntil(
        [&] { return CliOut().find("\"event\":\"progress\"") != std::string::npos; }, 30s))
        << CliOut();
    cliChild_->Signal(SIGINT);
    // One second is the actual requirement here, not just a guard against hanging.
    EXPECT_EQ(cliChild_->Wait(1s), 130);
    ExpectFinished(CliOut(), "\"result\":\"cancelled\",\"exit_code\":130");
    cliChild_.reset();
    StopSim();
    // Each round gets a new simulator on the same link name, so the old one is stopped and its
    // object released before StartSim runs again.
    sim_.reset();
  }
}

// A refused image, described by its size alone, and a part of the message it must cause.
struct TImageRow {
  const char* Name;
  int Size;  // -1: no file
  const char* Message;
};
// CTest shows the row name instead of the row's bytes.
void PrintTo(const TImageRow& row, std::ostream* os) {
  *os << row.Name;
}

class RefusedImages : public E2e, public ::testing::WithParamInterface<TImageRow> {};

// The simulator is ready and the port could be opened, so the image is the only reason to stop. No
// log file may appear either: a write that is refused at this stage does not count as started.
TEST_P(RefusedImages, EndWithThreeAndSendNothing) {
  // The row with -1 skips this and leaves the folder without an image. Size 0 still creates a
  // file, which has a message of its own.
  if (GetParam().Size >= 0) {
    WriteBytes("Doru.enc",
               std::vector<std::uint8_t>(static_cast<std::size_t>(GetParam().Size), 0x5A));
  }
  StartSim();
  EXPECT_EQ(RunCli({"--port", link_, "--json"}), 3);
  EXPECT_NE(CliErr().find(GetParam().Message), std::string::npos) << CliErr();
  ExpectFinished(CliOut(), "\"result\":\"image_refused\",\"exit_code\":3");
  ExpectNoLog();
  ExpectSimSawNothing();
}

// The sizes lie around the rules: 300 is one page and 44 bytes, 160 pages are 40960 bytes and so
// one page over the limit of 159, and an empty file divides evenly by 256 but holds no page.
INSTANTIATE_TEST_SUITE_P(
    E2e, RefusedImages,
    ::testing::Values(TImageRow{"Missing", -1, "the image does not exist"},
                      TImageRow{"NotWholePages", 300,
                                "/Doru.enc) is 300 bytes, not a whole number of 256-byte pages"},
                      TImageRow{"MorePagesThanThePageArea", 160 * 256,
                                "/Doru.enc) is 40960 bytes, not a whole number of 256-byte pages, "
                                "at most 159 pages (40704 bytes)"},
                      TImageRow{"Empty", 0, "/Doru.enc) holds no page (0 bytes)"}),
    [](const auto& p) { return std::string(p.param.Name); });

// A stripped installation: the code-page list names the Windows-1250 module,
// but its file is gone. That is found before the port opens, not taken for a bad image.
TEST_F(E2e, MissingCodeConverterEndsWithSevenAndSendsNothing) {
  WriteImage(1);
  StartSim();
  const std::string gconv = dir_ + "/gconv";
  fs::create_directory(gconv);
  // Both directions are declared, so iconv finds an entry for the code page but no module file to
  // load for it.
  std::ofstream(gconv + "/gconv-modules") << "module CP1250// INTERNAL CP1250-MISSING 1\n"
                                             "module INTERNAL CP1250// CP1250-MISSING 1\n";
  ::setenv("GCONV_PATH", gconv.c_str(), 1);
  // The child takes its copy of the environment when it starts. The variable therefore needs to
  // exist only around StartCli, and it is removed before the test goes on.
  StartCli({"--port", link_, "--json"});
  ::unsetenv("GCONV_PATH");
  EXPECT_EQ(cliChild_->Wait(kWriteDeadline), 7);
  EXPECT_NE(CliErr().find("broken installation: iconv cannot convert"), std::string::npos)
      << CliErr();
  // The counters stand in finished even though no write began, all at 0. The brace at the end
  // shows that nothing follows them.
  ExpectFinished(
      CliOut(),
      R"("result":"broken_installation","exit_code":7,"pages_written":0,"rewrites":0,"resends":0})");
  ExpectNoLog();
  ExpectSimSawNothing();
}

TEST_F(E2e, MissingPortEndsWithFour) {
  WriteImage(1);
  // No simulator is started, as the path must not exist. The message joins the system's reason
  // with a hint on how to find the ports, and no log is begun.
  EXPECT_EQ(RunCli({"--port", dir_ + "/no-such-tty"}), 4);
  EXPECT_NE(CliErr().find("cannot open " + dir_ +
                          "/no-such-tty: No such file or directory\nSee 'dazeduzaro-cli "
                          "--list-ports' for the serial ports this system has.\n"),
            std::string::npos)
      << CliErr();
  ExpectNoLog();
}

TEST_F(E2e, PortHeldByAnotherProgramEndsWithFour) {
  WriteImage(1);
  StartSim();
  // O_NOCTTY keeps the terminal from becoming the test's controlling one. O_CLOEXEC keeps the cli
  // from inheriting this descriptor, and with it the lock, when it is started.
  const int fd = open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open file description, so the cli's own open of the same link meets
  // it as a foreign one. It must be held until the cli has ended, hence the close only after
  // RunCli.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RunCli({"--port", link_, "--quiet"}), 4);
  close(fd);
  EXPECT_NE(CliErr().find("cannot open " + link_), std::string::npos) << CliErr();
  // The one whose lock makes it busy: this test. The simulator, the far end,
  // keeps the name open too, but closing it would take the port away.
  std::string name = ReadFileText("/proc/self/comm");
  // The kernel ends the name with a newline, which the cli's message does not have.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  // Number and name must both be this process, which holds the lock.
  EXPECT_NE(CliErr().find("It is held by process " + std::to_string(getpid()) + " (" + name + ")"),
            std::string::npos)
      << CliErr();
  EXPECT_EQ(CliErr().find("dazeduzaro-sim"), std::string::npos) << CliErr();
  EXPECT_NE(CliErr().find("; close it and try again.\n"), std::string::npos) << CliErr();
  ExpectNoLog();
  ExpectSimSawNothing();
}

// --- what a production line meets --------------------------------------------

class ProductionLine;

// One situation as data. The function pointers let a row hook into the run at four points: before
// the start, inside the child before exec, while the cli runs and after its end. They take the
// fixture as an argument, so the lambdas in the table must not capture anything.
struct TLineRow {
  const char* Name;
  bool Sim;  // a simulator (unpaced unless SimArgs say otherwise) answers on the link
  std::vector<std::string> SimArgs;
  void (*Prepare)(ProductionLine&);  // the program folder before the run; may be null
  std::vector<std::string> CliArgs;  // "LINK": the simulator's link; "DIR/": the program folder
  void (*InChild)();                 // descriptors and limits of the cli; may be null
  void (*During)(ProductionLine&);   // while the cli runs; may be null
  int Exit;
  void (*Check)(ProductionLine&);
  bool InProgramFolder = false;  // the cli starts in the program folder, not in /
};
// CTest shows the row name instead of the row's bytes.
void PrintTo(const TLineRow& row, std::ostream* os) {
  *os << row.Name;
}

// The row functions are not members, so the helpers they need are made public here. Rows that
// write assume the 3-page image that the test puts in place, and ExpectWritten and ImageSha256 are
// tied to that size.
class ProductionLine : public E2e, public ::testing::WithParamInterface<TLineRow> {
 public:
  using E2e::CliErr;
  using E2e::CliOut;
  using E2e::Dump;
  using E2e::ExpectLog;
  using E2e::ExpectNoLog;
  using E2e::ExpectSimSawNothing;
  using E2e::SimExit;
  using E2e::WriteBytes;
  const std::string& Dir() const { return dir_; }
  TChild& Sim() { return *sim_; }
  // Another program locks the log and keeps it locked until the test ends.
  void HoldLog() { Hold("DazeDuzaro.log"); }
  // The same for a file in the program folder.
  void Hold(const std::string& name) {
    // There is one holder for each test. A second call would replace the first lock. The lock
    // lives as long as the fixture, so it also covers the checks after the run.
    logHolder_ = std::make_unique<TFileLockHolder>(dir_ + "/" + name, 600000);
    ASSERT_TRUE(logHolder_->Held());
  }

  // A whole, correct write: the simulator checked the image, the log is complete.
  void ExpectWritten() {
    // The simulator must have ended before the dump is compared, so its exit comes first. The log
    // is left to the row, since some rows spoil it on purpose.
    EXPECT_EQ(SimExit(), 0);
    EXPECT_EQ(Dump(), ImageBytes(3));
  }

  // The SHA-256 of the image file the rows write, lower-case hex.
  static std::string ImageSha256() {
    const std::vector<std::uint8_t> image = ImageBytes(3);
    return QCryptographicHash::hash(
               QByteArrayView(image.data(), static_cast<qsizetype>(image.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
  }

 private:
  std::unique_ptr<TFileLockHolder> logHolder_;
};

// One line of 46 bytes, line end included. Ninety of them make a log of 4140 bytes, from which the
// full-disk row derives its limit.
constexpr std::string_view kLogFiller = "12/15/26 09:00:00 an earlier line of the log\r\n";
constexpr std::size_t kLogFillerLines = 90;

// Built anew by the preparation and by the check, so both see the same bytes.
std::string FilledLog() {
  std::string log;
  for (std::size_t i = 0; i < kLogFillerLines; ++i) log += kLogFiller;
  return log;
}

// The order is fixed: image, preparation, simulator, cli, During, end of the cli, Check.
// Preparation comes before the simulator and the cli so that folders and locks are in place when
// they start.
TEST_P(ProductionLine, GetsWhatItCanUse) {
  const TLineRow& row = GetParam();
  WriteImage(3);
  if (row.Prepare) row.Prepare(*this);
  if (row.Sim) StartSim(row.SimArgs);
  std::vector<std::string> args = row.CliArgs;
  // The table is built before any temporary folder exists, so paths are filled in here. LINK must
  // be the whole argument; DIR/ is a prefix, and substr(3) keeps its slash: DIR/units.jsonl
  // becomes the program folder plus /units.jsonl.
  for (std::string& a : args) {
    if (a == "LINK") a = link_;
    if (a.rfind("DIR/", 0) == 0) a = dir_ + a.substr(3);
  }
  cliChild_ = std::make_unique<TChild>(cli_, args, row.InProgramFolder ? dir_ : "/",
                                       dir_ + "/cli.out", dir_ + "/cli.err", [&row] {
                                         // Runs in the child only, so closed descriptors, limits
                                         // and ignored signals do not touch the test itself.
                                         if (row.InChild) row.InChild();
                                       });
  if (row.During) row.During(*this);
  // Check relies on the cli having ended, because only then are its output and the log complete.
  EXPECT_EQ(cliChild_->Wait(kWriteDeadline), row.Exit) << CliErr();
  row.Check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, ProductionLine,
    ::testing::Values(
        TLineRow{"PipedProgressIsAPlainLineEveryTenPercent",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   std::istringstream err(run.CliErr());
                   std::vector<std::string> lines;
                   for (std::string line; std::getline(err, line);) lines.push_back(line);
                   // Standard error is a file here, not a terminal. Steps of ten percent allow at
                   // most ten lines; fewer than five would mean that progress was hardly reported.
                   ASSERT_GE(lines.size(), 5u) << run.CliErr();
                   EXPECT_LE(lines.size(), 10u) << run.CliErr();
                   for (const std::string& line : lines) {
                     EXPECT_EQ(line.rfind("progress ", 0), 0u) << line;
                   }
                   EXPECT_EQ(lines.back().rfind("progress 100%: pages 4/4", 0), 0u);
                   // A carriage return or an escape character would be the redrawing of a terminal
                   // line, which is of no use in a file.
                   EXPECT_EQ(run.CliErr().find_first_of("\r\x1b"), std::string::npos);
                   EXPECT_NE(run.CliOut().find("Written: 4 pages"), std::string::npos);
                 }},
        TLineRow{
            "JsonLinesCarryTimeAndImageAndEndWithFinished",
            true,
            {},
            nullptr,
            {"--port", "LINK", "--json"},
            nullptr,
            nullptr,
            0,
            [](ProductionLine& run) {
              run.ExpectWritten();
              const std::string out = run.CliOut();
              // The time must directly follow the event name in every line, in UTC with
              // milliseconds, and the object must close on the same line.
              const std::regex stamped(
                  R"(\{"event":"[a-z_]+","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",.*\})");
              std::istringstream in(out);
              int count = 0;
              for (std::string line; std::getline(in, line); ++count) {
                EXPECT_TRUE(std::regex_match(line, stamped)) << line;
              }
              // Start and identification, then one progress event for each of 4 pages times 10
              // subpages, then finished: 43 lines. An extra warning or error would change the
              // count.
              EXPECT_EQ(count, 1 + 1 + 40 + 1);
              // 768 is 3 pages of 256 bytes. The hash is computed here from the same bytes, so the
              // event must describe the file that was really read.
              EXPECT_NE(JsonEvent(out, "start")
                            .find(",\"size\":768,\"sha256\":\"" + run.ImageSha256() + "\""),
                        std::string::npos)
                  << out;
              ExpectFinished(out, "\"result\":\"written\"");
            }},
        TLineRow{"DryRunOpensThePortAndSendsNothing",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK", "--dry-run"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   // A dry run names the image and its hash, so an operator can compare them
                   // before the real write. The port is opened but the simulator must count
                   // nothing.
                   EXPECT_NE(run.CliOut().find("/Doru.enc (768 bytes, 3 pages, SHA-256 " +
                                               run.ImageSha256() + ") and the port "),
                             std::string::npos)
                       << run.CliOut();
                   run.ExpectNoLog();
                   run.ExpectSimSawNothing();
                 }},
        TLineRow{"DryRunOfAMissingPortEndsWithFour",
                 false,
                 {},
                 nullptr,
                 {"--port", "/dev/no-such-tty", "--dry-run", "--json"},
                 nullptr,
                 nullptr,
                 4,
                 [](ProductionLine& run) {
                   // A dry run does try the port, so a missing one gives the same exit code 4 as a
                   // real write.
                   EXPECT_NE(JsonEvent(run.CliOut(), "error").find("\"code\":\"not_found\""),
                             std::string::npos)
                       << run.CliOut();
                   ExpectFinished(run.CliOut(), "\"result\":\"port_unavailable\",\"exit_code\":4");
                   run.ExpectNoLog();
                 }},
        TLineRow{"RequiredLogThatCannotBeAppendedSendsNothing",
                 true,
                 {},
                 [](ProductionLine& run) {
                   // Refused even to root, unlike a read-only folder.
                   fs::create_directory(run.Dir() + "/DazeDuzaro.log");
                 },
                 {"--port", "LINK", "--require-log", "--json"},
                 nullptr,
                 nullptr,
                 8,
                 [](ProductionLine& run) {
                   // The log path is a folder, so appending is impossible. Since --require-log
                   // asks for the log, the run ends before it sends anything;
                   // UnwritableLogIsNeverSilent has the same folder without the option, and there
                   // the write goes on.
                   ExpectFinished(run.CliOut(), "\"result\":\"log_unavailable\",\"exit_code\":8");
                   EXPECT_NE(run.CliErr().find("the log cannot be appended: " + run.Dir() +
                                               "/DazeDuzaro.log: "),
                             std::string::npos)
                       << run.CliErr();
                   run.ExpectSimSawNothing();
                 }},
        TLineRow{"RecordNamedWithoutAFolderIsMadeInTheWorkingFolder",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK", "--record", "units.jsonl", "--quiet"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   // The name has no folder part, so it is resolved against the working directory.
                   // The row's last field makes the cli start in the program folder, where the
                   // file is then expected.
                   const std::string text = ReadFileText(run.Dir() + "/units.jsonl");
                   EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
                   EXPECT_NE(text.find("\"result\":\"written\""), std::string::npos) << text;
                 },
                 true},
        TLineRow{"RecordThatCannotBeAppendedSendsNothing",
                 true,
                 {},
                 [](ProductionLine& run) { fs::create_directory(run.Dir() + "/units.jsonl"); },
                 {"--port", "LINK", "--record", "DIR/units.jsonl", "--json"},
                 nullptr,
                 nullptr,
                 8,
                 [](ProductionLine& run) {
                   // The record path is a folder. Unlike the log, a record that was asked for
                   // needs no further option to be mandatory: the run ends with 8.
                   ExpectFinished(run.CliOut(),
                                  "\"result\":\"record_unavailable\",\"exit_code\":8");
                   EXPECT_NE(run.CliErr().find("the record cannot be appended: " + run.Dir() +
                                               "/units.jsonl: "),
                             std::string::npos)
                       << run.CliErr();
                   run.ExpectNoLog();
                   run.ExpectSimSawNothing();
                 }},
        TLineRow{
            "RecordNamingTheImageIsRefusedAndTheImageKept",
            true,
            {},
            nullptr,
            {"--port", "LINK", "--image", "DIR/Doru.enc", "--record", "DIR/./Doru.enc", "--json"},
            nullptr,
            nullptr,
            8,
            [](ProductionLine& run) {
              ExpectFinished(run.CliOut(), "\"result\":\"record_unavailable\",\"exit_code\":8");
              EXPECT_NE(run.CliErr().find("it is the same file as the image"), std::string::npos)
                  << run.CliErr();
              // The record path spells the image differently, with an extra dot folder, so
              // comparing the two strings would not notice. A record line appended to the image
              // would destroy it, hence the check of its full content.
              const std::vector<std::uint8_t> image = ImageBytes(3);
              EXPECT_EQ(ReadFileText(run.Dir() + "/Doru.enc"),
                        std::string(image.begin(), image.end()));
              run.ExpectSimSawNothing();
            }},
        TLineRow{"RecordLineTooLongIsRefusedBeforeAnythingIsSent",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK", "--record", "DIR/units.jsonl",
                  "--station=" + std::string(66000, 'x'), "--json"},
                 nullptr,
                 nullptr,
                 8,
                 [](ProductionLine& run) {
                   ExpectFinished(run.CliOut(),
                                  "\"result\":\"record_unavailable\",\"exit_code\":8");
                   EXPECT_NE(run.CliErr().find("--station and --operator are too long"),
                             std::string::npos)
                       << run.CliErr();
                   // The length is known before the write, so the refusal comes early and does not
                   // even create the record file.
                   EXPECT_FALSE(fs::exists(run.Dir() + "/units.jsonl"));
                   run.ExpectSimSawNothing();
                 }},
        TLineRow{"WrittenUnitWhoseRecordLineIsLostHasAnExitCodeOfItsOwn",
                 true,
                 {},
                 [](ProductionLine& run) { run.Hold("units.jsonl"); },
                 {"--port", "LINK", "--record", "DIR/units.jsonl", "--json"},
                 nullptr,
                 nullptr,
                 9,
                 [](ProductionLine& run) {
                   // The lock on the record shows only when the line is to be appended, after the
                   // write. The controller is then correct and the result stays written, but the
                   // exit code 9 tells a script that the line is missing.
                   run.ExpectWritten();
                   const std::string out = run.CliOut();
                   EXPECT_NE(JsonEvent(out, "error").find("\"code\":\"record_write_failed\""),
                             std::string::npos)
                       << out;
                   ExpectFinished(out, "\"result\":\"written\",\"exit_code\":9");
                   EXPECT_NE(run.CliErr().find("the controller was written, but its record line "
                                               "was lost"),
                             std::string::npos)
                       << run.CliErr();
                 }},
        TLineRow{"UnwritableLogIsNeverSilent",
                 true,
                 {},
                 [](ProductionLine& run) { fs::create_directory(run.Dir() + "/DazeDuzaro.log"); },
                 {"--port", "LINK", "--json"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   const std::string out = run.CliOut();
                   // The start line and the completion line.
                   std::size_t warnings = 0;
                   // Counts the warning events. Moving one byte on after a hit keeps find from
                   // returning the same one again.
                   for (std::size_t at = 0;
                        (at = out.find("{\"event\":\"warning\"", at)) != std::string::npos; ++at) {
                     ++warnings;
                   }
                   EXPECT_EQ(warnings, 2u) << out;
                   ExpectFinished(out, "\"result\":\"written\"");
                   EXPECT_NE(run.CliErr().find("warning: a log line could not be written"),
                             std::string::npos);
                 }},
        TLineRow{"LogHeldByAnotherProgramCostsItsLinesNotTheWrite",
                 true,
                 {},
                 [](ProductionLine& run) { run.HoldLog(); },
                 {"--port", "LINK", "--json"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   const std::string out = run.CliOut();
                   EXPECT_NE(out.find("DazeDuzaro.log: another program keeps the file locked"),
                             std::string::npos)
                       << out;
                   ExpectFinished(out, "\"result\":\"written\"");
                   // The file stays empty because the holder keeps the lock during the whole run.
                   // The lost lines are reported in the output and the exit code remains 0.
                   EXPECT_EQ(ReadFileText(run.Dir() + "/DazeDuzaro.log"), "");
                 }},
        TLineRow{"FullDiskLeavesTheLogWithoutATornLine",
                 true,
                 {},
                 [](ProductionLine& run) {
                   // The log is filled first, so that the limit below leaves room for only part of
                   // a line.
                   const std::string log = FilledLog();
                   run.WriteBytes("DazeDuzaro.log", {log.begin(), log.end()});
                 },
                 {"--port", "LINK", "--quiet"},
                 [] {
                   // Room for a few bytes more than the log holds, as on a full disk.
                   signal(SIGXFSZ, SIG_IGN);
                   struct rlimit limit {};
                   // 4140 bytes are there and the limit is 4150. The start message is longer than
                   // the 10 bytes left, so a simple append would leave its beginning in the file.
                   // With SIGXFSZ ignored, and ignored signals survive exec, the write fails with
                   // an error instead of killing the cli.
                   limit.rlim_cur = limit.rlim_max = kLogFiller.size() * kLogFillerLines + 10;
                   setrlimit(RLIMIT_FSIZE, &limit);
                 },
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   // The old content must be unchanged to the byte, which rules out a partial line
                   // at the end.
                   EXPECT_EQ(ReadFileText(run.Dir() + "/DazeDuzaro.log"), FilledLog());
                   EXPECT_NE(run.CliErr().find("warning: a log line could not be written"),
                             std::string::npos)
                       << run.CliErr();
                 }},
        TLineRow{"ClosedStandardDescriptorsAreNoSignals",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK"},
                 [] {
                   // The system gives the lowest free number to the next file opened. With 0, 1
                   // and 2 closed, the port or the log could get one of them and receive text
                   // meant for the screen. The dump and the log would show it.
                   close(STDIN_FILENO);
                   close(STDOUT_FILENO);
                   close(STDERR_FILENO);
                 },
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   run.ExpectLog({kStarted, kCompleted});
                 }},
        TLineRow{"ReaderGoneFromThePipeStopsPrintingNotWriting",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK", "--json"},
                 [] {
                   // The pipe is made in the child, so no other process holds its reading end.
                   // Once that is closed, each write to standard output fails, by default with a
                   // fatal SIGPIPE. A failed setup ends with 125, which differs from the expected
                   // 0.
                   int fds[2];
                   if (pipe(fds) != 0) _exit(125);
                   close(fds[0]);
                   dup2(fds[1], STDOUT_FILENO);
                   close(fds[1]);
                 },
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   run.ExpectLog({kStarted, kCompleted});
                 }},
        TLineRow{"PortLostMidWriteIsStoppedPartWayAndSaidOnce",
                 true,
                 {"--pace"},
                 nullptr,
                 {"--port", "LINK", "--json"},
                 nullptr,
                 [](ProductionLine& run) {
                   // Pulls the line away in the middle: the first progress event shows that the
                   // write has begun, and pacing keeps it going. SIGKILL leaves the simulator no
                   // chance to tidy up, and the wait makes sure that it is gone.
                   ASSERT_TRUE(WaitUntil(
                       [&] { return !JsonEvent(run.CliOut(), "progress").empty(); }, 30s));
                   run.Sim().Signal(SIGKILL);
                   run.Sim().Wait(10s);
                 },
                 6,
                 [](ProductionLine& run) {
                   const std::string out = run.CliOut();
                   const std::string error = JsonEvent(out, "error");
                   EXPECT_NE(error.find("\"code\":\"lost\""), std::string::npos) << out;
                   EXPECT_NE(error.find(",\"device\":\"" + run.Dir() + "/tty\""), std::string::npos)
                       << error;
                   ExpectFinished(out,
                                  "\"result\":\"stopped_part_way\",\"cause\":\"port_lost\","
                                  "\"exit_code\":6");
                   const std::string err = run.CliErr();
                   // One line in all, so the loss is reported once and not again for each failed
                   // access to the port.
                   EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
                   EXPECT_NE(err.find("write it again"), std::string::npos) << err;
                 }}),
    [](const auto& p) { return std::string(p.param.Name); });

// --require-log on a small disk of its own: appending to an existing log
// succeeds until the first line, so the room must be looked at before
// anything is sent.
struct TDiskRow {
  // One amount of free room and the exit code it must lead to.
  const char* Name;
  std::size_t LeaveFree;  // bytes left free on the disk that holds the log
  int Exit;
};
// CTest shows the row name instead of the row's bytes.
void PrintTo(const TDiskRow& row, std::ostream* os) {
  *os << row.Name;
}

class RequiredLogOnASmallDisk : public E2e, public ::testing::WithParamInterface<TDiskRow> {
 protected:
  // The disk must be unmounted first, as a mount point cannot be removed with the folder. The lazy
  // unmount works even while a child still has the log open. disk_ stays empty when the mount
  // failed, so a skipped test unmounts nothing.
  void TearDown() override {
    if (!disk_.empty()) umount2(disk_.c_str(), MNT_DETACH);
    E2e::TearDown();
  }
  std::string disk_;
};

TEST_P(RequiredLogOnASmallDisk, IsRefusedOnlyWithoutRoom) {
  const std::string disk = dir_ + "/disk";
  fs::create_directory(disk);
  // Mounting needs privileges that many test machines do not give, so the test is skipped there
  // and does not fail.
  if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k") != 0) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                 << "): that takes root or CAP_SYS_ADMIN";
  }
  disk_ = disk;
  const std::string log = disk + "/DazeDuzaro.log";
  std::ofstream(log).close();
  // Only the log lies on the small disk. The cli finds it through the link in its program folder,
  // while the image and the output files stay on the normal disk and cannot run out of room.
  fs::create_symlink(log, dir_ + "/DazeDuzaro.log");
  {
    const std::string filler = disk + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    off_t size = 0;
    // Fills the disk until a write fails, adding up what was really written, including a last
    // short block. The check of errno makes sure that lack of room ended the loop.
    for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) size += n;
    ASSERT_EQ(errno, ENOSPC);
    // Shortening the filler gives back exactly the wanted room: nothing for the full disk, 32768
    // bytes for the other row.
    ASSERT_EQ(ftruncate(fd, size - static_cast<off_t>(GetParam().LeaveFree)), 0);
    close(fd);
  }
  WriteImage(1);
  StartSim();
  EXPECT_EQ(RunCli({"--port", link_, "--require-log", "--quiet"}), GetParam().Exit);
  if (GetParam().Exit == 0) {
    EXPECT_EQ(SimExit(), 0);
    ExpectLog({kStarted, kCompleted});
  } else {
    // The message names the path in the program folder, not the target of the link, and states the
    // room it found.
    EXPECT_NE(
        CliErr().find("the log cannot be appended: " + dir_ + "/DazeDuzaro.log: 0 bytes free"),
        std::string::npos)
        << CliErr();
    EXPECT_EQ(ReadFileText(log), "");
    ExpectSimSawNothing();
  }
}

// Both outcomes are needed: a check that always refused would pass the full row alone.
INSTANTIATE_TEST_SUITE_P(E2e, RequiredLogOnASmallDisk,
                         ::testing::Values(TDiskRow{"Full", 0, 8},
                                           TDiskRow{"WithRoomForTheLines", 32 * 1024, 0}),
                         [](const auto& p) { return std::string(p.param.Name); });

// --- the record of each unit ------------------------------------------------

// A production line's stations write at once into one record: each attempt
// is one whole line, with the serial of the unit it wrote.
TEST_F(E2e, ParallelWritesKeepOneWholeRecordLineEach) {
  constexpr int kUnits = 10;
  WriteImage(2);
  const std::string record = dir_ + "/units.jsonl";
  // Each unit has its own link, serial and station, while image, record and log are shared by all
  // of them.
  const auto link = [&](int i) { return dir_ + "/tty" + std::to_string(i); };
  const auto serial = [](int i) { return "UNIT" + std::to_string(1000 + i); };
  std::vector<std::unique_ptr<TChild>> sims;
  std::vector<std::unique_ptr<TChild>> clis;
  for (int i = 0; i < kUnits; ++i) {
    const std::string n = std::to_string(i);
    sims.push_back(std::make_unique<TChild>(
        DZ_SIM_PATH, std::vector<std::string>{"--once", "--link", link(i), "--serial", serial(i)},
        dir_, dir_ + "/sim" + n + ".out", dir_ + "/sim" + n + ".err"));
  }
  // All links must exist before the first cli starts, so that the writes begin close together.
  for (int i = 0; i < kUnits; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return FileExists(link(i)); }, 10s)) << i;
  }
  for (int i = 0; i < kUnits; ++i) {
    const std::string n = std::to_string(i);
    // All are started before any is waited for; waiting inside this loop would run them one after
    // another and test nothing.
    clis.push_back(std::make_unique<TChild>(
        cli_,
        std::vector<std::string>{"--port", link(i), "--record", record, "--station", "S" + n,
                                 "--operator", "Jana", "--quiet"},
        "/", dir_ + "/cli" + n + ".out", dir_ + "/cli" + n + ".err"));
  }
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_EQ(clis[static_cast<std::size_t>(i)]->Wait(kWriteDeadline), 0)
        << ReadFileText(dir_ + "/cli" + std::to_string(i) + ".err");
    EXPECT_EQ(sims[static_cast<std::size_t>(i)]->Wait(20s), 0) << i;
  }

  const std::string text = ReadFileText(record);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::map<std::string, QJsonObject> byStation;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Two writers that mixed their bytes would leave a line that is no whole JSON object.
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    ASSERT_TRUE(json.isObject()) << "not one whole object: " << line;
    // Keyed by station, so a second line from the same station replaces the first and makes the
    // map smaller than the number of lines.
    byStation[json.object().value("station").toString().toStdString()] = json.object();
  }
  // Together the two counts prove one line for each station: ten lines in the file and ten
  // different stations.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), kUnits) << text;
  ASSERT_EQ(byStation.size(), static_cast<std::size_t>(kUnits)) << text;

  const std::vector<std::uint8_t> image = ImageBytes(2);
  const std::string sha256 =
      QCryptographicHash::hash(QByteArrayView(image.data(), static_cast<qsizetype>(image.size())),
                               QCryptographicHash::Sha256)
          .toHex()
          .toStdString();
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (int i = 0; i < kUnits; ++i) {
    SCOPED_TRACE("station S" + std::to_string(i));
    const QJsonObject r = byStation["S" + std::to_string(i)];
    // A missing key reads as an empty string here and as -1 in num, so for most fields a missing
    // one fails its comparison without a check of its own.
    const auto str = [&r](const char* key) { return r.value(key).toString().toStdString(); };
    const auto num = [&r](const char* key) { return r.value(key).toInteger(-1); };
    EXPECT_EQ(str("tool"), "dazeduzaro-cli");
    EXPECT_EQ(str("version"), "1.2");
    EXPECT_TRUE(std::regex_match(str("start"), stamp)) << str("start");
    EXPECT_TRUE(std::regex_match(str("end"), stamp)) << str("end");
    // Both stamps have the same fixed width with the largest unit first, so comparing them as text
    // compares the times.
    EXPECT_LE(str("start"), str("end"));
    EXPECT_GE(num("duration_ms"), 0);
    EXPECT_EQ(str("operator"), "Jana");
    EXPECT_EQ(str("port"), link(i));
    EXPECT_EQ(str("device"), link(i));
    // A pseudo-terminal is no USB adapter.
    EXPECT_EQ(str("usb_vid"), "");
    EXPECT_EQ(str("image"), dir_ + "/Doru.enc");
    // Two pages of 256 bytes. The record counts 3 pages below, since one more than the image holds
    // is sent, and 30 subpages at ten a page.
    EXPECT_EQ(num("image_size"), 512);
    EXPECT_EQ(str("image_sha256"), sha256);
    // Ties the line to the controller it was written to: a mix-up among the parallel runs would
    // put another unit's serial here.
    EXPECT_EQ(str("serial"), serial(i));
    EXPECT_EQ(str("production_date"), "2026-12-15");
    EXPECT_EQ(str("result"), "written");
    EXPECT_EQ(num("exit_code"), 0);
    EXPECT_EQ(num("pages"), 3);
    EXPECT_EQ(num("subpages"), 30);
    EXPECT_EQ(num("rewrites"), 0);
    EXPECT_GE(num("resends"), 0);
  }
}

// --- usage -----------------------------------------------------------------

struct TUsageRow {
  const char* Name;
  std::vector<std::string> Args;
};
// CTest shows the row name instead of the row's bytes.
void PrintTo(const TUsageRow& row, std::ostream* os) {
  *os << row.Name;
}

class BadCommandLines : public E2e, public ::testing::WithParamInterface<TUsageRow> {};

// An image is in place, so only the command line can be at fault. The error stream has exactly two
// lines, the reason and the pointer to the help.
TEST_P(BadCommandLines, PrintUsageAndEndWithTwo) {
  WriteImage(1);
  EXPECT_EQ(RunCli(GetParam().Args), 2);
  // The reason and where to look, not the whole help.
  const std::string err = CliErr();
  EXPECT_EQ(err.rfind("dazeduzaro-cli: ", 0), 0u) << err;
  EXPECT_NE(err.find("\nTry 'dazeduzaro-cli --help' for more information.\n"), std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  const std::vector<std::string>& args = GetParam().Args;
  // Only one row has --json, and its bad argument is --fast, which is why the reason can be
  // written out in full below. A further JSON row with another mistake would need its own text.
  if (std::find(args.begin(), args.end(), "--json") == args.end()) {
    EXPECT_EQ(CliOut(), "");
  } else {
    // A script that asked for JSON reads why, and finished last, on standard output.
    const std::string out = CliOut();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_NE(
        JsonEvent(out, "error").find(R"("code":"usage","reason":"unknown argument: --fast"})"),
        std::string::npos)
        << out;
    ExpectFinished(out, R"("result":"usage","exit_code":2,"pages_written":0)");
  }
  ExpectNoLog();
}

INSTANTIATE_TEST_SUITE_P(
    E2e, BadCommandLines,
    ::testing::Values(TUsageRow{"NoArguments", {}}, TUsageRow{"PortZero", {"--port", "0"}},
                      TUsageRow{"Port26", {"--port", "26"}},
                      TUsageRow{"NegativeTimeout", {"--port", "1", "--timeout", "-1"}},
                      TUsageRow{"UnknownOption", {"--port", "1", "--fast"}},
                      TUsageRow{"UnknownOptionUnderJson", {"--json", "--port", "1", "--fast"}}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(E2e, VersionAndHelp) {
  // Neither a port nor an image is present, so these options must be served before anything else
  // is required.
  for (const char* version : {"--version", "-V"}) {
    EXPECT_EQ(RunCli({version}), 0);
    EXPECT_EQ(CliOut(), "1.2\n");
  }
  for (const char* help : {"--help", "-h"}) {
    EXPECT_EQ(RunCli({help}), 0);
    EXPECT_EQ(CliOut().rfind("Usage: dazeduzaro-cli --port N|PATH", 0), 0u);
  }
}

TEST_F(E2e, ListPortsShowsTheSettingsFileMappings) {
  StartSim();
  const std::string missing = dir_ + "/gone";
  // Com3 leads to the simulator's link, which exists, and Com4 to a path that does not. Neither is
  // a serial port the system lists, so both can appear only because of the settings file.
  const std::string ini = "[ComPort]\nCom3=" + link_ + "\nCom4=" + missing + "\n";
  WriteBytes("DazeDuzaro.ini", {ini.begin(), ini.end()});
  EXPECT_EQ(RunCli({"--list-ports"}), 0);
  const std::string out = CliOut();
  EXPECT_NE(out.find(link_ + "  Com 3 (settings)\n    not listed by the system as a serial port\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(missing + "  Com 4 (settings)\n    missing\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Settings: " + dir_ + "/DazeDuzaro.ini\n"), std::string::npos) << out;
  // Listing only reads the settings; the file must be the same afterwards.
  EXPECT_EQ(ReadFileText(dir_ + "/DazeDuzaro.ini"), ini);

  EXPECT_EQ(RunCli({"--list-ports", "--json"}), 0);
  // The JSON event separates what the text form says in one word: whether the system lists the
  // device and whether it exists. The second array tells which numbers come from the settings
  // file.
  EXPECT_NE(CliOut().find(R"({"event":"port","device":")" + missing +
                          R"(","listed":false,"exists":false,"com":[4],"com_from_settings":[4]})"),
            std::string::npos)
      << CliOut();
}

TEST_F(E2e, MappedPortNumberWritesThroughTheMapping) {
  WriteImage(2);
  // A file with a comment, an existing key and CRLF line ends, but without Com3. The expected
  // result is this text plus one line in the same style, so nothing that someone wrote into it is
  // lost.
  const std::string ini = "; the line's settings\r\n[ComPort]\r\nCislo=3\r\n";
  WriteBytes("DazeDuzaro.ini", {ini.begin(), ini.end()});
  StartSim();
  EXPECT_EQ(RunCli({"--map-port", "3=" + link_}), 0);
  EXPECT_EQ(CliOut(), "Com 3 -> " + link_ + "  (Com3 in " + dir_ + "/DazeDuzaro.ini)\n");
  EXPECT_EQ(ReadFileText(dir_ + "/DazeDuzaro.ini"), ini + "Com3=" + link_ + "\r\n");

  // The new mapping is put to use at once: the number alone now leads to the simulator.
  EXPECT_EQ(RunCli({"--port", "3", "--quiet"}), 0) << CliErr();
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(2));
}

// The settings file and the words that must explain where the device name came from.
struct TOriginRow {
  const char* Name;
  const char* Settings;  // nullptr: a folder of that name
  const char* Said;      // <dir> is the program folder
};
// GoogleTest prints parameters through this overload, which shows the row's name.
void PrintTo(const TOriginRow& row, std::ostream* os) {
  *os << row.Name;
}

class PortFailureOrigin : public E2e, public ::testing::WithParamInterface<TOriginRow> {};

TEST_P(PortFailureOrigin, SaysWhereTheDeviceCameFrom) {
  WriteImage(1);
  const std::string ini = dir_ + "/DazeDuzaro.ini";
  if (GetParam().Settings == nullptr) {
    fs::create_directory(ini);
  } else {
    std::string text = GetParam().Settings;
    // The temporary folder's name is not known when the table is built, so the marker is replaced
    // here, each time it occurs. The folder's path does not contain the marker itself, so the loop
    // ends.
    for (auto at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>")) {
      text.replace(at, 5, dir_);
    }
    WriteBytes("DazeDuzaro.ini", {text.begin(), text.end()});
  }
  // Every row fails to get a port and ends with 4. What differs is the explanation: the key, the
  // default or a settings file that cannot be read.
  EXPECT_EQ(RunCli({"--port", "3"}), 4);
  std::string said = GetParam().Said;
  for (auto at = said.find("<dir>"); at != std::string::npos; at = said.find("<dir>")) {
    said.replace(at, 5, dir_);
  }
  EXPECT_NE(CliErr().find(said), std::string::npos) << CliErr();
  ExpectNoLog();
}

// The byte order mark row must still find its section, which follows the mark directly. In the
// UTF-16 row the C string ends at its zero byte, so the file holds three bytes, FF FE 5B.
INSTANTIATE_TEST_SUITE_P(
    E2e, PortFailureOrigin,
    ::testing::Values(
        TOriginRow{"Key", "[ComPort]\r\nCom3=<dir>/gone\r\n",
                   "<dir>/gone: No such file or directory\n"
                   "Device source: key Com3 in <dir>/DazeDuzaro.ini"},
        TOriginRow{"KeyBehindAByteOrderMark", "\xEF\xBB\xBF[ComPort]\r\nCom3=<dir>/gone\r\n",
                   "Device source: key Com3 in <dir>/DazeDuzaro.ini"},
        TOriginRow{"Default", "[ComPort]\r\nCislo=1\r\n",
                   "Device source: the default for Com 3 (<dir>/DazeDuzaro.ini has no key Com3)"},
        TOriginRow{"SettingsFolder", nullptr,
                   "the settings file <dir>/DazeDuzaro.ini cannot be read: it is a folder"},
        TOriginRow{"SettingsInUtf16", "\xFF\xFE[\x00",
                   "the settings file <dir>/DazeDuzaro.ini cannot be read: it is UTF-16 text"}),
    [](const auto& p) { return std::string(p.param.Name); });

// The cli in a session of its own whose controlling terminal is a pty slave,
// as when it runs in a terminal window; its output goes to the usual files.
class ControllingTerminal : public E2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(ControllingTerminal, IsRefusedAsAPortAndLeftAsItWas) {
  WriteImage(1);
  // The test holds the master end, the side a terminal window would have, and can therefore see
  // whatever is written to the terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  // This descriptor stays open over the whole run, so the settings before and after are read from
  // the same living terminal even when the child has closed its own.
  const int keep = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(keep, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(keep, &before), 0);
  fs::create_symlink(slave, dir_ + "/console");

  std::string port = GetParam();
  // The slave's name and the link exist only now, so the parameters use markers. All three
  // spellings lead to the same terminal, so the cli must recognise the device and not its name.
  if (port == "<slave>") port = slave;
  if (port == "<link>") port = dir_ + "/console";
  const std::string out = dir_ + "/cli.out";
  const std::string err = dir_ + "/cli.err";
  // A plain fork, because the child needs its own session and a controlling terminal before exec.
  // The strings are built before it, so the child has only system calls left to make.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int tty = open(slave.c_str(), O_RDWR | O_NOCTTY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // setsid has to come first: only the leader of a session without a terminal can take one.
    // Setup failures leave with 100 or 101, which cannot be taken for the expected 4, and _exit
    // skips the test program's own exit handlers.
    if (setsid() < 0 || tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0 || o < 0 || e < 0) _exit(100);
    dup2(tty, 0);
    dup2(o, 1);
    dup2(e, 2);
    execl(cli_.c_str(), cli_.c_str(), "--port", port.c_str(), static_cast<char*>(nullptr));
    _exit(101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << CliErr();
  EXPECT_NE(CliErr().find("it is the terminal this program runs in, not a serial port"),
            std::string::npos)
      << CliErr();

  termios after{};
  ASSERT_EQ(tcgetattr(keep, &after), 0);
  // Setting up a serial port would change the local flags and the speed, so equal values show that
  // the terminal was refused before it was configured.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  // Nothing reached the terminal.
  fcntl(master, F_SETFL, O_NONBLOCK);
  // The master was made non-blocking, so with nothing to read the call returns -1 at once. A
  // single byte from the cli would return 1 and fail.
  char byte = 0;
  EXPECT_LT(read(master, &byte, 1), 1);
  close(keep);
  close(master);
  ExpectNoLog();
}

INSTANTIATE_TEST_SUITE_P(E2e, ControllingTerminal,
                         ::testing::Values("/dev/tty", "<slave>", "<link>"), [](const auto& p) {
                           // The parameters hold slashes and angle brackets, which test names
                           // cannot, so each gets a readable name.
                           const std::string name = p.param;
                           return name == "/dev/tty"  ? std::string("DevTty")
                                  : name == "<slave>" ? std::string("ItsName")
                                                      : std::string("ALink");
                         });

}  // namespace
