// The bus transmitter on the real port component over a pseudo-terminal: the
// order of DTR and bytes, a free event loop while DTR is up, answers held until
// DTR is down, telegrams handed over while one is on the line, and a port that
// closes underneath.
#include "driver/BusTransmitter.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "platform/CommPortDriver.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RunUntil.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The two telegrams have the same length, 11 bytes, but differ in content, so a test can count
// either as one telegram and still tell from the bytes which of them arrived and in what order.
const Bytes kTelegram = {0xFF, 0xA5, 0x08, 0x3F, 0x03, 0x11, 0x01, 0x01, 0x0D, 0x01, 0xF0};
const Bytes kSecond = {0xFF, 0xA5, 0x08, 0x3F, 0x03, 0x11, 0x01, 0x02, 0x0D, 0x02, 0xEE};

class BusTransmitterTest : public ::testing::Test {
 protected:
  // The hook is set after Connect, so dtr_ starts empty even if opening the port moves the line.
  // Each later change is stored together with the bytes that had reached the far end by then.
  void SetUp() override {
    port_.SetPortName(pty_.SlavePath());
    ASSERT_TRUE(port_.Connect()) << port_.LastErrorMessage();
    port_.OnDtrChanged = [this](bool on) { dtr_.push_back({on, Settled()}); };
  }

  int Pending() const { return pty_.PendingAtMaster(); }
  int Settled() const { return pty_.SettledAtMaster(); }

