#pragma once
// The command-line program against the simulator, as a production line runs
// them: a program folder of its own, a pseudo-terminal between the two. The
// fixture every end-to-end test of the command line starts from.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Cp1250.h"
#include "tests/e2e/Processes.h"

namespace dze2e {

inline constexpr const char* kStarted = "Zahájen zápis programu do regulátoru";
inline constexpr const char* kCompleted = "Zápis programu do regulátoru úspěšně dokončen";
inline constexpr const char* kCancelled = "Zápis programu do regulátoru přerušen uživatelem";
inline constexpr const char* kEndedDuringWrite = "Během zápisu ukončen program";
inline constexpr auto kWriteDeadline = std::chrono::seconds(120);

// The first JSON line of that event; empty when there is none.
std::string JsonEvent(const std::string& out, const std::string& event);
std::string LastLine(const std::string& out);
// The last JSON line is the finished event, and it holds the fragment.
void ExpectFinished(const std::string& out, const std::string& fragment);
// An image of that many pages whose bytes differ from page to page.
std::vector<std::uint8_t> ImageBytes(int pages);

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dz-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The program folder is the executable's own; a copy must run on its own.
    cli_ = dir_ + "/dazeduzaro-cli";
    std::filesystem::copy_file(DZ_CLI_PATH, cli_);
    link_ = dir_ + "/tty";
  }

  void TearDown() override {
    sim_.reset();
    cliChild_.reset();
    if (HasFailure()) {
      std::cerr << "--- cli stderr:\n"
                << ReadFileText(dir_ + "/cli.err") << "--- sim stderr:\n"
                << ReadFileText(dir_ + "/sim.err");
    }
    std::filesystem::remove_all(dir_);
  }

  std::string WriteImage(int pages, const std::string& name = "Doru.enc") {
    return WriteBytes(name, ImageBytes(pages));
  }
  std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Starts the simulator unpaced, for one write, and waits for its link.
  void StartSim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--once", "--link", link_, "--dump", dir_ + "/dump.bin"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<TChild>(DZ_SIM_PATH, args, dir_, dir_ + "/sim.out", dir_ + "/sim.err");
    ASSERT_TRUE(
        WaitUntil([&] { return FileExists(link_) || !sim_->Running(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(sim_->Running()) << ReadFileText(dir_ + "/sim.err");
  }

  // The cli runs in another working directory, which must play no part.
  void StartCli(const std::vector<std::string>& args) {
    cliChild_ = std::make_unique<TChild>(cli_, args, "/", dir_ + "/cli.out", dir_ + "/cli.err");
  }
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
    const std::optional<int> code = sim_->Wait(std::chrono::seconds(20));
    EXPECT_TRUE(code.has_value()) << "dazeduzaro-sim did not end";
    return code.value_or(-1);
  }
  // Stops a simulator that saw no complete write and returns its report.
  std::string StopSim() {
    sim_->Signal(SIGTERM);
    EXPECT_TRUE(sim_->Wait(std::chrono::seconds(10)).has_value());
    return ReadFileText(dir_ + "/sim.err");
  }
  void ExpectSimSawNothing() {
    const std::string report = StopSim();
    EXPECT_NE(report.find("woken 0, identification served 0, subpages stored 0"), std::string::npos)
        << report;
    EXPECT_FALSE(FileExists(dir_ + "/dump.bin"));
  }

  std::vector<std::uint8_t> Dump() const {
    const std::string s = ReadFileText(dir_ + "/dump.bin");
    return {s.begin(), s.end()};
  }

  // The log's messages, after checking that every line is "<stamp> <message>\r\n".
  std::vector<std::string> LogMessages(const std::vector<std::string>& expectedUtf8) {
    const std::string log = ReadFileText(dir_ + "/DazeDuzaro.log");
    std::vector<std::string> messages;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < expectedUtf8.size(); ++i) {
      const std::size_t end = log.find("\r\n", pos);
      if (end == std::string::npos) break;
      const std::string line = log.substr(pos, end - pos);
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      const std::string message = " " + Utf8ToCp1250(expectedUtf8[i]);
      EXPECT_GT(line.size(), message.size());
      if (line.size() >= message.size() &&
          line.compare(line.size() - message.size(), message.size(), message) == 0) {
        messages.push_back(expectedUtf8[i]);
      } else {
        messages.push_back(Cp1250ToUtf8(line));
      }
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

}  // namespace dze2e
