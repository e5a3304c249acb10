/*
 * Runs TCommPortDriver against pseudo-terminals: the test plays the far device on the master while
 * the driver opens the slave by its path. Received bytes reach OnReceiveData while the test turns
 * the event loop with RunUntil or RunFor, and the fixture gathers them for comparison. Sent bytes
 * are read back from the master directly. The tests go from names and device paths through
 * opening, data and the direction line to hang-ups and handlers that close, reopen or delete the
 * port they are called from. Where a second holder or another session is needed, a forked child
 * plays it and reports through its exit code or a pipe.
 */
#include "platform/CommPortDriver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/RowNames.h"
#include "tests/support/RunUntil.h"

namespace {

using dztest::PrintTo;

using Bytes = std::vector<std::uint8_t>;

// The far end of the line: the test holds the master, the driver opens the slave.
class PtyPair {
 public:
  // Any failing step returns with slavePath_ still empty, which is what Ok() looks for. The master
  // is non-blocking so that a full or empty line comes back to the poll() calls in Write and Read
  // instead of hanging the test.
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slavePath_ = ::ptsname(master_);
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0 && !slavePath_.empty(); }
  const std::string& SlavePath() const { return slavePath_; }

  // Returns when all bytes are taken, over as many partial writes as that needs; on a full line it
  // waits up to 100 ms for room and tries again. The event loop does not turn in here, so a driver
  // in the same process reads nothing meanwhile and the bytes must fit into the terminal's
  // buffers.
  void Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd pfd{master_, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
      }
    }
  }

  // Reads what has arrived until `count` bytes are there or a second has passed.
  Bytes Read(std::size_t count) {
    Bytes out;
    std::uint8_t buffer[4096];
    // Empty waits alone are counted: 20 of 50 ms make the second, and time spent on arriving bytes
    // is not added. The result may be shorter than count after silence or an error, and longer
    // when one read brings more than was asked for.
    for (int idle = 0; out.size() < count && idle < 20;) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) {
        ++idle;
        continue;
      }
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }

  // Closing the master is a hang-up for the slave, which is how a test takes the device away. The
  // -1 keeps the destructor from closing the same number again, which may belong to another file
  // by then.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

// Every byte value, so raw mode shows: no CR/LF mapping, no XON/XOFF, no signals.
Bytes AllByteValues() {
  Bytes bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// pty is declared before port, so the port is destroyed first and closes while its far end still
// stands. A test that sets its own OnReceiveData replaces the checks made here and has to fill
// received and deliveries itself if it wants them.
class PortOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests may take the
    // pseudo-terminal for granted.
    ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal: " << std::strerror(errno);
    port.SetPortName(pty.SlavePath());
    port.OnReceiveData = [this](TCommPortDriver* sender, const std::uint8_t* data,
                                std::uint32_t size) {
      EXPECT_EQ(sender, &port);
      EXPECT_GT(size, 0u);
      EXPECT_LE(size, TCommPortDriver::kInBufSize);
      received.insert(received.end(), data, data + size);
      ++deliveries;
    };
  }

  PtyPair pty;
  TCommPortDriver port;
  Bytes received;
  int deliveries = 0;
};

// --- names and device paths -------------------------------------------------

struct PortNumberRow {
  // Becomes part of the test's name, so it has to be unique within the table and made of letters
  // and digits.
  const char* Name;
  int number;
  std::string name;
  std::string path;
};

class PortNumberNaming : public ::testing::TestWithParam<PortNumberRow> {};

TEST_P(PortNumberNaming, FormatsNameAndMapsToDevice) {
  TCommPortDriver port;
  port.SetPort(GetParam().number);
  EXPECT_EQ(port.PortName(), GetParam().name);
  EXPECT_EQ(port.DevicePath(), GetParam().path);
}

