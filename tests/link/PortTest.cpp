// The link against a real pseudo-terminal: the test holds the master end, the
// link opens the slave as its serial device.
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

#include "link/Komunikace.h"
#include "tests/link/LinkTestUtil.h"

namespace {

// Owns the master descriptor of one pseudo-terminal. A failed setup does not throw: it leaves
// slavePath_ empty, and Ok() reports that. Copying is deleted because two copies would both close
// master_.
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

  // FIONREAD counts the waiting bytes without taking them, so a later Read still gets them. A
  // failed ioctl gives -1, which cannot pass for an empty queue.
  int Pending() const {
    int n = 0;
    return ::ioctl(master_, FIONREAD, &n) == 0 ? n : -1;
  }

  // Reads what arrives at the master until `want` bytes came or the time is up.
  std::vector<std::uint8_t> Read(std::size_t want, int timeoutMs = 1000) {
    std::vector<std::uint8_t> bytes;
    // One deadline covers the whole call and each poll gets only the time left, so bytes trickling
    // in cannot extend it. A remainder below one millisecond is cut to 0 and ends the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < want) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t buffer[256];
      // The read asks for up to 256 bytes whatever `want` is, so surplus bytes that have already
      // arrived end up in the result and make an exact comparison fail.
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

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    link_.Port().SetPortName(pty_.SlavePath());
    ASSERT_TRUE(link_.OpenPort(4800)) << link_.Port().LastErrorMessage();
    link_.SetAddressWindow(0, 0xFFFF);
    link_.SetPayloadByte(1, 0x01);
  }

  // Declared before link_ so that it is destroyed after it: the link goes away while the master
  // end is still open.
  PtyPair pty_;
  TKomunikace link_{nullptr};
};

// Read does not run the event loop, so the bytes must arrive without it. The second SendNext sends
// the same 11 bytes because sending leaves this head queued.
TEST_F(PortTest, SendsLeadByteAndHeadAgainUntilDropped) {
  link_.QueueTelegram(63, 8, 0, 0, 0x0D01, 1, 0);
  link_.SendNext();
  EXPECT_EQ(pty_.Read(kWakeUpRead.size()), kWakeUpRead);
  link_.SendNext();
  EXPECT_EQ(pty_.Read(kWakeUpRead.size()), kWakeUpRead);
  link_.DropHead();
  link_.SendNext();
  EXPECT_TRUE(pty_.Drain().empty());
}

// A window of 0 to 0 shuts out register 0x0D01. The telegram is held, not lost: widening the
// window lets the next SendNext write it.
TEST_F(PortTest, ClosedWindowWritesNothingAndLeavesDtrAlone) {
  std::vector<bool> dtr;
  link_.Port().OnDtrChanged = [&](bool on) { dtr.push_back(on); };
  link_.SetAddressWindow(0, 0);
  link_.QueueTelegram(63, 8, 0, 0, 0x0D01, 1, 0);
  link_.SendNext();
  EXPECT_TRUE(pty_.Drain().empty());
  EXPECT_TRUE(dtr.empty());
  link_.SetAddressWindow(0, 0xFFFF);
  link_.SendNext();
  EXPECT_EQ(pty_.Read(kWakeUpRead.size()), kWakeUpRead);
}

TEST_F(PortTest, DtrIsRaisedOnlyAroundTheWrite) {
  struct Change {
    bool on;
    int pendingAtMaster;
  };
  std::vector<Change> changes;
  // Notes how many bytes wait at the master at the moment of each change: 0 when DTR rises, 11
  // when it falls. Nothing reads the master until both are recorded, since that would lower the
  // second count.
  link_.Port().OnDtrChanged = [&](bool on) { changes.push_back({on, pty_.Pending()}); };
  link_.QueueTelegram(63, 8, 0, 0, 0x0D01, 1, 0);
  link_.SendNext();
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_TRUE(changes[0].on);
  EXPECT_EQ(changes[0].pendingAtMaster, 0) << "raised before the first byte";
  EXPECT_FALSE(changes[1].on);
  EXPECT_EQ(changes[1].pendingAtMaster, static_cast<int>(kWakeUpRead.size()))
      << "dropped only after every byte was out";
  EXPECT_FALSE(link_.Port().DTR());
  EXPECT_EQ(pty_.Read(kWakeUpRead.size()), kWakeUpRead);
}

TEST_F(PortTest, ReceivedBytesReachTheHandler) {
  std::vector<std::uint8_t> received;
  link_.SetReceiveHandler(
      [&](TCommPortDriver* sender, const std::uint8_t* data, std::uint32_t size) {
        EXPECT_EQ(sender, &link_.Port());
        received.insert(received.end(), data, data + size);
      });
  const auto answer = Hex("A5 3F 08 03 11 01 01 0D 05 EC");
  ASSERT_TRUE(pty_.Write(answer));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The handler is awaited by pumping the event loop. The answer may come in several pieces, which
  // is why the handler appends and the loop goes on until all 10 bytes are in or 2 seconds have
  // passed.
  while (received.size() < answer.size() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(received, answer);
}

TEST_F(PortTest, SecondLinkCannotOpenTheSameDevice) {
  TKomunikace other{nullptr};
  other.Port().SetPortName(pty_.SlavePath());
  EXPECT_FALSE(other.OpenPort(4800));
  EXPECT_FALSE(other.Port().Connected());
  EXPECT_TRUE(link_.Port().Connected());
}

TEST_F(PortTest, SelectPortIsIgnoredWhileOpenAndReopenGivesTrue) {
  link_.SelectPort(5);
  EXPECT_EQ(link_.Port().PortName(), pty_.SlavePath());
  EXPECT_TRUE(link_.OpenPort(4800));
  EXPECT_TRUE(link_.Port().Connected());
}

TEST_F(PortTest, ClosePortThenDtrDoesNothing) {
  link_.ClosePort();
  EXPECT_FALSE(link_.Port().Connected());
  int changes = 0;
  // Hooked up only after the close, so a DTR change made by closing would not be counted.
  link_.Port().OnDtrChanged = [&](bool) { ++changes; };
  link_.SetDtr(true);
  EXPECT_EQ(changes, 0);
  link_.ClosePort();  // closing twice is harmless
  EXPECT_FALSE(link_.Port().Connected());
}

TEST_F(PortTest, DestroyingTheLinkClosesThePort) {
  {
    TKomunikace temporary{nullptr};
    temporary.Port().SetPortName(pty_.SlavePath());
    // The fixture's link must let go first, since a device that one link holds open cannot be
    // opened by another. The temporary link then ends its scope with a telegram still queued.
    link_.ClosePort();
    ASSERT_TRUE(temporary.OpenPort(4800));
    temporary.QueueTableTelegram(63, 8, 0, 3, 0);
  }
  EXPECT_TRUE(link_.OpenPort(4800)) << "the device was released";
}

TEST(PortOpen, MissingDeviceFailsAndStaysClosed) {
  TKomunikace link{nullptr};
  link.Port().SetPortName("/dev/does-not-exist-dazeduzaro");
  EXPECT_FALSE(link.OpenPort(4800));
  EXPECT_FALSE(link.Port().Connected());
  EXPECT_EQ(link.Port().LastError(), TPortError::NotFound);
  int changes = 0;
  link.Port().OnDtrChanged = [&](bool) { ++changes; };
  link.SetDtr(true);
  EXPECT_EQ(changes, 0);
}

}  // namespace
