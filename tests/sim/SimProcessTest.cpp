// The built dazeduzaro-sim, driven over its symlink like the writer drives it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "tests/sim/ToolSide.h"

// Runs the simulator binary as a child process, talks to it through its symlink and checks
// answers, timing, exit code and stderr from outside. The fixture makes a fresh temporary folder
// per test; Start spawns the program, OpenLink waits for the link and opens it, Send and Receive
// exchange bytes, and Wait collects the exit code. OpenLink has to come after Start and before
// Send or Receive, which share its descriptor. The tests read stderr.txt only after Wait, when the
// program has finished writing it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using simtest::FromHex;
using simtest::TBytes;
using simtest::ToHex;

// Limits one wait, not a whole test: a link, answer or exit that never comes ends in a failed
// check instead of a hang.
constexpr auto kPatience = std::chrono::seconds(10);

// A file that cannot be opened reads as an empty string, so a missing dump or stderr.txt shows up
// as a failed comparison.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SimProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the pattern must be a writable string; afterwards it
    // holds the real folder name.
    std::string pattern = (fs::path(testing::TempDir()) / "dz-sim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    link_ = dir_ / "port";
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
    fs::remove_all(dir_);
  }

  void Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), DZ_SIM_BINARY);
    std::vector<char*> argv;
    // argv points into the strings themselves, so the program path is inserted first and arguments
    // must stay unchanged until the spawn.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errors = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // posix_spawn returns the error number instead of setting errno, hence the comparison with 0.
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Exit code, or nothing when the program did not end in time.
  std::optional<int> Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped now and its number may be reused, so TearDown must no longer signal
        // it.
        pid_ = -1;
        // Death by a signal maps above 128, as in a shell: SIGTERM (15) gives 143 and cannot pass
        // for a clean exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pid_ stays set here, which leaves the kill to TearDown.
    return std::nullopt;
  }

  // Opens the link as the writer does, once the simulator has made it.
  void OpenLink() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!fs::is_symlink(link_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fd_ = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd_, 0) << "cannot open " << link_;
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd_, &tio), 0);
    ::cfmakeraw(&tio);
    // Raw mode is needed because the frames are binary: in the wake-up answer alone, 03, 0D and 11
    // could otherwise be taken as interrupt, carriage return and flow control.
    ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &tio), 0);
  }

  void Send(const TBytes& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  TBytes Receive(std::size_t count) {
    TBytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd watch{fd_, POLLIN, 0};
      // The short poll lets the loop look at the deadline again. After a timeout the caller gets
      // the bytes so far, so it has to check size or content.
      if (::poll(&watch, 1, 50) <= 0) continue;
      std::uint8_t buffer[512];
      // No more than asked for: the rest stays for the next call.
      const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }

  fs::path dir_;
  fs::path link_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

TEST_F(SimProcessTest, AnswersTheWakeUpReadAndCleansUpOnTerminate) {
  Start({"--link", link_.string()});
  OpenLink();
  Send(FromHex("FF A5 08 3F 03 11 01 01 0D 01 F0"));
  EXPECT_EQ(ToHex(Receive(10)), "A5 3F 08 03 11 01 01 0D 01 F0");

  ::kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(), 0);
  // symlink_status looks at the link itself; a plain exists would follow it and also be false for
  // a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
  const std::string errors = ReadText(dir_ / "stderr.txt");
  EXPECT_NE(errors.find("ready " + link_.string() + "\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("woken 1"), std::string::npos) << errors;
}

TEST_F(SimProcessTest, SurvivesTheWriterClosingAndReopening) {
  Start({"--link", link_.string()});
  OpenLink();
  ::close(fd_);
  // Keeps TearDown from closing the old descriptor number a second time if the reopening fails.
  fd_ = -1;
  OpenLink();
  Send(FromHex("FF A5 08 3F 03 11 01 01 0D 01 F0"));
  EXPECT_EQ(ToHex(Receive(10)), "A5 3F 08 03 11 01 01 0D 01 F0");
}

// A paced controller shares one half-duplex line with the writer: its answer
// starts no earlier than the request's own line time after the request's first
// byte, plus the turnaround. Only a lower bound: a busy machine answers later.
struct TPaceRow {
  const char* Name;
  std::vector<std::string> Options;
  std::chrono::microseconds Earliest;
  friend void PrintTo(const TPaceRow& row, std::ostream* out) { *out << row.Name; }
};

// The wake-up read with its lead byte: 11 bytes of 10 bits at 4800 baud.
constexpr std::chrono::microseconds kWakeUpLineTime(11 * 10'000'000 / 4800);

class SimPaceTest : public SimProcessTest, public testing::WithParamInterface<TPaceRow> {};

TEST_P(SimPaceTest, AnswersOnlyAfterTheRequestLeftTheLine) {
  std::vector<std::string> arguments = {"--link", link_.string()};
  arguments.insert(arguments.end(), GetParam().Options.begin(), GetParam().Options.end());
  Start(arguments);
  OpenLink();
  // The clock is read before the write and again after the first answer byte, so delays in the
  // test itself can only lengthen the interval and never break the lower bound.
  const auto sent = std::chrono::steady_clock::now();
  Send(FromHex("FF A5 08 3F 03 11 01 01 0D 01 F0"));
  const TBytes first = Receive(1);
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_GE(answered - sent, GetParam().Earliest);
  EXPECT_EQ(ToHex(first) + " " + ToHex(Receive(9)), "A5 3F 08 03 11 01 01 0D 01 F0");
}

// The line time comes to 110,000,000 / 4800 = 22,916 microseconds in whole numbers, so the rows
// expect at least 32,916 and 82,916.
INSTANTIATE_TEST_SUITE_P(Sim, SimPaceTest,
                         testing::Values(TPaceRow{"DefaultTurnaround",
                                                  {"--pace"},
                                                  kWakeUpLineTime + std::chrono::milliseconds(10)},
                                         TPaceRow{"GivenTurnaround",
                                                  {"--pace", "--turnaround", "60"},
                                                  kWakeUpLineTime + std::chrono::milliseconds(60)}),
                         [](const testing::TestParamInfo<TPaceRow>& row) {
                           return row.param.Name;
                         });

struct TOnceRow {
  const char* Name;
  bool Spoil;
  int Exit;
  const char* Verdict;
  friend void PrintTo(const TOnceRow& row, std::ostream* out) { *out << row.Name; }
};

class SimOnceTest : public SimProcessTest, public testing::WithParamInterface<TOnceRow> {};

TEST_P(SimOnceTest, EndsAfterOneWriteWithTheVerdict) {
  const fs::path dump = dir_ / "image.bin";
  Start({"--link", link_.string(), "--once", "--dump", dump.string()});
  OpenLink();
  const std::vector<TBytes> image = simtest::TestImage(2);
  std::vector<simtest::TSubpageWrite> subpages = simtest::LayOut(image);
  // Changed after LayOut has computed the checksums, so the page no longer matches its own. Index
  // 5 is the sixth subpage of image page 0, which LayOut puts in slot 1 of three, the slot named
  // in the verdict.
  if (GetParam().Spoil) subpages[5].Payload[0] ^= 0x40;
  simtest::TToolSide tool;
  Send(tool.WholeWrite(subpages));
  // Wake-up, the four blocks, then a stored-answer and an echo per subpage.
  const std::size_t answerBytes = 10 + 24 + 24 + 26 + 30 + subpages.size() * (9 + 35);
  // Two image pages and parity make 30 subpages: 114 + 30 * 44 = 1434 bytes.
  EXPECT_EQ(Receive(answerBytes).size(), answerBytes);

  EXPECT_EQ(Wait(), GetParam().Exit);
  const std::string errors = ReadText(dir_ / "stderr.txt");
  EXPECT_NE(errors.find(GetParam().Verdict), std::string::npos) << errors;
  TBytes expected = image[0];
  simtest::TToolSide::Append(expected, image[1]);
  // Subpage 5 starts at byte 5 * 26 = 130 of the first page. The dump is expected to hold the
  // bytes as sent, even when the checksum fails, and the image pages without parity.
  if (GetParam().Spoil) expected[5 * 26] ^= 0x40;
  const std::string written = ReadText(dump);
  EXPECT_EQ(TBytes(written.begin(), written.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimOnceTest,
    testing::Values(TOnceRow{"ImageChecksOut", false, 0, "image OK: 2 pages"},
                    TOnceRow{"PageChecksumWrong", true, 1, "image failed: slot 1: page checksum"}),
    [](const testing::TestParamInfo<TOnceRow>& row) { return row.param.Name; });

TEST_F(SimProcessTest, RefusesToReplaceARegularFile) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // simulator starts.
  std::ofstream(link_) << "keep me";
  Start({"--link", link_.string()});
  EXPECT_EQ(Wait(), 3);
  EXPECT_EQ(ReadText(link_), "keep me");
}

TEST_F(SimProcessTest, BadOptionGivesUsage) {
  Start({"--link", link_.string(), "--drop", "2"});
  EXPECT_EQ(Wait(), 2);
  EXPECT_NE(ReadText(dir_ / "stderr.txt").find("usage: dazeduzaro-sim"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
}

}  // namespace