  // A single read of up to 4096 bytes, far more than two telegrams. A failed or empty read gives
  // an empty vector.
  Bytes ReadMaster() {
    Bytes bytes(4096);
    const ssize_t n = ::read(pty_.MasterFd(), bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }

  // Transmit returns before the bytes are sent, so a test must run the event loop until the
  // transmitter is idle before it looks at the result.
  bool RunUntilIdle(const TBusTransmitter& transmitter) {
    return RunUntil([&] { return !transmitter.Busy(); });
  }

  // The byte count is what proves the order: 0 when DTR rises means that nothing went out early,
  // and the full length when it falls means that nothing was cut off.
  struct Change {
    bool on;
    int pendingAtFarEnd;
  };

  // Declared before the port so that it is destroyed after it. The transmitters are locals of the
  // tests and so end before the port they refer to.
  PtyPair pty_;
  TCommPortDriver port_;
  std::vector<Change> dtr_;
};

TEST_F(BusTransmitterTest, RaisesDtrBeforeTheBytesAndDropsItAfterThem) {
  TBusTransmitter transmitter(port_);
  transmitter.Transmit(kTelegram);
  EXPECT_TRUE(transmitter.Busy());
  EXPECT_TRUE(port_.DTR()) << "raised at once, the bytes wait for the guard";
  EXPECT_EQ(Pending(), 0) << "returned before the bytes went out";
  ASSERT_TRUE(RunUntilIdle(transmitter));
  ASSERT_EQ(dtr_.size(), 2U);
  EXPECT_TRUE(dtr_[0].on);
  EXPECT_EQ(dtr_[0].pendingAtFarEnd, 0);
  EXPECT_FALSE(dtr_[1].on);
  EXPECT_EQ(dtr_[1].pendingAtFarEnd, static_cast<int>(kTelegram.size()));
  EXPECT_EQ(ReadMaster(), kTelegram);
}

TEST_F(BusTransmitterTest, LoopRunsOnWhileAnswersWaitForDtrToDrop) {
  const Bytes answer = {0xA5, 0x3F, 0x08, 0x03, 0x11, 0x01, 0x01, 0x0D, 0x05, 0xEC};
  // The answer is written before the telegram is handed over, so it is already waiting at the port
  // when DTR rises.
  ASSERT_EQ(::write(pty_.MasterFd(), answer.data(), answer.size()),
            static_cast<ssize_t>(answer.size()));
  Bytes received;
  // Starts as true, so the check at the end passes only if a delivery really happened with DTR
  // down. Only the first delivery sets it.
  bool dtrAtDelivery = true;
  port_.OnReceiveData = [&](TCommPortDriver*, const std::uint8_t* data, std::uint32_t size) {
    if (received.empty()) dtrAtDelivery = port_.DTR();
    received.insert(received.end(), data, data + size);
  };
  TBusTransmitter transmitter(port_);
  transmitter.Transmit(kTelegram);
  bool tickWhileDtrUp = false;
  // A zero timer fires as soon as the loop runs. It finds DTR up only if the transmitter gives
  // control back to the loop during the telegram.
  QTimer::singleShot(0, [&] { tickWhileDtrUp = port_.DTR(); });
  ASSERT_TRUE(RunUntilIdle(transmitter));
  EXPECT_TRUE(tickWhileDtrUp) << "the event loop was free while the telegram went out";
  ASSERT_TRUE(RunUntil([&] { return received.size() == answer.size(); }));
  EXPECT_EQ(received, answer);
  EXPECT_FALSE(dtrAtDelivery) << "what came in meanwhile is read once DTR is down";
}

TEST_F(BusTransmitterTest, TelegramsHandedOverMeanwhileFollowOneAtATimeAsTheyWere) {
  TBusTransmitter transmitter(port_);
  transmitter.Transmit(kTelegram);
  Bytes second = kSecond;
  transmitter.Transmit(second);
  second.assign(second.size(), 0);  // the caller's buffer is reused at once
  ASSERT_TRUE(RunUntilIdle(transmitter));
  Bytes both = kTelegram;
  both.insert(both.end(), kSecond.begin(), kSecond.end());
  EXPECT_EQ(ReadMaster(), both);
  ASSERT_EQ(dtr_.size(), 4U);
  const std::vector<int> pending = {dtr_[0].pendingAtFarEnd, dtr_[1].pendingAtFarEnd,
                                    dtr_[2].pendingAtFarEnd, dtr_[3].pendingAtFarEnd};
  const int one = static_cast<int>(kTelegram.size());
  // With 11 bytes each the counts are 0, 11, 11, 22: the second rise sees only the first telegram,
  // so its bytes waited for DTR to drop and rise again.
  EXPECT_EQ(pending, (std::vector<int>{0, one, one, 2 * one})) << "DTR up and down around each";
}

// One way of stopping, run while both telegrams are in the transmitter's hands. The last argument
// gives the row's function the far end's byte count, which it cannot ask of the fixture itself.
struct StopRow {
  std::string name;
  // pendingAtFarEnd: bytes that have reached the far end.
  std::function<void(TBusTransmitter&, TCommPortDriver&,
                     const std::function<int()>& pendingAtFarEnd)>
      stop;
  // Bytes of the first telegram that reach the far end.
  std::size_t firstArrives;
};

// GoogleTest finds this by the argument's type and shows the row's name instead of its raw bytes.
void PrintTo(const StopRow& row, std::ostream* os) {
  *os << row.name;
}

class StopTest : public BusTransmitterTest, public ::testing::WithParamInterface<StopRow> {};

// The second telegram waits behind the first when the stop comes.
TEST_P(StopTest, KeepsWaitingTelegramsOffTheLine) {
  TBusTransmitter transmitter(port_);
  transmitter.Transmit(kTelegram);
  transmitter.Transmit(kSecond);
  GetParam().stop(transmitter, port_, [this] { return Pending(); });
  ASSERT_TRUE(RunUntilIdle(transmitter));
  // Time for stray bytes to arrive, so that a telegram sent after the transmitter reports idle
  // would still be counted.
  RunFor(20);
  EXPECT_EQ(ReadMaster().size(), GetParam().firstArrives);
  EXPECT_FALSE(port_.DTR());
}

// What counts is whether the first telegram has begun: before its first byte nothing may go out,
// afterwards all 11 bytes must. A closed port drops both telegrams, and opening it again does not
// bring them back.
INSTANTIATE_TEST_SUITE_P(
    Stops, StopTest,
    ::testing::Values(
        StopRow{"DiscardInTheLeadGuardWithdrawsTheFirstToo",
                [](TBusTransmitter& line, TCommPortDriver&, const std::function<int()>&) {
                  line.DiscardWaiting();
                },
                0},
        StopRow{"DiscardAfterTheFirstByteLetsItFinish",
                [](TBusTransmitter& line, TCommPortDriver&, const std::function<int()>& farEnd) {
                  // Waiting for a byte at the far end moves the stop past the guard. A failed
                  // ASSERT leaves only this lambda, not the test.
                  ASSERT_TRUE(RunUntil([&] { return farEnd() > 0; }));
                  line.DiscardWaiting();
                },
                kTelegram.size()},
        StopRow{"PortClosed",
                [](TBusTransmitter&, TCommPortDriver& port, const std::function<int()>&) {
                  port.Disconnect();
                },
                0},
        StopRow{"PortReopened",
                [](TBusTransmitter&, TCommPortDriver& port, const std::function<int()>&) {
                  port.Disconnect();
                  // The port is open again before the test waits for idle, so checking only
                  // whether it is open would not reveal that the telegrams belong to the earlier
                  // connection.
                  ASSERT_TRUE(port.Connect());
                },
                0}),
    [](const auto& p) { return p.param.name; });

// The reopening divides the two: the telegram from before it is dropped, the one handed over after
// it goes out whole, and nothing else reaches the far end.
TEST_F(BusTransmitterTest, ReopenedPortTakesTelegramsHandedOverAfterwards) {
  TBusTransmitter transmitter(port_);
  transmitter.Transmit(kTelegram);
  port_.Disconnect();
  ASSERT_TRUE(port_.Connect());
  transmitter.Transmit(kSecond);
  ASSERT_TRUE(RunUntilIdle(transmitter));
  EXPECT_EQ(ReadMaster(), kSecond);
}

TEST_F(BusTransmitterTest, ClosedPortTakesNothing) {
  port_.Disconnect();
  TBusTransmitter transmitter(port_);
  transmitter.Transmit(kTelegram);
  // Checked without running the loop: the telegram is refused within Transmit itself, not queued
  // for a later connection.
  EXPECT_FALSE(transmitter.Busy());
}

// The inner scope destroys the transmitter during the guard, when DTR is up but no byte has gone.
// Its end must lower DTR, and the run afterwards shows that no pending step still sends the bytes.
TEST_F(BusTransmitterTest, DestroyedMidTelegramLeavesDtrDown) {
  {
    TBusTransmitter transmitter(port_);
    transmitter.Transmit(kTelegram);
    ASSERT_TRUE(port_.DTR());
  }
  EXPECT_FALSE(port_.DTR());
  RunFor(20);
  EXPECT_TRUE(ReadMaster().empty()) << "the guard before the bytes had not passed";
}

}  // namespace