// Port n stands for /dev/ttyS(n-1), so 10 gives ttyS9. The name is formatted for any of these
// numbers, but 0 and 26, just outside 1 to 25, give an empty path.
INSTANTIATE_TEST_SUITE_P(Numbers, PortNumberNaming,
                         ::testing::Values(PortNumberRow{"Zero", 0, "\\\\.\\COM0", ""},
                                           PortNumberRow{"First", 1, "\\\\.\\COM1", "/dev/ttyS0"},
                                           PortNumberRow{"Second", 2, "\\\\.\\COM2", "/dev/ttyS1"},
                                           PortNumberRow{"Nine", 9, "\\\\.\\COM9", "/dev/ttyS8"},
                                           PortNumberRow{"TwoDigits", 10, "\\\\.\\COM10",
                                                         "/dev/ttyS9"},
                                           PortNumberRow{"Last", 25, "\\\\.\\COM25", "/dev/ttyS24"},
                                           PortNumberRow{"BeyondLast", 26, "\\\\.\\COM26", ""}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(PortNaming, EveryNumberUpToTwentyFiveReachesTheMapper) {
  TCommPortDriver port;
  std::vector<int> asked;
  port.SetDeviceMapper([&](int n) {
    asked.push_back(n);
    TPortDevice mapped;
    mapped.Number = n;
    mapped.Device = "/dev/ttyUSB" + std::to_string(n);
    return mapped;
  });
  for (int n = 0; n <= 25; ++n) {
    port.SetPort(n);
    EXPECT_EQ(port.PortName(), "\\\\.\\COM" + std::to_string(n));
    EXPECT_EQ(port.DevicePath(), n == 0 ? "" : "/dev/ttyUSB" + std::to_string(n)) << n;
  }
  // The list must match exactly: 0 is turned away before the mapper, setting the mapper does not
  // ask about the default port, and reading the path does not ask a second time.
  std::vector<int> expected;
  for (int n = 1; n <= 25; ++n) expected.push_back(n);
  EXPECT_EQ(asked, expected);
}

TEST(PortNaming, DefaultsToSecondPortAt4800) {
  TCommPortDriver port;
  EXPECT_EQ(port.PortName(), "\\\\.\\COM2");
  EXPECT_EQ(port.DevicePath(), "/dev/ttyS1");
  EXPECT_EQ(port.BaudRateValue(), 4800u);
  EXPECT_FALSE(port.Connected());
  EXPECT_FALSE(port.DTR());
}

TEST(PortNaming, PlainNamesAreUsedAsTheyStand) {
  TCommPortDriver port;
  // Were the mapper asked for one of these names, /dev/never would show up as the path. "COM3"
  // without the prefix counts as a plain name, while "COM03" with the prefix is malformed because
  // of its leading zero.
  port.SetDeviceMapper([](int) { return PortDeviceOfPath("/dev/never"); });
  for (const std::string name : {"/dev/ttyUSB0", "/tmp/a b;$(rm -rf x)", "relative/pty", "COM3",
                                 "\\\\.\\COMX", "\\\\.\\COM03"}) {
    port.SetPortName(name);
    const bool numbered = name.starts_with("\\\\.\\COM");
    // A malformed numbered name gives no device rather than a file of that name.
    EXPECT_EQ(port.DevicePath(), numbered ? "" : name) << name;
  }
}

// --- opening ----------------------------------------------------------------

TEST_F(PortOnPty, OpensPseudoTerminalWithoutModemLines) {
  ASSERT_TRUE(port.Connect()) << port.LastErrorMessage();
  EXPECT_TRUE(port.Connected());
  EXPECT_FALSE(port.HasModemLines());
  EXPECT_FALSE(port.DTR());
  EXPECT_EQ(port.LastError(), TPortError::None);
}

// A run killed while it holds the port (SIGKILL: nothing of ours runs at the
// close) must not shut later runs out, while the pty lives on with its master.
// Root opens past an exclusive flag, so the rerun is nobody's.
// A pseudo-terminal's driver keeps no line-error counts (TIOCGICOUNT fails),
// and a closed port has none; a UART's driver has them (the rig's guest).
TEST_F(PortOnPty, HasNoLineErrorCounts) {
  EXPECT_FALSE(port.LineErrorCounts());
  ASSERT_TRUE(port.Connect()) << port.LastErrorMessage();
  EXPECT_FALSE(port.LineErrorCounts());
}

// Windows reports the errors as flags since its last call, each counted once.
TEST(LineErrorCounts, CommErrorFlagsAddOneEach) {
  TLineErrorCounts counts;
  counts = AddCommErrorFlags(counts, 0x8);         // CE_FRAME
  counts = AddCommErrorFlags(counts, 0x8 | 0x4);   // and CE_RXPARITY
  counts = AddCommErrorFlags(counts, 0x1 | 0x2);   // CE_RXOVER and CE_OVERRUN: one overrun
  counts = AddCommErrorFlags(counts, 0x10 | 0x8);  // CE_BREAK, which frames badly too
  counts = AddCommErrorFlags(counts, 0);
  // Framing errors come to 3, from the first, second and fourth calls; parity, overrun and break
  // come to 1 each. The call with no flags changes nothing.
  EXPECT_EQ(counts, (TLineErrorCounts{3, 1, 1, 1}));
}

TEST_F(PortOnPty, PortOfARunKilledWhileHoldingItOpensForTheNextRunOfAnyUser) {
  // Lets the second child open the slave after it has given up root.
  ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child tells over the pipe whether it got the port, then sleeps until it is killed. It
  // leaves by _exit, so the test framework's state copied by fork is not run down twice.
  if (holder == 0) {
    TCommPortDriver held;
    held.SetPortName(pty.SlavePath());
    const char opened = held.Connect() ? 'y' : 'n';
    if (::write(ready[1], &opened, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char opened = 'n';
  // The parent's copy of the write end is closed by now, so a child that dies without writing ends
  // this read with 0 instead of leaving it waiting.
  EXPECT_EQ(::read(ready[0], &opened, 1), 1);
  ::close(ready[0]);
  ::kill(holder, SIGKILL);
  int status = 0;
  // Waiting for the child makes sure the kernel has closed its descriptors before the rerun tries
  // the port. The result of its opening is asserted after that, so a failure leaves no sleeping
  // process behind.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_EQ(opened, 'y');

  const pid_t rerun = ::fork();
  ASSERT_GE(rerun, 0);
  if (rerun == 0) {
    // The order matters: once setuid has given up root, the groups can no longer be changed. A run
    // that is not root skips this and tries again as the same user.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(100);
    }
    TCommPortDriver next;
    next.SetPortName(pty.SlavePath());
    if (next.Connect()) ::_exit(0);
    ::_exit(next.LastError() == TPortError::Busy ? 1 : 2);
  }
  ASSERT_EQ(::waitpid(rerun, &status, 0), rerun);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: busy, 2: another error, 100: could not become nobody";
}

TEST_F(PortOnPty, OpensAndClosesWhereTheDriverRefusesTheLowLatencyFlag) {
  // A pseudo-terminal has no serial info, as many drivers have none.
  const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  serial_struct serial{};
  // Proves the premise on this system: if the serial info could be read here, the test would not
  // show what it is meant to.
  ASSERT_NE(::ioctl(fd, TIOCGSERIAL, &serial), 0);
  ::close(fd);

  ASSERT_TRUE(port.Connect()) << port.LastErrorMessage();
  EXPECT_EQ(port.LastError(), TPortError::None);
  port.Disconnect();
  EXPECT_FALSE(port.Connected());
  EXPECT_TRUE(port.Connect()) << port.LastErrorMessage();
}

TEST_F(PortOnPty, SecondOpenOfTheSameDeviceIsBusyUntilTheFirstCloses) {
  ASSERT_TRUE(port.Connect());
  // Both drivers live in one process, so the refusal has to come from a lock that belongs to the
  // open file and not to the process. The refused driver must leave the first one connected, and
  // it can open the device itself once that one closes.
  TCommPortDriver other;
  other.SetPortName(pty.SlavePath());
  EXPECT_FALSE(other.Connect());
  EXPECT_FALSE(other.Connected());
  EXPECT_EQ(other.LastError(), TPortError::Busy);
  EXPECT_FALSE(other.LastErrorMessage().empty());
  EXPECT_TRUE(port.Connected());

  port.Disconnect();
  EXPECT_TRUE(other.Connect()) << other.LastErrorMessage();
}

// Another program holds the device with its exclusive flag and its lock (as
// a terminal program does). Root opens past the flag and is refused by the
// lock: the refusal must leave the holder's flag standing.
TEST_F(PortOnPty, RefusedOpenLeavesTheHoldersExclusiveFlag) {
  const int holder = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  EXPECT_FALSE(port.Connect());
  EXPECT_EQ(port.LastError(), TPortError::Busy);
  int exclusive = 0;
  // Reads the flag through the holder's own descriptor. Had the refused driver cleared it while
  // tidying up, this would give 0 and the device would stand open to others.
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  ::close(holder);
}

TEST_F(PortOnPty, OpenOnOpenPortKeepsItAndIgnoresNewName) {
  ASSERT_TRUE(port.Connect());
  // A new port number does not take effect on an open port: PortName still gives the slave's path.
  // The second Connect then succeeds without harm to the opening, as the three bytes arriving
  // afterwards show.
  port.SetPort(5);
  EXPECT_EQ(port.PortName(), pty.SlavePath());
  EXPECT_TRUE(port.Connect());

  pty.Write({1, 2, 3});
  ASSERT_TRUE(RunUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(received, (Bytes{1, 2, 3}));
}

TEST_F(PortOnPty, CloseGivesTheTerminalItsSettingsBack) {
  // The test's own descriptor keeps the settings readable before, during and after.
  const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  // Turns on the very flags that raw mode clears and picks a rate other than the driver's 4800, so
  // a driver that forgot to restore them could not pass by chance.
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(::cfsetispeed(&before, B38400), 0);
  ASSERT_EQ(::cfsetospeed(&before, B38400), 0);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
  // Read back because tcsetattr succeeds even when just part of the request was carried out; the
  // comparison has to start from what the terminal really holds.
  ASSERT_EQ(::tcgetattr(fd, &before), 0);

  ASSERT_TRUE(port.Connect()) << port.LastErrorMessage();
  termios during{};
  ASSERT_EQ(::tcgetattr(fd, &during), 0);
  EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B4800));
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);

  port.Disconnect();
  termios after{};
  ASSERT_EQ(::tcgetattr(fd, &after), 0);
  ::close(fd);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

TEST(ControllingTerminalPort, IsRefusedUnderEveryNameAndOpensElsewhere) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const std::string link =
      (std::filesystem::temp_directory_path() / ("ctty-link." + std::to_string(::getpid())))
          .string();
  // Clears a link left by an earlier run with the same process number, as create_symlink throws
  // when the name exists.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty.SlavePath(), link);

  // A child in a session of its own, with the pty slave as its controlling
  // terminal; each name it cannot open sets one bit of its exit code.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session starts without a controlling terminal, which TIOCSCTTY needs before it can
    // make the slave one.
    if (::setsid() < 0) ::_exit(100);
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(101);
    struct stat info {};
    const auto controlling = ControllingTerminalDevice();
    // Compares device numbers rather than paths, since the same terminal can be reached under
    // several names.
    if (::fstat(fd, &info) != 0 || !controlling || *controlling != info.st_rdev) ::_exit(102);
    int failures = 0;
    const std::string names[] = {pty.SlavePath(), "/dev/tty", link};
    for (int i = 0; i < 3; ++i) {
      TCommPortDriver port;
      port.SetPortName(names[i]);
      // The refusal must carry this very reason; a port that failed to open for another cause
      // counts as a failure. If the link alone were let through, the exit code would be 1 << 2 =
      // 4.
      const bool refused =
          !port.Connect() &&
          port.LastErrorMessage().find("terminal this program runs in") != std::string::npos;
      if (!refused) failures |= 1 << i;
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::remove(link);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 0: the slave, 1: /dev/tty, 2: a link; 100+: setup";

  // This process has another terminal or none: here the same pty is a port.
  TCommPortDriver port;
  port.SetPortName(pty.SlavePath());
  EXPECT_TRUE(port.Connect()) << port.LastErrorMessage();
}

TEST_F(PortOnPty, DisconnectTwiceIsHarmless) {
  ASSERT_TRUE(port.Connect());
  port.Disconnect();
  port.Disconnect();
  EXPECT_FALSE(port.Connected());
  // Once closed, the port takes a new number again, unlike the open port above.
  port.SetPort(7);
  EXPECT_EQ(port.PortName(), "\\\\.\\COM7");
}

// One way for an opening to fail: target picks the name the port is given, baud the rate asked
// for, and expected the error it must end with.
struct OpenFailureRow {
  const char* Name;
  enum Target { Missing, Directory, RegularFile, PtyAtOddRate, NumberWithoutDevice } target;
  std::uint32_t baud;
  TPortError expected;
};

class OpenFailure : public ::testing::TestWithParam<OpenFailureRow> {};

TEST_P(OpenFailure, LeavesPortClosedWithReason) {
  // The process number and the row's name keep parallel runs and other rows out of each other's
  // folders.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("dz-port-" + std::to_string(::getpid()) + "-" + GetParam().Name);
  std::filesystem::create_directories(dir);
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());

  TCommPortDriver port;
  port.SetBaudRateValue(GetParam().baud);
  switch (GetParam().target) {
    case OpenFailureRow::Missing:
      port.SetPortName((dir / "no-such-tty").string());
      break;
    case OpenFailureRow::Directory:
      port.SetPortName(dir.string());
      break;
    case OpenFailureRow::RegularFile:
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // the port opens it.
      std::ofstream(dir / "plain") << "x";
      port.SetPortName((dir / "plain").string());
      break;
    case OpenFailureRow::PtyAtOddRate:
      port.SetPortName(pty.SlavePath());
      break;
    case OpenFailureRow::NumberWithoutDevice:
      port.SetPort(26);
      break;
  }
  EXPECT_FALSE(port.Connect());
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.LastError(), GetParam().expected);
  EXPECT_FALSE(port.LastErrorMessage().empty());
  EXPECT_FALSE(port.SetDTR(true));
  EXPECT_FALSE(port.DTR());

  // Nothing of the failed open may linger: the device opens at a proper rate.
  if (GetParam().target == OpenFailureRow::PtyAtOddRate) {
    TCommPortDriver again;
    again.SetPortName(pty.SlavePath());
    EXPECT_TRUE(again.Connect()) << again.LastErrorMessage();
  }
  std::filesystem::remove_all(dir);
}

// The errors tell how far the opening got. A directory cannot be opened for writing at all, so it
// gives Other; a plain file opens but takes no terminal settings, so it gives Settings. The
// pseudo-terminal fails at 12345, for which there is no standard rate constant.
INSTANTIATE_TEST_SUITE_P(
    Targets, OpenFailure,
    ::testing::Values(
        OpenFailureRow{"Missing", OpenFailureRow::Missing, 4800, TPortError::NotFound},
        OpenFailureRow{"NumberWithoutDevice", OpenFailureRow::NumberWithoutDevice, 4800,
                       TPortError::NotFound},
        OpenFailureRow{"Directory", OpenFailureRow::Directory, 4800, TPortError::Other},
        OpenFailureRow{"RegularFile", OpenFailureRow::RegularFile, 4800, TPortError::Settings},
        OpenFailureRow{"UnsupportedRate", OpenFailureRow::PtyAtOddRate, 12345,
                       TPortError::Settings}),
    [](const auto& row) { return std::string(row.param.Name); });

// --- data -------------------------------------------------------------------

TEST_F(PortOnPty, ReceivesEveryByteValueUnchanged) {
  ASSERT_TRUE(port.Connect());
  pty.Write(AllByteValues());
  ASSERT_TRUE(RunUntil([&] { return received.size() >= 256; }));
  EXPECT_EQ(received, AllByteValues());
}

TEST_F(PortOnPty, StaysOpenAfterTheWaitingBytesAreRead) {
  bool lost = false;
  port.OnPortLost = [&](TCommPortDriver*, TPortError, const std::string&) { lost = true; };
  ASSERT_TRUE(port.Connect());
  for (int round = 0; round < 3; ++round) {
    pty.Write(Bytes{0xA5, static_cast<std::uint8_t>(round)});
    // The total grows by two a round: 2, 4, then 6 bytes.
    ASSERT_TRUE(RunUntil([&] { return received.size() >= 2U * (round + 1); }));
    // Turns the loop on an emptied queue, where finding nothing to read must not be taken for a
    // hang-up.
    RunFor(20);
  }
  EXPECT_TRUE(port.Connected());
  EXPECT_FALSE(lost);
}

TEST_F(PortOnPty, LargeInputArrivesInOrderInChunksOfAtMost2048) {
  ASSERT_TRUE(port.Connect());
  Bytes big;
  // Neighbouring bytes differ by 7 and the pattern repeats after 256, so lost or swapped stretches
  // show in the comparison.
  for (int i = 0; i < 6000; ++i) big.push_back(static_cast<std::uint8_t>(i * 7));
  pty.Write(big);
  ASSERT_TRUE(RunUntil([&] { return received.size() >= big.size(); }));
  EXPECT_EQ(received, big);
  // Two full chunks carry 2 * 2048 = 4096 bytes, so 6000 need at least three. The fixture's
  // handler checks the upper limit of each chunk.
  EXPECT_GE(deliveries, 3);
}

TEST_F(PortOnPty, SendsEveryByteValueUnchanged) {
  ASSERT_TRUE(port.Connect());
  const Bytes bytes = AllByteValues();
  EXPECT_EQ(port.SendData(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 256u);
  port.Drain();
  // With output processing left on, the 0x0A would arrive as CR and LF and push the rest back by
  // one.
  EXPECT_EQ(pty.Read(256), bytes);
}

TEST_F(PortOnPty, OutputPendingGivesZeroOnceTheBytesAreAtTheFarEnd) {
  ASSERT_TRUE(port.Connect());
  const Bytes bytes = AllByteValues();
  ASSERT_EQ(port.SendData(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 256u);
  // A pseudo-terminal hands the bytes over inside write(): nothing stays queued.
  EXPECT_EQ(port.OutputPending(), 0u);
  EXPECT_EQ(pty.Read(256), bytes);
}

TEST_F(PortOnPty, ReopeningCountsAsANewOpening) {
  ASSERT_TRUE(port.Connect());
  const std::uint64_t first = port.OpenGeneration();
  port.Disconnect();
  ASSERT_TRUE(port.Connect());
  // Asks for a different number and not for the next one, so callers can tell openings apart but
  // should not count on the step.
  EXPECT_NE(port.OpenGeneration(), first);
}

TEST_F(PortOnPty, SendStopsWhenTheLineStalls) {
  ASSERT_TRUE(port.Connect());
  // Nobody reads the master, so the pseudo-terminal's buffers fill up.
  const Bytes flood(1 << 20, 0x55);
  const std::uint32_t written =
      port.SendData(flood.data(), static_cast<std::uint32_t>(flood.size()));
  // Of 1048576 bytes the line takes some and then stalls. SendData must come back with the short
  // count, neither waiting for ever nor treating the stall as a lost port.
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, flood.size());
  EXPECT_TRUE(port.Connected());
}

TEST(PortClosed, WritesNothingAndSwitchesNothing) {
  TCommPortDriver port;
  int dtrCalls = 0;
  port.OnDtrChanged = [&](bool) { ++dtrCalls; };
  const std::uint8_t byte = 0xA5;
  EXPECT_EQ(port.SendData(&byte, 1), 0u);
  port.Drain();
  EXPECT_EQ(port.OutputPending(), 0u);
  // On a closed port the line's state does not move and OnDtrChanged stays silent, unlike an open
  // port without modem lines, which follows the request.
  EXPECT_FALSE(port.SetDTR(true));
  EXPECT_FALSE(port.SetDTR(false));
  EXPECT_FALSE(port.DTR());
  EXPECT_EQ(dtrCalls, 0);
}

TEST_F(PortOnPty, NewBaudRateOnOpenPortDiscardsPendingInput) {
  ASSERT_TRUE(port.Connect());
  // The wait after this is a plain sleep and not RunFor: turning the event loop would deliver the
  // three bytes before the new rate could discard them.
  pty.Write({9, 9, 9});
  ::usleep(20000);  // let the bytes reach the slave's input queue
  port.SetBaudRateValue(9600);
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(port.BaudRateValue(), 9600u);
  RunFor(100);
  EXPECT_TRUE(received.empty());

  pty.Write({4, 5});
  ASSERT_TRUE(RunUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (Bytes{4, 5}));
}

TEST_F(PortOnPty, UnsupportedBaudRateOnOpenPortClosesIt) {
  ASSERT_TRUE(port.Connect());
  port.SetBaudRateValue(12345);
  EXPECT_FALSE(port.Connected());
  // The refused rate stays set, so opening again fails for the same reason until another rate is
  // given.
  EXPECT_FALSE(port.Connect());
  EXPECT_EQ(port.LastError(), TPortError::Settings);
}

// --- direction line ---------------------------------------------------------

TEST_F(PortOnPty, DirectionLineIsObservableWithoutModemLines) {
  std::vector<bool> changes;
  port.OnDtrChanged = [&](bool on) { changes.push_back(on); };
  ASSERT_TRUE(port.Connect());
  EXPECT_FALSE(port.SetDTR(true));  // no modem lines on a pseudo-terminal
  EXPECT_TRUE(port.DTR());
  // False here means that no real line was switched. DTR() and OnDtrChanged follow the request all
  // the same, so the changes can be watched without hardware.
  EXPECT_FALSE(port.SetDTR(false));
  EXPECT_FALSE(port.DTR());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(PortOnPty, CloseDropsRaisedDirectionLine) {
  std::vector<bool> changes;
  port.OnDtrChanged = [&](bool on) { changes.push_back(on); };
  ASSERT_TRUE(port.Connect());
  port.SetDTR(true);
  // Closing reports the drop through OnDtrChanged as a normal change to false, and the next
  // opening starts with the line down.
  port.Disconnect();
  EXPECT_FALSE(port.DTR());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  ASSERT_TRUE(port.Connect());
  EXPECT_FALSE(port.DTR());
}

// --- losing the device and reentrant handlers ---------------------------------

TEST_F(PortOnPty, HangUpIsReportedOnceAndClosesThePort) {
  int lost = 0;
  port.OnPortLost = [&](TCommPortDriver* sender, TPortError error, const std::string& message) {
    EXPECT_EQ(sender, &port);
    EXPECT_EQ(error, TPortError::Lost);
    EXPECT_FALSE(message.empty());
    // The port is already closed when the handler hears of the loss.
    EXPECT_FALSE(sender->Connected());
    ++lost;
  };
  ASSERT_TRUE(port.Connect());
  pty.CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return lost > 0; }));
  // Keeps the loop turning after the first report, so that a second one would be counted.
  RunFor(100);
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.LastError(), TPortError::Lost);
}

