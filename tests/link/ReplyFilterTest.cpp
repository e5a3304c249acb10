/*
 * Checks which frames AcceptReply lets through and which of them renew the activity stamp, mostly
 * from a table with one frame per row. A row first has its telegram sent, so the link has a
 * last-sent frame to compare with, then sets its own address window, strictness and old stamp, and
 * only then offers the frame. The order matters, because a narrow window could hold the telegram
 * back. Acceptance and stamping are separate results: a rejected incoming frame can still renew
 * the stamp, and an accepted one can leave it alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/Checksums.h"
#include "link/Komunikace.h"
#include "platform/Clock.h"
#include "tests/link/LinkTestUtil.h"

namespace {

// A 10-byte frame with valid checksums; the filter reads positions 1 to 8.
std::vector<std::uint8_t> Frame(std::uint8_t destination, std::uint8_t source,
                                std::uint8_t lengthByte, std::uint8_t b5, std::uint8_t b6,
                                std::uint8_t b7, std::uint8_t b8 = 0) {
  // Checksums go in at positions 4 and 9, each over the four bytes before it. lengthByte is stored
  // as given and not tied to the body, so a row can use 0x11 while the frame stays 10 bytes long.
  std::vector<std::uint8_t> f = {0xA5, destination, source, lengthByte};
  f.push_back(Checksum8(f.data(), 4));
  f.insert(f.end(), {b5, b6, b7, b8});
  f.push_back(Checksum8(f.data() + 5, 4));
  return f;
}

enum class Sent { Nothing, IdentificationRead, Node2Read };

// The two values differ, so an untouched stamp can be told from a renewed one.
constexpr std::uint32_t kOldStamp = 7;
constexpr std::uint32_t kNow = 123456;

// Rows are filled by position, so the order of the fields is part of the table. The defaults mean
// a full window, the strict check and the identification read sent beforehand.
struct FilterRow {
  std::string name;
  std::vector<std::uint8_t> frame;
  TDirection direction;
  bool accepted;
  bool stamped;
  std::uint16_t low = 0;
  std::uint16_t high = 0xFFFF;
  bool strict = true;
  Sent sent = Sent::IdentificationRead;
};

void PrintTo(const FilterRow& row, std::ostream* os) {
  *os << row.name;
}

class ReplyFilterTest : public ::testing::TestWithParam<FilterRow> {
 protected:
  void SetUp() override {}

  // Sends over the closed port, which still records the last-sent frame.
  void Send(Sent sent) {
    // Opened fully so that the window cannot hold the telegram back. With Sent::Nothing the queue
    // is empty and SendNext has nothing to record.
    link_.SetAddressWindow(0, 0xFFFF);
    if (sent == Sent::IdentificationRead) link_.QueueTableTelegram(63, 8, 0, 3, 0);
    if (sent == Sent::Node2Read) link_.QueueTableTelegram(63, 103, 0, 0, 2);
    link_.SendNext();
  }

  TKomunikace link_;
};

TEST_P(ReplyFilterTest, Decides) {
  const FilterRow& row = GetParam();
  Send(row.sent);
  link_.SetAddressWindow(row.low, row.high);
  link_.SetStrictReplyCheck(row.strict);
  link_.SetActivityStamp(kOldStamp);
  EXPECT_EQ(link_.AcceptReply(row.frame.data(), row.direction, kNow), row.accepted);
  EXPECT_EQ(link_.ActivityStamp(), row.stamped ? kNow : kOldStamp);
}

constexpr auto In = TDirection::Incoming;
constexpr auto Out = TDirection::Outgoing;

// b6 and b7 carry the register, low byte first: 01 0D is 0x0D01, so a window ending at 0x0D00 just
// misses it, while 0 to 0 still admits register 0. Bit 7 of the control byte is ignored in the
// match (0xEF answers 0x6F) but not in the 0x12 rule, where 0x92 goes on. The length flags are the
// top three bits: 0x85 gives 4, 0x7D gives 3. For node 2, b5 is the sub-address, b6 the control
// byte and b7 and b8 the register, so control 0x02 lies outside a window of 0 to 1.
const FilterRow kRows[] = {
    // Answers to the identification read A5 08 3F 02 12 6F 00 00 91.
    {"AnswerToLastSent", Frame(63, 8, 0x11, 0x6F, 0x00, 0x00), In, true, true},
    {"AnswerWithWriteFlag", Frame(63, 8, 0x11, 0xEF, 0x00, 0x00), In, true, true},
    {"AnswerOtherRegisterStillStamps", Frame(63, 8, 0x11, 0x6F, 0x10, 0x00), In, false, true},
    {"AnswerOtherRegisterHighByte", Frame(63, 8, 0x11, 0x6F, 0x00, 0x01, 0x12), In, false, true},
    {"AnswerOtherMode", Frame(63, 8, 0x11, 0x4F, 0x00, 0x00), In, false, true},
    {"AnswerOtherCount", Frame(63, 8, 0x11, 0x6E, 0x00, 0x00), In, false, true},
    {"DestinationWithBit7", Frame(191, 8, 0x11, 0x6F, 0x00, 0x00), In, false, true},
    {"SourceWithBit7", Frame(63, 136, 0x11, 0x6F, 0x00, 0x00), In, false, true},
    {"FromOtherNode", Frame(63, 9, 0x11, 0x6F, 0x00, 0x00), In, false, true},
    {"WindowClosedAnswerForRegister0", Frame(63, 8, 0x11, 0x6F, 0x00, 0x00), In, true, true, 0, 0},
    {"WindowClosedRegister0D01", Frame(63, 8, 0x03, 0x01, 0x01, 0x0D), In, false, true, 0, 0},
    {"NothingSentYet", Frame(63, 8, 0x11, 0x6F, 0x00, 0x00), In, false, true, 0, 0xFFFF, true,
     Sent::Nothing},
    {"NotStrictAnyAnswerInWindow", Frame(63, 8, 0x03, 0x01, 0x01, 0x0D), In, true, true, 0, 0xFFFF,
     false},
    {"NotStrictOutsideWindow", Frame(63, 8, 0x03, 0x01, 0x01, 0x0D), In, false, true, 0, 0x0D00,
     false},
    // Outgoing: the window alone, and never a stamp.
    {"OutgoingWindowClosed", Frame(8, 63, 0x03, 0x01, 0x01, 0x0D), Out, false, false, 0, 0},
    {"OutgoingWindowOpen", Frame(8, 63, 0x03, 0x01, 0x01, 0x0D), Out, true, false},
    {"OutgoingRegister0WindowClosed", Frame(8, 63, 0x02, 0x6F, 0x00, 0x00), Out, true, false, 0, 0},
    {"OutgoingWindowOneAddress", Frame(8, 63, 0x03, 0x01, 0x01, 0x0D), Out, true, false, 0x0D01,
     0x0D01},
    {"OutgoingWindowLowAboveHigh", Frame(8, 63, 0x03, 0x01, 0x04, 0x00), Out, false, false, 5, 3},
    {"OutgoingNotLastSentNeedsNoMatch", Frame(8, 63, 0x02, 0x75, 0x32, 0x00), Out, true, false},
    // Rule 1: nodes 16 and 17 pass unseen.
    {"FromNode16", Frame(63, 16, 0x03, 0x01, 0x01, 0x0D), In, true, false, 0, 0},
    {"ToNode17", Frame(17, 8, 0x03, 0x01, 0x01, 0x0D), In, true, false, 0, 0},
    {"Node16BeforeStationRule", Frame(57, 16, 0x03, 0x01, 0x01, 0x0D), In, true, false},
    // Rule 2: stations 55..62.
    {"StationToStation57", Frame(57, 60, 0x03, 0x01, 0x01, 0x0D), In, true, true},
    {"StationToStation55", Frame(55, 60, 0x03, 0x01, 0x01, 0x0D), In, false, true},
    {"StationTo63", Frame(63, 60, 0x03, 0x01, 0x01, 0x0D), In, false, true},
    {"StationToBroadcast0", Frame(0, 60, 0x03, 0x01, 0x01, 0x0D), In, true, true, 0, 0},
    {"StationOutgoing", Frame(8, 57, 0x03, 0x61, 0x01, 0x0D), Out, true, false, 0, 0},
    {"ToStationOutgoing", Frame(55, 63, 0x03, 0x61, 0x01, 0x0D), Out, true, false, 0, 0},
    // Rule 3: length flags 4, or control 0x12 at register 0x0100.
    {"LengthFlags4", Frame(63, 8, 0x85, 0x01, 0x01, 0x0D), In, true, false, 0, 0},
    {"LengthFlags3GoesOn", Frame(63, 8, 0x7D, 0x01, 0x01, 0x0D), In, false, true, 0, 0},
    {"Control12Register0100", Frame(63, 8, 0x14, 0x12, 0x00, 0x01), In, true, false, 0, 0},
    {"Control92Register0100GoesOn", Frame(63, 8, 0x14, 0x92, 0x00, 0x01), In, false, true, 0, 0},
    // Last telegram to node 2 (destination 103, entry 2): A5 02 3F 03 17 03 02 00 00 FB.
    {"Node2Answer", Frame(63, 2, 0x05, 0x03, 0x82, 0x00, 0x00), In, true, true, 0, 0xFFFF, true,
     Sent::Node2Read},
    {"Node2OtherSubAddress", Frame(63, 2, 0x05, 0x04, 0x02, 0x00, 0x00), In, false, true, 0, 0xFFFF,
     true, Sent::Node2Read},
    {"Node2OtherRegister", Frame(63, 2, 0x05, 0x03, 0x02, 0x00, 0x01), In, false, true, 0, 0xFFFF,
     true, Sent::Node2Read},
    {"Node2Block40", Frame(63, 2, 0x1D, 0x03, 0x40, 0x55, 0x66), In, true, true, 0, 0xFFFF, true,
     Sent::Node2Read},
    {"Node2Block50", Frame(63, 2, 0x1D, 0x03, 0x50, 0x00, 0x00), In, true, true, 0, 0xFFFF, true,
     Sent::Node2Read},
    {"Node2Block40OtherLength", Frame(63, 2, 0x1C, 0x03, 0x40, 0x00, 0x00), In, false, true, 0,
     0xFFFF, true, Sent::Node2Read},
    // The window reads the control byte as register low byte for node 2.
    {"Node2WindowReadsControlByte", Frame(63, 2, 0x05, 0x03, 0x02, 0x00, 0x00), In, false, true, 0,
     1, true, Sent::Node2Read},
};

// Row names become test names, so each must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ReplyFilterTest, ::testing::ValuesIn(kRows),
                         [](const auto& p) { return p.param.name; });

TEST(ReplyFilter, AnswerStillMatchesAfterItsTelegramWasDropped) {
  TKomunikace link;
  link.SetStrictReplyCheck(true);
  link.SetAddressWindow(0, 0xFFFF);
  link.QueueTableTelegram(63, 8, 0, 3, 1);
  link.SendNext();
  // Dropping the head must not clear the last-sent frame: entry 1, control 6F at register 0x10, is
  // what the answer is compared with, and it is accepted although the queue is empty.
  link.DropHead();
  const auto answer = Frame(63, 8, 0x11, 0x6F, 0x10, 0x00);
  EXPECT_TRUE(link.AcceptReply(answer.data(), TDirection::Incoming, 0));
}

}  // namespace
