// The driver's port against a real pseudo-terminal: the test holds the master
// end, the driver opens the slave as its serial device.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <vector>

#include "driver/WriteDriver.h"
#include "platform/CommPortDriver.h"
#include "tests/driver/RecordingView.h"
#include "tests/link/LinkTestUtil.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RunUntil.h"

namespace {

// The raw bytes as they go on the line, with the FF in front; the tests expect all eleven at the
// master end, unchanged.
const std::vector<std::uint8_t> kWakeUpRead = Hex("FF A5 08 3F 03 11 01 01 0D 01 F0");

class PtyPortTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can count on an open
  // port.
  void SetUp() override {
    driver_.Port().SetPortName(pty_.SlavePath());
    ASSERT_TRUE(driver_.OpenPort(4800)) << driver_.Port().LastErrorMessage();
  }

  // Members are destroyed in reverse order: the driver goes first, while the view it reports to
  // and the terminal its port is open on still exist.
  PtyPair pty_;
  RecordingView view_;
  TWriteDriver driver_{view_, ProgramFilesIn("/nonexistent/")};
};

TEST_F(PtyPortTest, TransmitWritesTheBytesAsTheyAre) {
  driver_.Transmit(kWakeUpRead);
  ASSERT_TRUE(RunUntil([&] { return !driver_.Transmitting(); }));
  EXPECT_EQ(pty_.ReadMaster(kWakeUpRead.size()), kWakeUpRead);
  // SIZE_MAX puts no bound on what may come back, so any stray byte would show.
  EXPECT_TRUE(pty_.ReadMaster(SIZE_MAX, 100).empty()) << "nothing after the telegram";
}

TEST_F(PtyPortTest, DtrIsRaisedOnlyAroundTheWrite) {
  // A DTR change together with the number of bytes waiting at the master at that moment, which
  // ties the change to its place in the byte stream.
  struct Change {
    bool on;
    int pendingAtMaster;
  };
  std::vector<Change> changes;
  // The count is taken inside the handler, at the moment of the change. It must leave the bytes in
  // place, because the whole telegram is still read at the end of the test.
  driver_.Port().OnDtrChanged = [&](bool on) { changes.push_back({on, pty_.SettledAtMaster()}); };
  driver_.Transmit(kWakeUpRead);
  ASSERT_TRUE(RunUntil([&] { return !driver_.Transmitting(); }));
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_TRUE(changes[0].on);
  EXPECT_EQ(changes[0].pendingAtMaster, 0) << "raised before the first byte";
  EXPECT_FALSE(changes[1].on);
  EXPECT_EQ(changes[1].pendingAtMaster, static_cast<int>(kWakeUpRead.size()))
      << "dropped only after every byte was out";
  EXPECT_FALSE(driver_.Port().DTR());
  EXPECT_EQ(pty_.ReadMaster(kWakeUpRead.size()), kWakeUpRead);
}

TEST_F(PtyPortTest, ReceivedBytesReachTheHandler) {
  std::vector<std::uint8_t> received;
  // The bytes may come in several pieces, so each call appends to what came before.
  driver_.Port().OnReceiveData = [&](TCommPortDriver* sender, const std::uint8_t* data,
                                     std::uint32_t size) {
    EXPECT_EQ(sender, &driver_.Port());
    received.insert(received.end(), data, data + size);
  };
  const auto answer = Hex("A5 3F 08 03 11 01 01 0D 05 EC");
  ASSERT_TRUE(pty_.WriteMaster(answer));
  // Bytes reach the handler through the Qt event loop, which the test has to run itself. The
  // deadline turns a lost byte into a failed comparison instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (received.size() < answer.size() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(received, answer);
}

// The refused open must also leave the first driver's connection as it was.
TEST_F(PtyPortTest, SecondDriverCannotOpenTheSameDevice) {
  RecordingView otherView;
  TWriteDriver other(otherView, ProgramFilesIn("/nonexistent/"));
  other.Port().SetPortName(pty_.SlavePath());
  EXPECT_FALSE(other.OpenPort(4800));
  EXPECT_FALSE(other.Port().Connected());
  EXPECT_TRUE(driver_.Port().Connected());
}

// Had the choice been taken, the name would now be that of COM5. Opening an open port counts as
// success and leaves it connected.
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
  // The handler is set after the close, so a DTR change made by closing would not be counted.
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
    // Two drivers cannot hold the device at once, so the fixture's driver lets go before the
    // temporary one opens it. Its own reopening after the block then succeeds only if the
    // destructor closed the port.
    driver_.ClosePort();
    ASSERT_TRUE(temporary.OpenPort(4800));
  }
  EXPECT_TRUE(driver_.OpenPort(4800)) << "the device was released";
}

// After the failed open the port must act as closed: raising DTR causes no change report.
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
  // Without the C++ escapes the name reads \\.\COM2, the Windows device form.
  EXPECT_EQ(driver.Port().PortName(), "\\\\.\\COM2");
  EXPECT_EQ(driver.Port().BaudRateValue(), 4800U);
  EXPECT_FALSE(driver.Port().Connected());
}

// One driver runs through the cases in order. Number 0 comes right after 25, so COM2 there shows a
// real fallback and not a name left over from the case before.
TEST(DriverPort, SelectPortNamesOneToTwentyFiveElsePort2) {
  RecordingView view;
  TWriteDriver driver(view, ProgramFilesIn("/nonexistent/"));
  const std::pair<std::uint8_t, const char*> cases[] = {
      {1, "\\\\.\\COM1"}, {10, "\\\\.\\COM10"}, {25, "\\\\.\\COM25"},
      {0, "\\\\.\\COM2"}, {26, "\\\\.\\COM2"},  {255, "\\\\.\\COM2"},
  };
  for (const auto& [number, name] : cases) {
    driver.SelectPort(number);
    // A std::uint8_t would print as a character, so it is widened to int for the message.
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
  // On a closed port the telegram is dropped, not kept for later: Transmitting is false straight
  // after the call.
  driver.Transmit(kWakeUpRead);
  EXPECT_FALSE(driver.Transmitting());
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(driver.Port().DTR());
}

TEST(DriverPort, OwnerKeepsThePortAfterTheDriverIsGone) {
  // The port is declared outside the block and so outlives the driver, which only borrows it
  // through the third constructor argument. A driver that deleted it would be freeing a stack
  // object.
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