TEST_F(PortOnPty, HandlerMayCloseThePortWhileBytesAreWaiting) {
  port.OnReceiveData = [&](TCommPortDriver* sender, const std::uint8_t*, std::uint32_t size) {
    received.resize(received.size() + size);
    ++deliveries;
    sender->Disconnect();
  };
  ASSERT_TRUE(port.Connect());
  // 5000 bytes are more than two chunks, so plenty is still waiting when the handler closes the
  // port after the first. The driver has to look at its state again after the call instead of
  // reading on.
  pty.Write(Bytes(5000, 1));
  ASSERT_TRUE(RunUntil([&] { return deliveries > 0; }));
  RunFor(100);
  EXPECT_EQ(deliveries, 1);
  EXPECT_FALSE(port.Connected());
}

TEST_F(PortOnPty, HandlerMayReopenThePort) {
  port.OnReceiveData = [&](TCommPortDriver* sender, const std::uint8_t* data, std::uint32_t size) {
    received.insert(received.end(), data, data + size);
    if (++deliveries == 1) {
      sender->Disconnect();
      EXPECT_TRUE(sender->Connect());
    }
  };
  ASSERT_TRUE(port.Connect());
  pty.Write({1});
  ASSERT_TRUE(RunUntil([&] { return deliveries == 1; }));
  // Sent after the handler has closed and reopened the port, so it can arrive through the new
  // opening alone.
  pty.Write({2});
  ASSERT_TRUE(RunUntil([&] { return deliveries == 2; }));
  EXPECT_EQ(received, (Bytes{1, 2}));
}

