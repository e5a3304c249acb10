/*
 * Checks the telegram queue of a link whose port is not opened, through its item count, its
 * last-sent frame and the bytes SendNext returns. SendNext records the head behind a lead byte as
 * the last-sent frame if the address window admits its register, and normally leaves it queued
 * until DropHead or DropIfLastSent takes it away. A queued telegram counts as its length plus one
 * item, so 9 bytes show as 10 and 10 bytes as 11. Payload bytes are staged in the link before a
 * telegram is built from them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "link/Komunikace.h"
#include "tests/link/LinkTestUtil.h"

namespace {

// Table entries 0 and 1. They differ in the register's low byte, 00 against 10, and so in the last
// byte: 6F+00+00+91 and 6F+10+00+81 both come to 0x100, which is 0 in a byte.
const std::vector<std::uint8_t> kIdentification1 = Hex("A5 08 3F 02 12 6F 00 00 91");
const std::vector<std::uint8_t> kIdentification2 = Hex("A5 08 3F 02 12 6F 10 00 81");

class QueueTest : public ::testing::Test {
 protected:
  QueueTest() { link_.SetAddressWindow(0, 0xFFFF); }

  std::vector<std::uint8_t> LastSent(std::size_t telegramLength) const {
    // The lead byte is stored in front of the telegram, so the copy takes one byte more than
    // telegramLength.
    return {link_.LastSent().begin(), link_.LastSent().begin() + 1 + telegramLength};
  }
  static std::vector<std::uint8_t> WithLead(const std::vector<std::uint8_t>& telegram) {
    // Sized at once: growing a one-byte vector trips GCC 12's -Warray-bounds at -O3.
    std::vector<std::uint8_t> bytes(1 + telegram.size(), 0xFF);
    std::copy(telegram.begin(), telegram.end(), bytes.begin() + 1);
    return bytes;
  }

  TKomunikace link_;
};

TEST_F(QueueTest, SentTelegramStaysQueuedAndIsKeptAsLastSent) {
  link_.QueueTableTelegram(63, 8, 0, 3, 0);
  EXPECT_EQ(link_.QueuedItems(), 10U);
  link_.SendNext();
  EXPECT_EQ(link_.QueuedItems(), 10U);
  EXPECT_EQ(LastSent(9), WithLead(kIdentification1));
  link_.SendNext();
  EXPECT_EQ(link_.QueuedItems(), 10U);
  EXPECT_EQ(LastSent(9), WithLead(kIdentification1));
}

TEST_F(QueueTest, DropHeadMakesTheSecondTelegramTheHead) {
  link_.QueueTableTelegram(63, 8, 0, 3, 0);
  link_.QueueTableTelegram(63, 8, 0, 3, 1);
  EXPECT_EQ(link_.QueuedItems(), 20U);
  link_.DropHead();
  EXPECT_EQ(link_.QueuedItems(), 10U);
  link_.SendNext();
  EXPECT_EQ(LastSent(9), WithLead(kIdentification2));
  link_.DropHead();
  EXPECT_EQ(link_.QueuedItems(), 0U);
  link_.DropHead();  // empty: nothing happens
  EXPECT_EQ(link_.QueuedItems(), 0U);
  EXPECT_EQ(LastSent(9), WithLead(kIdentification2)) << "dropping keeps the last-sent frame";
}

TEST_F(QueueTest, EqualTelegramsQueuedTwiceAreSentTwice) {
  link_.QueueTableTelegram(63, 8, 0, 3, 0);
  link_.QueueTableTelegram(63, 8, 0, 3, 0);
  link_.SendNext();
  link_.DropHead();
  EXPECT_EQ(link_.QueuedItems(), 10U);
}

TEST_F(QueueTest, ClearQueueLeavesNothingToSend) {
  link_.QueueTableTelegram(63, 8, 0, 3, 0);
  link_.QueueTableTelegram(63, 8, 0, 3, 1);
  link_.ClearQueue();
  EXPECT_EQ(link_.QueuedItems(), 0U);
  link_.SendNext();
  EXPECT_TRUE(std::all_of(link_.LastSent().begin(), link_.LastSent().end(),
                          [](std::uint8_t b) { return b == 0; }));
  link_.ClearQueue();
  EXPECT_EQ(link_.QueuedItems(), 0U);
}

TEST_F(QueueTest, ClosedWindowHoldsTheHeadBack) {
  link_.SetPayloadByte(1, 0x01);
  link_.QueueTelegram(63, 8, 0, 0, 0x0D01, 1, 0);
  link_.SetAddressWindow(0, 0);
  link_.SendNext();
  EXPECT_EQ(link_.QueuedItems(), 11U);
  EXPECT_EQ(link_.LastSent()[0], 0) << "nothing sent yet";
  link_.SetAddressWindow(0, 0xFFFF);
  link_.SendNext();
  EXPECT_EQ(LastSent(10), WithLead(Hex("A5 08 3F 03 11 01 01 0D 01 F0")));
}

struct FireAndForgetRow {
  const char* name;
  std::uint8_t source;
  std::uint8_t mode;
  std::size_t itemsAfterSend;
};

void PrintTo(const FireAndForgetRow& row, std::ostream* os) {
  *os << row.name;
}

class FireAndForgetTest : public QueueTest,
                          public ::testing::WithParamInterface<FireAndForgetRow> {};

// Index 3 is the source: lead byte, A5, destination, source. The count tells whether SendNext
// removed the head by itself: 0 if it did, 11 if the 10-byte telegram stayed.
TEST_P(FireAndForgetTest, StationModeThreeGoesOutOnce) {
  link_.SetPayloadByte(1, 0x05);
  link_.QueueTelegram(GetParam().source, 8, 0, GetParam().mode, 0x0D01, 1, 0);
  link_.SendNext();
  EXPECT_EQ(link_.QueuedItems(), GetParam().itemsAfterSend);
  EXPECT_EQ(link_.LastSent()[3], GetParam().source) << "it was sent";
}

// Mode 3 from sources 55, 57 and 62 leaves the queue on sending. Sources 54 and 63 lie just
// outside that range, and source 57 with mode 1 or 2 shows that the source alone is not enough.
const FireAndForgetRow kFireAndForgetRows[] = {
    {"Source57Mode3", 57, 3, 0},  {"Source55Mode3", 55, 3, 0},  {"Source62Mode3", 62, 3, 0},
    {"Source57Mode2", 57, 2, 11}, {"Source57Mode1", 57, 1, 11}, {"Source63Mode3", 63, 3, 11},
    {"Source54Mode3", 54, 3, 11},
};

INSTANTIATE_TEST_SUITE_P(Sources, FireAndForgetTest, ::testing::ValuesIn(kFireAndForgetRows),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(QueueTest, DropIfLastSentKeepsTheHeadForAnotherTelegram) {
  link_.QueueTableTelegram(63, 8, 0, 3, 0);
  link_.SendNext();
  // Builds entry 1 in the frame buffer and compares it with the last-sent entry 0. The registers
  // 0x10 and 0x00 differ, so the head stays, but the frame buffer has been overwritten.
  link_.DropIfLastSent(63, 8, 0, 3, 1);
  EXPECT_EQ(link_.QueuedItems(), 10U);
  EXPECT_EQ(Built(link_), kIdentification2) << "the rebuilt telegram stays in the buffer";
}

TEST_F(QueueTest, DropIfLastSentRemovesTheAnsweredHead) {
  link_.QueueTableTelegram(63, 8, 0, 3, 2);
  link_.QueueTableTelegram(63, 8, 0, 3, 3);
  link_.SendNext();
  // The match is made against the last-sent frame, not the head. This call drops entry 2 and makes
  // the unsent entry 3 the head; with no SendNext in between, the same call further down removes
  // that one too.
  link_.DropIfLastSent(63, 8, 0, 3, 2);
  EXPECT_EQ(link_.QueuedItems(), 10U);
  EXPECT_EQ(LastSent(9), WithLead(Hex("A5 08 3F 02 12 71 20 00 6F")));
  link_.DropIfLastSent(63, 8, 0, 3, 2);  // the last-sent frame still matches
  EXPECT_EQ(link_.QueuedItems(), 0U);
}

TEST_F(QueueTest, DropIfLastSentBeforeAnySendKeepsTheQueue) {
  link_.QueueTableTelegram(63, 8, 0, 3, 0);
  link_.DropIfLastSent(63, 8, 0, 3, 0);
  EXPECT_EQ(link_.QueuedItems(), 10U);
}

TEST(PayloadStaging, IndexedFromOne) {
  TKomunikace link;
  link.SetPayloadByte(1, 64);
  link.SetPayloadByte(255, 9);
  EXPECT_EQ(link.GetPayloadByte(1), 64);
  EXPECT_EQ(link.GetPayloadByte(255), 9);
  EXPECT_EQ(link.GetPayloadByte(2), 0);
  link.BuildTelegram(63, 9, 1, 0, 0x0000, 1, 0, 0);
  // Five header bytes, the control byte and two register bytes come first, so the payload starts
  // at index 8. Unlike the last-sent frame, this buffer has no lead byte.
  EXPECT_EQ(link.FrameBuffer()[8], 64) << "staging byte 1 is the first payload byte";
}

TEST(PayloadStaging, IndexZeroNamesNoByte) {
  TKomunikace link;
  link.SetPayloadByte(1, 0x11);
  // Index 0 must neither wrap round to 255 nor land on byte 1: the write is dropped and reading
  // index 0 gives 0.
  link.SetPayloadByte(0, 0x55);
  EXPECT_EQ(link.GetPayloadByte(0), 0);
  EXPECT_EQ(link.GetPayloadByte(1), 0x11);
  EXPECT_EQ(link.GetPayloadByte(255), 0);
}

// --- what SendNext hands out ---------------------------------------------

const std::vector<std::uint8_t> kWakeUpRead = Hex("FF A5 08 3F 03 11 01 01 0D 01 F0");

// std::span has no operator==, so the bytes are copied into a vector for EXPECT_EQ.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> span) {
  return {span.begin(), span.end()};
}

TEST_F(QueueTest, HandsOutLeadByteAndHeadAgainUntilDropped) {
  link_.SetPayloadByte(1, 0x01);
  link_.QueueTelegram(63, 8, 0, 0, 0x0D01, 1, 0);
  EXPECT_EQ(Bytes(link_.SendNext()), kWakeUpRead);
  EXPECT_EQ(Bytes(link_.SendNext()), kWakeUpRead);
  link_.DropHead();
  EXPECT_TRUE(link_.SendNext().empty());
}

TEST_F(QueueTest, ClosedWindowHandsOutNothing) {
  link_.SetPayloadByte(1, 0x01);
  link_.SetAddressWindow(0, 0);
  link_.QueueTelegram(63, 8, 0, 0, 0x0D01, 1, 0);
  EXPECT_TRUE(link_.SendNext().empty());
  link_.SetAddressWindow(0, 0xFFFF);
  EXPECT_EQ(Bytes(link_.SendNext()), kWakeUpRead);
}

TEST(LinkObject, StartsWithEmptyState) {
  TKomunikace link;
  EXPECT_EQ(link.QueuedItems(), 0U);
  EXPECT_EQ(link.FrameLength(), 0);
  EXPECT_EQ(link.ActivityStamp(), 0U);
  EXPECT_TRUE(link.SendNext().empty());
}

}  // namespace
