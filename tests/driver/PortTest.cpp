// The driver's port against a real pseudo-terminal: the test holds the master
// end, the driver opens the slave as its serial device.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/WriteDriver.h"
#include "platform/CommPortDriver.h"
#include "tests/driver/RecordingView.h"
#include "tests/link/LinkTestUtil.h"
#include "tests/support/RunUntil.h"

namespace {

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name != nullptr) slavePath_ = name;
  }
  ~PtyPair() {
    if (master_ >= 0) ::close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0 && !slavePath_.empty(); }
  const std::string& SlavePath() const { return slavePath_; }

  int Pending() const {
    int n = 0;
    return ::ioctl(master_, FIONREAD, &n) == 0 ? n : -1;
  }

  // Reads what arrives at the master until `want` bytes came or the time is up.
  std::vector<std::uint8_t> Read(std::size_t want, int timeoutMs = 1000) {
    std::vector<std::uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < want) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t buffer[256];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

  // Whatever is left at the master after a short quiet spell.
  std::vector<std::uint8_t> Drain() { return Read(SIZE_MAX, 100); }

  bool Write(const std::vector<std::uint8_t>& bytes) {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

const std::vector<std::uint8_t> kWakeUpRead = Hex("FF A5 08 3F 03 11 01 01 0D 01 F0");

class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    driver_.Port().SetPortName(pty_.SlavePath());
    ASSERT_TRUE(driver_.OpenPort(4800)) << driver_.Port().LastErrorMessage();
  }

  PtyPair pty_;
  RecordingView view_;
  TWriteDriver driver_{view_, ProgramFilesIn("/nonexistent/")};
};

TEST_F(PtyPortTest, TransmitWritesTheBytesAsTheyAre) {
  driver_.Transmit(kWakeUpRead);
  ASSERT_TRUE(RunUntil([&] { return !driver_.Transmitting(); }));
  EXPECT_EQ(pty_.Read(kWakeUpRead.size()), kWakeUpRead);
  EXPECT_TRUE(pty_.Drain().empty());
}

TEST_F(PtyPortTest, DtrIsRaisedOnlyAroundTheWrite) {
  struct Change {
    bool on;
    int pendingAtMaster;
  };
  std::vector<Change> changes;
  driver_.Port().OnDtrChanged = [&](bool on) { changes.push_back({on, pty_.Pending()}); };
  driver_.Transmit(kWakeUpRead);
  ASSERT_TRUE(RunUntil([&] { return !driver_.Transmitting(); }));
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_TRUE(changes[0].on);
  EXPECT_EQ(changes[0].pendingAtMaster, 0) << "raised before the first byte";
  EXPECT_FALSE(changes[1].on);
  EXPECT_EQ(changes[1].pendingAtMaster, static_cast<int>(kWakeUpRead.size()))
      << "dropped only after every byte was out";
  EXPECT_FALSE(driver_.Port().DTR());
  EXPECT_EQ(pty_.Read(kWakeUpRead.size()), kWakeUpRead);
}

