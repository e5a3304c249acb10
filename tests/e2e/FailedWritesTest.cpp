// Writes of the command line that do not end well: a silent or restarting
// controller, stop signals, refused images, a broken installation, a port
// that does not open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/CliE2e.h"
#include "tests/support/RowNames.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace dze2e;
using dztest::PrintTo;

// --- writes that do not end well -------------------------------------------

TEST_F(E2e, SilentControllerEndsAfterTheTimeout) {
  WriteImage(1);
  StartSim({"--silent"});
  EXPECT_EQ(RunCli({"--port", link_, "--timeout", "3", "--json"}), 5);
  ExpectFinished(CliOut(), "\"result\":\"no_answer\",\"cause\":\"timeout\",\"exit_code\":5");
  EXPECT_NE(
      CliErr().find("no new confirmation from the controller for 3 s; nothing was written. Check "
                    "the A/B wires, the bus termination and the port."),
      std::string::npos)
      << CliErr();
  ExpectLog({kStarted, kEndedDuringWrite});
}

// A controller that starts over again and again is stopped by its restarts,
// counted, not by the timeout: it keeps confirming all the while.
TEST_F(E2e, ControllerThatKeepsRestartingEndsAtTheRestartLimit) {
  WriteImage(3);
  StartSim({"--wake-up-every", "10"});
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
  StartCli({"--port", link_, "--json", "--timeout", "1", "--max-restarts", "0"});
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(cliChild_->Running()) << CliErr();
  cliChild_->Signal(SIGTERM);
  EXPECT_EQ(cliChild_->Wait(10s), 130) << CliErr();
  StopSim();
}

class StopSignals : public E2e, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignals, CancelLikeTheCancelButton) {
  WriteImage(20);
  StartSim({"--pace"});
  StartCli({"--port", link_, "--json"});
  ASSERT_TRUE(
      WaitUntil([&] { return CliOut().find("\"event\":\"progress\"") != std::string::npos; }, 30s))
      << CliOut();
  cliChild_->Signal(GetParam());
  const std::optional<int> code = cliChild_->Wait(10s);
  EXPECT_EQ(code, 130);
  ExpectFinished(CliOut(), "\"result\":\"cancelled\",\"exit_code\":130");
  ExpectLog({kStarted, kCancelled});
}

INSTANTIATE_TEST_SUITE_P(E2e, StopSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) {
                           return std::string(p.param == SIGINT    ? "Interrupt"
                                              : p.param == SIGTERM ? "Terminate"
                                                                   : "HangUp");
                         });

// Whether the program (not the test's fork before it) catches the signal now.
bool Catches(pid_t pid, int signalNumber) {
  std::error_code ec;
  const std::string exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  if (!exe.ends_with("/dazeduzaro-cli")) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigCgt:")) {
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

TEST_P(EarlyStop, EndsCancelledWithItsFinishedLine) {
  WriteImage(3);
  StartSim();
  std::vector<std::string> args{"--port", link_, "--json"};
  if (GetParam()) args.push_back("--dry-run");
  StartCli(args);
  // Polled without a pause: the signal goes the moment the handler is there.
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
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
  cliChild_ = std::make_unique<TChild>(cli_, std::vector<std::string>{"--port", link_, "--json"},
                                       "/", dir_ + "/cli.out", dir_ + "/cli.err",
                                       [signalNumber] { signal(signalNumber, SIG_IGN); });
  ASSERT_TRUE(
      WaitUntil([&] { return CliOut().find("\"event\":\"progress\"") != std::string::npos; }, 30s))
      << CliOut();
  // Still writing, so the signal reaches it mid-write.
  ASSERT_EQ(CliOut().find("\"event\":\"finished\""), std::string::npos) << CliOut();
  cliChild_->Signal(signalNumber);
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
  WriteImage(40);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StartSim();
    StartCli({"--port", link_, "--json"});
    ASSERT_TRUE(WaitUntil(
        [&] { return CliOut().find("\"event\":\"progress\"") != std::string::npos; }, 30s))
        << CliOut();
    cliChild_->Signal(SIGINT);
    EXPECT_EQ(cliChild_->Wait(1s), 130);
    ExpectFinished(CliOut(), "\"result\":\"cancelled\",\"exit_code\":130");
    cliChild_.reset();
    StopSim();
    sim_.reset();
  }
}

struct TImageRow {
  const char* Name;
  int Size;  // -1: no file
  const char* Message;
};
class RefusedImages : public E2e, public ::testing::WithParamInterface<TImageRow> {};

TEST_P(RefusedImages, EndWithThreeAndSendNothing) {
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
  std::ofstream(gconv + "/gconv-modules") << "module CP1250// INTERNAL CP1250-MISSING 1\n"
                                             "module INTERNAL CP1250// CP1250-MISSING 1\n";
  ::setenv("GCONV_PATH", gconv.c_str(), 1);
  StartCli({"--port", link_, "--json"});
  ::unsetenv("GCONV_PATH");
  EXPECT_EQ(cliChild_->Wait(kWriteDeadline), 7);
  EXPECT_NE(CliErr().find("broken installation: iconv cannot convert"), std::string::npos)
      << CliErr();
  ExpectFinished(
      CliOut(),
      R"("result":"broken_installation","exit_code":7,"pages_written":0,"rewrites":0,"resends":0})");
  ExpectNoLog();
  ExpectSimSawNothing();
}

TEST_F(E2e, MissingPortEndsWithFour) {
  WriteImage(1);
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
  const int fd = open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RunCli({"--port", link_, "--quiet"}), 4);
  close(fd);
  EXPECT_NE(CliErr().find("cannot open " + link_), std::string::npos) << CliErr();
  // The one whose lock makes it busy: this test. The simulator, the far end,
  // keeps the name open too, but closing it would take the port away.
  std::string name = ReadFileText("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  EXPECT_NE(CliErr().find("It is held by process " + std::to_string(getpid()) + " (" + name + ")"),
            std::string::npos)
      << CliErr();
  EXPECT_EQ(CliErr().find("dazeduzaro-sim"), std::string::npos) << CliErr();
  EXPECT_NE(CliErr().find("; close it and try again.\n"), std::string::npos) << CliErr();
  ExpectNoLog();
  ExpectSimSawNothing();
}

}  // namespace
