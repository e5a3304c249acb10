// The command line's usage: refused command lines, version and help, the port
// listing and mapping, where a device came from, a controlling terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/CliE2e.h"
#include "tests/support/RowNames.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace dze2e;
using dztest::PrintTo;

// --- usage -----------------------------------------------------------------

struct TUsageRow {
  const char* Name;
  // Passed on as they are, without placeholders, since a refused command line needs no real port.
  std::vector<std::string> Args;
};
// Adds nothing to E2e but the row; the checks depend only on whether the row's arguments contain
// --json.
class BadCommandLines : public E2e, public ::testing::WithParamInterface<TUsageRow> {};

// The image is written first, so that a missing file cannot be the reason for the refusal.
TEST_P(BadCommandLines, PrintUsageAndEndWithTwo) {
  WriteImage(1);
  EXPECT_EQ(RunCli(GetParam().Args), 2);
  // The reason and where to look, not the whole help.
  const std::string err = CliErr();
  // rfind with position 0 looks only at the start, so the reason has to open the output.
  EXPECT_EQ(err.rfind("dazeduzaro-cli: ", 0), 0u) << err;
  EXPECT_NE(err.find("\nTry 'dazeduzaro-cli --help' for more information.\n"), std::string::npos)
      << err;
  // Two lines exactly: the reason and the hint. The full help would add more.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  const std::vector<std::string>& args = GetParam().Args;
  if (std::find(args.begin(), args.end(), "--json") == args.end()) {
    EXPECT_EQ(CliOut(), "");
  } else {
    // A script that asked for JSON reads why, and finished last, on standard output.
    const std::string out = CliOut();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    // The reason is spelled out for --fast, so another row with --json needs the same unknown
    // option or a check of its own.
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
  for (const char* version : {"--version", "-V"}) {
    EXPECT_EQ(RunCli({version}), 0);
    // The whole output, so a script can take it without parsing. The record test expects the same
    // version in its lines.
    EXPECT_EQ(CliOut(), "1.2\n");
  }
  for (const char* help : {"--help", "-h"}) {
    EXPECT_EQ(RunCli({help}), 0);
    EXPECT_EQ(CliOut().rfind("Usage: dazeduzaro-cli --port N|PATH", 0), 0u);
  }
}

TEST_F(E2e, ListPortsShowsTheSettingsFileMappings) {
  // The simulator provides a device that exists but is no port the system lists, beside a mapped
  // path that does not exist at all.
  StartSim();
  const std::string missing = dir_ + "/gone";
  const std::string ini = "[ComPort]\nCom3=" + link_ + "\nCom4=" + missing + "\n";
  WriteBytes("DazeDuzaro.ini", {ini.begin(), ini.end()});
  EXPECT_EQ(RunCli({"--list-ports"}), 0);
  const std::string out = CliOut();
  EXPECT_NE(out.find(link_ + "  Com 3 (settings)\n    not listed by the system as a serial port\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(missing + "  Com 4 (settings)\n    missing\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Settings: " + dir_ + "/DazeDuzaro.ini\n"), std::string::npos) << out;
  // Listing only reads: the settings must come out byte for byte as they went in.
  EXPECT_EQ(ReadFileText(dir_ + "/DazeDuzaro.ini"), ini);

  EXPECT_EQ(RunCli({"--list-ports", "--json"}), 0);
  // listed and exists are separate, and com_from_settings tells that the number 4 comes from the
  // file and not from a default.
  EXPECT_NE(CliOut().find(R"({"event":"port","device":")" + missing +
                          R"(","listed":false,"exists":false,"com":[4],"com_from_settings":[4]})"),
            std::string::npos)
      << CliOut();
}

TEST_F(E2e, MappedPortNumberWritesThroughTheMapping) {
  WriteImage(2);
  // The comment, the other key and the CRLF line ends are there to be kept when the mapping is
  // added.
  const std::string ini = "; the line's settings\r\n[ComPort]\r\nCislo=3\r\n";
  WriteBytes("DazeDuzaro.ini", {ini.begin(), ini.end()});
  StartSim();
  EXPECT_EQ(RunCli({"--map-port", "3=" + link_}), 0);
  EXPECT_EQ(CliOut(), "Com 3 -> " + link_ + "  (Com3 in " + dir_ + "/DazeDuzaro.ini)\n");
  // The old text must be unchanged and the new key follow it with CRLF, the line end the file
  // already uses.
  EXPECT_EQ(ReadFileText(dir_ + "/DazeDuzaro.ini"), ini + "Com3=" + link_ + "\r\n");

  // Only the number is given, so the write can reach the simulator only through the key saved
  // above.
  EXPECT_EQ(RunCli({"--port", "3", "--quiet"}), 0) << CliErr();
  EXPECT_EQ(SimExit(), 0);
  EXPECT_EQ(Dump(), ImageBytes(2));
}

struct TOriginRow {
  const char* Name;
  const char* Settings;  // nullptr: a folder of that name
  const char* Said;      // <dir> is the program folder
};
// Each row pairs a settings file with the text that must tell where the device came from, or why
// the settings could not be read.
class PortFailureOrigin : public E2e, public ::testing::WithParamInterface<TOriginRow> {};

TEST_P(PortFailureOrigin, SaysWhereTheDeviceCameFrom) {
  WriteImage(1);
  const std::string ini = dir_ + "/DazeDuzaro.ini";
  if (GetParam().Settings == nullptr) {
    // A folder in place of the file cannot be read even by root, so the row gives the same result
    // for any user.
    fs::create_directory(ini);
  } else {
    std::string text = GetParam().Settings;
    // Replaces each <dir>, five characters long, and searches again from the start. It ends
    // because the folder's own path does not contain <dir>.
    for (auto at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>")) {
      text.replace(at, 5, dir_);
    }
    WriteBytes("DazeDuzaro.ini", {text.begin(), text.end()});
  }
  // Unreadable settings end with 4 just as a missing device does; the cli may not quietly fall
  // back to a default port.
  EXPECT_EQ(RunCli({"--port", "3"}), 4);
  std::string said = GetParam().Said;
  for (auto at = said.find("<dir>"); at != std::string::npos; at = said.find("<dir>")) {
    said.replace(at, 5, dir_);
  }
  EXPECT_NE(CliErr().find(said), std::string::npos) << CliErr();
  ExpectNoLog();
}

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
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The slave
  // can be opened only after grantpt and unlockpt.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // Copied at once, as ptsname returns a buffer that the next call may overwrite.
  const std::string slave = ptsname(master);
  // Held open through the whole test, so that the terminal outlives the child and its settings can
  // be compared afterwards.
  const int keep = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(keep, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(keep, &before), 0);
  fs::create_symlink(slave, dir_ + "/console");

  std::string port = GetParam();
  // The slave's name is known only now, so the rows carry placeholders. /dev/tty passes unchanged
  // and means the child's own terminal.
  if (port == "<slave>") port = slave;
  if (port == "<link>") port = dir_ + "/console";
  const std::string out = dir_ + "/cli.out";
  const std::string err = dir_ + "/cli.err";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened with O_NOCTTY so that it becomes the controlling terminal only through the ioctl
    // below.
    const int tty = open(slave.c_str(), O_RDWR | O_NOCTTY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The order counts: only the leader of a new session may take a controlling terminal, so
    // setsid comes before TIOCSCTTY. 100 means that this setup failed, 101 below that the cli
    // could not be started; neither can be taken for the expected 4.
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
  // Setting up a serial line would clear flags such as echo and line input and change the speed.
  // Either would show that the cli had touched its user's terminal.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  // Nothing reached the terminal.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char byte = 0;
  // The master no longer blocks, so with nothing to read the call returns at once with -1; a 1
  // would be a byte the cli had sent.
  EXPECT_LT(read(master, &byte, 1), 1);
  close(keep);
  close(master);
  ExpectNoLog();
}

// The values hold slashes and angle brackets, which gtest does not allow in names, so each gets a
// word. The copy into a std::string makes == compare the text and not the pointers.
INSTANTIATE_TEST_SUITE_P(E2e, ControllingTerminal,
                         ::testing::Values("/dev/tty", "<slave>", "<link>"), [](const auto& p) {
                           const std::string name = p.param;
                           return name == "/dev/tty"  ? std::string("DevTty")
                                  : name == "<slave>" ? std::string("ItsName")
                                                      : std::string("ALink");
                         });

}  // namespace