// The nested loop of a modal box sees bytes for the new opening before the
// handler returns; they must still be delivered once it has.
TEST_F(PortOnPty, HandlerMayReopenThePortInANestedLoop) {
  port.OnReceiveData = [&](TCommPortDriver* sender, const std::uint8_t* data, std::uint32_t size) {
    received.insert(received.end(), data, data + size);
    if (++deliveries == 1) {
      sender->Disconnect();
      EXPECT_TRUE(sender->Connect());
      // Written and looped on while the handler is still running: the count must stay at 1 in
      // here, and the 2 follows once the handler has returned.
      pty.Write({2});
      RunFor(50);
      EXPECT_EQ(deliveries, 1) << "nothing delivered inside the handler";
    }
  };
  ASSERT_TRUE(port.Connect());
  pty.Write({1});
  ASSERT_TRUE(RunUntil([&] { return deliveries == 2; }));
  EXPECT_EQ(received, (Bytes{1, 2}));
}

TEST_F(PortOnPty, HeldBytesWaitUntilLetGoAndClosingLetsGo) {
  port.OnReceiveData = [&](TCommPortDriver*, const std::uint8_t* data, std::uint32_t size) {
    received.insert(received.end(), data, data + size);
  };
  ASSERT_TRUE(port.Connect());
  port.HoldReceive(true);
  pty.Write({1, 2});
  RunFor(50);
  EXPECT_TRUE(received.empty());
  // Letting go must bring the waiting bytes by itself, as nothing new is written to wake the
  // driver.
  port.HoldReceive(false);
  ASSERT_TRUE(RunUntil([&] { return received.size() == 2; }));

  port.HoldReceive(true);
  // Closed while held; if the hold outlived the closing, the 3 would not arrive after reopening.
  port.Disconnect();
  ASSERT_TRUE(port.Connect());
  pty.Write({3});
  ASSERT_TRUE(RunUntil([&] { return received.size() == 3; })) << "a new opening is not held";
  EXPECT_EQ(received, (Bytes{1, 2, 3}));
}