TEST_F(PtyPortTest, ReceivedBytesReachTheHandler) {
  std::vector<std::uint8_t> received;
  driver_.Port().OnReceiveData = [&](TCommPortDriver* sender, const std::uint8_t* data,
                                     std::uint32_t size) {
    EXPECT_EQ(sender, &driver_.Port());
    received.insert(received.end(), data, data + size);
  };
  const auto answer = Hex("A5 3F 08 03 11 01 01 0D 05 EC");
  ASSERT_TRUE(pty_.Write(answer));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (received.size() < answer.size() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(received, answer);
}

TEST_F(PtyPortTest, SecondDriverCannotOpenTheSameDevice) {
  RecordingView otherView;
  TWriteDriver other(otherView, ProgramFilesIn("/nonexistent/"));
  other.Port().SetPortName(pty_.SlavePath());
  EXPECT_FALSE(other.OpenPort(4800));
  EXPECT_FALSE(other.Port().Connected());
  EXPECT_TRUE(driver_.Port().Connected());
}

TEST_F(PtyPortTest, SelectPortIsIgnoredWhileOpenAndReopenGivesTrue) {
  driver_.SelectPort(5);
  EXPECT_EQ(driver_.Port().PortName(), pty_.SlavePath());
  EXPECT_TRUE(driver_.OpenPort(4800));
  EXPECT_TRUE(driver_.Port().Connected());
}

TEST_F(PtyPortTest, ClosePortThenDtrDoesNothing) {
  driver_.ClosePort();
  EXPECT_FALSE(driver_.Port().Connected());
  int changes = 0;
  driver_.Port().OnDtrChanged = [&](bool) { ++changes; };
  driver_.SetDtr(true);
  EXPECT_EQ(changes, 0);
  driver_.ClosePort();  // closing twice is harmless
  EXPECT_FALSE(driver_.Port().Connected());
}

TEST_F(PtyPortTest, DestroyingTheDriverClosesThePort) {
  {
    RecordingView otherView;
    TWriteDriver temporary(otherView, ProgramFilesIn("/nonexistent/"));
    temporary.Port().SetPortName(pty_.SlavePath());
    driver_.ClosePort();
    ASSERT_TRUE(temporary.OpenPort(4800));
  }
  EXPECT_TRUE(driver_.OpenPort(4800)) << "the device was released";
}

TEST(PortOpen, MissingDeviceFailsAndStaysClosed) {
  RecordingView view;
  TWriteDriver driver(view, ProgramFilesIn("/nonexistent/"));
  driver.Port().SetPortName("/dev/does-not-exist-dazeduzaro");
  EXPECT_FALSE(driver.OpenPort(4800));
  EXPECT_FALSE(driver.Port().Connected());
  EXPECT_EQ(driver.Port().LastError(), TPortError::NotFound);
  int changes = 0;
  driver.Port().OnDtrChanged = [&](bool) { ++changes; };
  driver.SetDtr(true);
  EXPECT_EQ(changes, 0);
}

// --- the driver's port object -------------------------------------------------

TEST(DriverPort, StartsOnPort2At4800Closed) {
  RecordingView view;
  TWriteDriver driver(view, ProgramFilesIn("/nonexistent/"));
  EXPECT_EQ(driver.Port().PortName(), "\\\\.\\COM2");
  EXPECT_EQ(driver.Port().BaudRateValue(), 4800U);
  EXPECT_FALSE(driver.Port().Connected());
}

TEST(DriverPort, SelectPortNamesOneToTwentyFiveElsePort2) {
  RecordingView view;
  TWriteDriver driver(view, ProgramFilesIn("/nonexistent/"));
  const std::pair<std::uint8_t, const char*> cases[] = {
      {1, "\\\\.\\COM1"}, {10, "\\\\.\\COM10"}, {25, "\\\\.\\COM25"},
      {0, "\\\\.\\COM2"}, {26, "\\\\.\\COM2"},  {255, "\\\\.\\COM2"},
  };
  for (const auto& [number, name] : cases) {
    driver.SelectPort(number);
    EXPECT_EQ(driver.Port().PortName(), name) << int{number};
  }
}

TEST(DriverPort, DtrOnClosedPortDoesNothing) {
  RecordingView view;
  TWriteDriver driver(view, ProgramFilesIn("/nonexistent/"));
  int changes = 0;
  driver.Port().OnDtrChanged = [&](bool) { ++changes; };
  driver.SetDtr(false);
  driver.SetDtr(true);
  driver.Transmit(kWakeUpRead);
  EXPECT_FALSE(driver.Transmitting());
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(driver.Port().DTR());
}

TEST(DriverPort, OwnerKeepsThePortAfterTheDriverIsGone) {
  TCommPortDriver owners;
  {
    RecordingView view;
    TWriteDriver driver(view, ProgramFilesIn("/nonexistent/"), &owners);
    EXPECT_EQ(&driver.Port(), &owners);
  }
  EXPECT_FALSE(owners.Connected());
}

TEST(DriverPort, WithoutOwnerTheDriverHasAPortOfItsOwn) {
  // Freed with the driver: the sanitizer build's leak check would find it.
  RecordingView view;
  TWriteDriver first(view, ProgramFilesIn("/nonexistent/"));
  TWriteDriver second(view, ProgramFilesIn("/nonexistent/"));
  EXPECT_NE(&first.Port(), &second.Port());
}

}  // namespace