TEST_F(PortOnPty, HandlerMayDestroyThePort) {
  // Owned by a bare pointer because the handler deletes it. After that call the driver must not
  // touch its own members, and with 5000 bytes sent there is more to read, so a reading loop that
  // went on would be tempted to.
  auto* owned = new TCommPortDriver;
  owned->SetPortName(pty.SlavePath());
  int calls = 0;
  owned->OnReceiveData = [&](TCommPortDriver* sender, const std::uint8_t*, std::uint32_t) {
    ++calls;
    delete sender;
  };
  ASSERT_TRUE(owned->Connect());
  pty.Write(Bytes(5000, 2));
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  RunFor(50);
  EXPECT_EQ(calls, 1);
}

TEST_F(PortOnPty, NestedLoopInHandlerDoesNotDeliverOutOfOrder) {
  // A modal box inside the handler runs the loop; bytes that arrive meanwhile
  // must come after the chunk being handled, never inside it.
  std::vector<Bytes> chunks;
  bool nested = false;
  port.OnReceiveData = [&](TCommPortDriver*, const std::uint8_t* data, std::uint32_t size) {
    // The flag is up just while the inner loop runs, so a delivery made from inside it fails here.
    // The final comparison then checks that the 2 came as a chunk of its own after the 1.
    EXPECT_FALSE(nested);
    chunks.emplace_back(data, data + size);
    if (chunks.size() == 1) {
      nested = true;
      pty.Write({2});
      RunFor(50);
      nested = false;
    }
  };
  ASSERT_TRUE(port.Connect());
  pty.Write({1});
  ASSERT_TRUE(RunUntil([&] { return chunks.size() == 2; }));
  EXPECT_EQ(chunks, (std::vector<Bytes>{{1}, {2}}));
}

}  // namespace
