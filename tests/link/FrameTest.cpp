/*
 * Checks the checksums, the telegram builders and the register tables against fixed values. One
 * array of rows drives both the direct builds and the queued ones: a row's payload is staged, the
 * telegram is built from explicit arguments or from a table entry, and the result is compared byte
 * for byte with hex text. The fixture marks some destinations as secured first, because the
 * trailer depends on it. Table telegrams take register and count from the tables tested at the
 * end, so a changed table entry can fail frame rows as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/Checksums.h"
#include "link/Komunikace.h"
#include "link/RegisterTables.h"
#include "tests/link/LinkTestUtil.h"

namespace {

// The checksum functions take unsigned bytes; viewing characters through such a pointer is allowed
// by the language.
const std::uint8_t* Text(const char* s) {
  return reinterpret_cast<const std::uint8_t*>(s);
}
// The cast keeps eight bits, so this suits only strings shorter than 256 characters.
std::uint8_t Len(const char* s) {
  return static_cast<std::uint8_t>(std::strlen(s));
}

TEST(Checksums, KnownValues) {
  // "123456789" is the customary check input for CRCs.
  EXPECT_EQ(Crc8(Text("123456789"), Len("123456789"), 0), 0xA1);
  EXPECT_EQ(Crc8(Text("abc"), Len("abc"), 0), 0x42);
  // The sums are the two's complement of the plain total: 0x61 + 0x62 + 0x63 = 0x126, and 0x10000
  // - 0x126 = 0xFEDA. The header below adds up to 0xF1, which gives 0x0F in eight bits.
  EXPECT_EQ(Checksum16(Text("abc"), Len("abc")), 0xFEDA);
  const std::uint8_t header[] = {0xA5, 0x08, 0x3F, 0x05};
  EXPECT_EQ(Checksum8(header, 4), 0x0F);
}

TEST(Checksums, EmptyInputGivesZeroOrInitial) {
  // With a count of zero the pointer must not be read. The CRC then returns its start value
  // unchanged, so it can be carried on over several pieces.
  EXPECT_EQ(Checksum8(nullptr, 0), 0);
  EXPECT_EQ(Checksum16(nullptr, 0), 0);
  EXPECT_EQ(Crc8(nullptr, 0, 0x5A), 0x5A);
}

TEST(Checksums, SixteenBitSumCarriesPastEightBits) {
  std::vector<std::uint8_t> bytes(258, 0xFF);  // sum 0xFF * 258 = 0x100FE
  // Only the low 16 bits of the total count: 0x00FE, negated, is 0xFF02. A count cut to eight bits
  // would add up just two bytes.
  EXPECT_EQ(Checksum16(bytes.data(), 258), 0xFF02);
  // The low byte of the total is 0x01, and its negation is 0xFF.
  EXPECT_EQ(Checksum8(bytes.data(), 255), 0xFF);  // 255 * 0xFF = 0xFE01
}

// --- frames -----------------------------------------------------------------

enum class Builder { Explicit, Table };

// One telegram with its arguments and the exact frame expected. Rows are filled by position, so a
// new field in the middle shifts the values of all rows.
struct FrameRow {
  std::string name;
  Builder builder;
  std::uint8_t source, destination, writeFlag, mode;
  std::uint16_t registerAddress;  // explicit only
  // The payload count for an explicit telegram, the index into the destination's register table
  // for a table telegram.
  std::uint8_t countOrEntry;
  std::uint8_t trailerValue;  // explicit only
  std::uint8_t subAddress;    // explicit only
  // Payload bytes put in place before building; a table write takes its data from here too.
  std::vector<std::uint8_t> staged;
  std::vector<std::uint8_t> expected;
};

void PrintTo(const FrameRow& row, std::ostream* os) {
  *os << row.name;
}

// The first argument is taken by value and extended, so calls can be nested to join a header, a
// payload and a trailer.
std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FrameTest : public ::testing::TestWithParam<FrameRow> {
 protected:
  // gtest constructs the fixture anew for each row, so no frame or queue carries over. Destination
  // 9 is left out on purpose of the set: its write row expects no trailer, while the same write to
  // 20 gets one.
  FrameTest() {
    std::bitset<256> secured;
    secured.set(8);
    secured.set(20);
    secured.set(103);
    link_.SetSecuredDestinations(secured);
  }
  TKomunikace link_;
};

TEST_P(FrameTest, BuildsByteForByte) {
  const FrameRow& row = GetParam();
  // Staging comes first because the builders copy the staged bytes into the frame and its sums.
  Stage(link_, row.staged);
  if (row.builder == Builder::Explicit) {
    link_.BuildTelegram(row.source, row.destination, row.writeFlag, row.mode, row.registerAddress,
                        row.countOrEntry, row.trailerValue, row.subAddress);
  } else {
    link_.BuildTableTelegram(row.source, row.destination, row.writeFlag, row.mode,
                             row.countOrEntry);
  }
  EXPECT_EQ(Built(link_), row.expected);
  // Byte 3 is read next, so a shorter row has to stop here.
  ASSERT_GE(row.expected.size(), 5U);
  // The C3 form to the controller is the one frame whose length byte lies.
  const bool c3ToController = row.builder == Builder::Explicit && row.destination == 8 &&
                              row.writeFlag == 1 && row.countOrEntry == 1 && row.trailerValue != 0;
  // The length byte leaves out seven bytes: the five up to the header sum, the control byte and
  // the data sum. A length of 3 thus means 10 bytes. WakeUpWrite1 carries 5 but has 11 bytes, as
  // the controller gets only the CRC behind the payload, without marker and value; hence the 1
  // taken off.
  EXPECT_EQ(link_.FrameLength(), row.expected[3] + 7U - (c3ToController ? 1U : 0U));
}

// QueueTelegram always passes sub-address 0, so it runs on the rows without one.
class FrameQueueTest : public FrameTest {};

TEST_P(FrameQueueTest, QueueingAppendsLengthAndFrame) {
  const FrameRow& row = GetParam();
  Stage(link_, row.staged);
  if (row.builder == Builder::Explicit) {
    link_.QueueTelegram(row.source, row.destination, row.writeFlag, row.mode, row.registerAddress,
                        row.countOrEntry, row.trailerValue);
  } else {
    link_.QueueTableTelegram(row.source, row.destination, row.writeFlag, row.mode,
                             row.countOrEntry);
  }
  // The queue holds one item for the length and then one per frame byte, so the 11 bytes of
  // WakeUpWrite1 take 12 items. Queueing also leaves the frame in the build buffer, where Built
  // finds it.
  EXPECT_EQ(link_.QueuedItems(), row.expected.size() + 1);
  EXPECT_EQ(Built(link_), row.expected);
}

// Has to stand before the rows: they copy it during start-up, and objects in one source file are
// initialised in the order they are defined.
const std::vector<std::uint8_t> kSubpage = Ramp(26);

// The hex reads: 0xA5, destination, source, length, header sum, control, register low and high
// byte, payload, trailer, data sum. Control is the write flag in bit 7, the mode in bits 5 and 6
// and the count below: 0xA1 is a write, mode 1, count 1. Frames for destination 103 carry the
// sub-address before the control byte, counted in the length and covered by the data sum. Built
// explicitly they keep 0x67 as destination; built from the table they show 0x02 with sub-address
// 3.
const FrameRow kFrameRows[] = {
    // The telegrams of a write.
    {"WakeUpWrite1",
     Builder::Explicit,
     63,
     8,
     1,
     1,
     0x0000,
     1,
     64,
     0,
     {0x40},
     Hex("A5 08 3F 05 0F A1 00 00 40 60 BF")},
    {"WakeUpWrite2",
     Builder::Explicit,
     63,
     8,
     1,
     1,
     0x0001,
     1,
     1,
     0,
     {0x01},
     Hex("A5 08 3F 05 0F A1 01 00 01 D3 8A")},
    {"WakeUpReadCarriesStagedByte",
     Builder::Explicit,
     63,
     8,
     0,
     0,
     0x0D01,
     1,
     0,
     0,
     {0x01},
     Hex("A5 08 3F 03 11 01 01 0D 01 F0")},
    {"IdentificationRead1",
     Builder::Table,
     63,
     8,
     0,
     3,
     0,
     0,
     0,
     0,
     {},
     Hex("A5 08 3F 02 12 6F 00 00 91")},
    {"IdentificationRead2",
     Builder::Table,
     63,
     8,
     0,
     3,
     0,
     1,
     0,
     0,
     {},
     Hex("A5 08 3F 02 12 6F 10 00 81")},
    {"IdentificationRead4",
     Builder::Table,
     63,
     8,
     0,
     3,
     0,
     3,
     0,
     0,
     {},
     Hex("A5 08 3F 02 12 75 32 00 59")},
    {"SubpageWrite", Builder::Explicit, 63, 8, 1, 3, 0x0100, 26, 0, 0, kSubpage,
     Cat(Cat(Hex("A5 08 3F 1D F7 FA 00 01"), kSubpage), Hex("59 67"))},
    {"EchoRequestReadCount26", Builder::Explicit, 63, 8, 0, 3, 0x0100, 26, 0, 0, kSubpage,
     Cat(Cat(Hex("A5 08 3F 1C F8 7A 00 01"), kSubpage), Hex("40"))},
    {"SecuredWriteC3ToDest20",
     Builder::Explicit,
     63,
     20,
     1,
     0,
     0x004C,
     1,
     7,
     0,
     {0x05},
     Hex("A5 14 3F 06 02 81 4C 00 05 C3 07 42 22")},
    // Variants.
    {"CountZero",
     Builder::Explicit,
     63,
     9,
     0,
     0,
     0x0D01,
     0,
     0,
     0,
     {},
     Hex("A5 09 3F 02 11 00 01 0D F2")},
    {"SecuredReadHasNoTrailer",
     Builder::Explicit,
     63,
     8,
     0,
     3,
     0x0010,
     1,
     5,
     0,
     {0x01},
     Hex("A5 08 3F 03 11 61 10 00 01 8E")},
    {"SecuredReadToDest20HasNoTrailer",
     Builder::Explicit,
     63,
     20,
     0,
     0,
     0x004C,
     1,
     7,
     0,
     {0x05},
     Hex("A5 14 3F 03 05 01 4C 00 05 AE")},
    {"Count1Trailer0ToControllerIsC2Form",
     Builder::Explicit,
     63,
     8,
     1,
     1,
     0x0000,
     1,
     0,
     0,
     {0x40},
     Hex("A5 08 3F 04 10 A1 00 00 40 60 BF")},
    {"Count1Trailer0ToDest20IsC2",
     Builder::Explicit,
     63,
     20,
     1,
     0,
     0x004C,
     1,
     0,
     0,
     {0x05},
     Hex("A5 14 3F 05 03 81 4C 00 05 C2 7D EF")},
    {"UnsecuredWriteHasNoTrailer",
     Builder::Explicit,
     63,
     9,
     1,
     0,
     0x004C,
     1,
     7,
     0,
     {0x05},
     Hex("A5 09 3F 03 10 81 4C 00 05 2E")},
    {"Dest103KeepsNumberAndSubAddress",
     Builder::Explicit,
     63,
     103,
     0,
     0,
     0x0021,
     2,
     0,
     3,
     {0x01, 0x02},
     Hex("A5 67 3F 05 B0 03 02 21 00 01 02 D7")},
    {"Dest103SecuredCrcCoversSubAddress",
     Builder::Explicit,
     63,
     103,
     1,
     0,
     0x0010,
     1,
     9,
     5,
     {0x33},
     Hex("A5 67 3F 07 AE 05 81 10 00 33 C3 09 2F 3C")},
    // Register tables.
    {"TableWriteDest8Entry5NoTrailer",
     Builder::Table,
     63,
     8,
     1,
     2,
     0,
     5,
     0,
     0,
     {0x77},
     Hex("A5 08 3F 03 11 C1 01 0D 77 BA")},
    {"TableReadDest103Entry2",
     Builder::Table,
     63,
     103,
     0,
     0,
     0,
     2,
     0,
     0,
     {},
     Hex("A5 02 3F 03 17 03 02 00 00 FB")},
    {"TableWriteDest103Entry2",
     Builder::Table,
     63,
     103,
     1,
     1,
     0,
     2,
     0,
     0,
     {0x01, 0x02},
     Hex("A5 02 3F 05 15 03 A2 00 00 01 02 58")},
    {"TableWriteDest20NoTrailer",
     Builder::Table,
     63,
     20,
     1,
     0,
     0,
     5,
     0,
     0,
     {0x05},
     Hex("A5 14 3F 03 05 81 4C 00 05 2E")},
    {"TableDest50Entry0",
     Builder::Table,
     63,
     50,
     0,
     0,
     0,
     0,
     0,
     0,
     {},
     Hex("A5 32 3F 02 E8 12 00 02 EC")},
    {"TableDest51SameEntry",
     Builder::Table,
     63,
     51,
     0,
     0,
     0,
     0,
     0,
     0,
     {},
     Hex("A5 33 3F 02 E7 12 00 02 EC")},
    {"TableDest48Entry7CountZero",
     Builder::Table,
     63,
     48,
     0,
     0,
     0,
     7,
     0,
     0,
     {},
     Hex("A5 30 3F 02 EA 00 00 00 00")},
    {"TableDest8PageAreaRead",
     Builder::Table,
     63,
     8,
     0,
     3,
     0,
     4,
     0,
     0,
     {},
     Hex("A5 08 3F 02 12 7A 00 01 85")},
};

INSTANTIATE_TEST_SUITE_P(Frames, FrameTest, ::testing::ValuesIn(kFrameRows),
                         [](const auto& p) { return p.param.name; });

// Drops the two explicit rows for destination 103 that have a sub-address, 3 and 5. Table rows
// pass, as their unused field is 0.
std::vector<FrameRow> RowsWithoutSubAddress() {
  std::vector<FrameRow> rows;
  for (const FrameRow& row : kFrameRows) {
    if (row.subAddress == 0) rows.push_back(row);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameQueueTest, ::testing::ValuesIn(RowsWithoutSubAddress()),
                         [](const auto& p) { return p.param.name; });

TEST(FrameBuilders, TableTelegramWithoutTableLeavesBufferAndLength) {
  TKomunikace link;
  // A known frame is built first, so that a later call that writes anything would show as a
  // difference.
  link.BuildTelegram(63, 8, 0, 0, 0x0D01, 1, 0, 0);
  const auto before = link.FrameBuffer();
  const std::uint8_t length = link.FrameLength();
  // Mostly the edges of the gaps between tables, such as 9 and 19 between the tables for 8 and 20.
  for (const std::uint8_t destination :
       std::vector<std::uint8_t>{1, 3, 9, 19, 21, 52, 54, 63, 99, 115, 255}) {
    link.BuildTableTelegram(63, destination, 0, 3, 0);
    EXPECT_EQ(link.FrameBuffer(), before) << int{destination};
    EXPECT_EQ(link.FrameLength(), length) << int{destination};
    link.QueueTableTelegram(63, destination, 0, 3, 0);
    EXPECT_EQ(link.QueuedItems(), 0U) << int{destination};
  }
}

TEST(FrameBuilders, TableEntryPastTheEndBuildsNothing) {
  TKomunikace link;
  link.BuildTelegram(63, 8, 0, 0, 0x0D01, 1, 0, 0);
  const auto before = link.FrameBuffer();
  // Destination 50 has one entry and destination 8 has 55, so 1 and 55 are the first indexes past
  // the end.
  link.BuildTableTelegram(63, 50, 0, 0, 1);
  link.QueueTableTelegram(63, 8, 0, 3, 55);
  EXPECT_EQ(link.FrameBuffer(), before);
  EXPECT_EQ(link.QueuedItems(), 0U);
}

TEST(FrameBuilders, QueueTelegramUsesSubAddressZero) {
  TKomunikace link;
  // Payload positions count from 1, and position 1 goes out first.
  link.SetPayloadByte(1, 0x01);
  link.SetPayloadByte(2, 0x02);
  link.QueueTelegram(63, 103, 0, 0, 0x0021, 2, 0);
  // Byte 5 is the sub-address 0. The row with sub-address 3 ends in 0xD7; without those 3 the data
  // sum is 0xDA.
  EXPECT_EQ(Built(link), Hex("A5 67 3F 05 B0 00 02 21 00 01 02 DA"));
}

// --- register tables ---------------------------------------------------------

struct TableRow {
  std::string name;
  std::uint8_t first, last;  // destinations sharing the table
  std::size_t size;
  // Pairs of index and expected entry. These are samples: a change to an entry not listed goes
  // unnoticed by this test unless the size changes.
  std::vector<std::pair<std::size_t, TRegisterEntry>> spots;
};

void PrintTo(const TableRow& row, std::ostream* os) {
  *os << row.name;
}

class RegisterTableTest : public ::testing::TestWithParam<TableRow> {};

TEST_P(RegisterTableTest, SizeAndEntries) {
  const TableRow& row = GetParam();
  const auto table = RegisterTableFor(row.first);
  // Must stop the test on a wrong size, because the indexes below are used without a further
  // check.
  ASSERT_EQ(table.size(), row.size);
  for (unsigned d = row.first; d <= row.last; ++d) {
    // Comparing the pointers shows that the destinations share one table, not equal copies.
    EXPECT_EQ(RegisterTableFor(static_cast<std::uint8_t>(d)).data(), table.data()) << d;
  }
  for (const auto& [index, entry] : row.spots) {
    EXPECT_EQ(table[index].Register, entry.Register) << "entry " << index;
    EXPECT_EQ(table[index].Length, entry.Length) << "entry " << index;
  }
}

// Each row samples the last entry of its table, so together with the size it pins both ends of
// what is listed. Entry 7 for 48 and 49 has length 0 and is still valid: it builds a nine-byte
// frame without data.
const TableRow kTableRows[] = {
    {"Dest0",
     0,
     0,
     31,
     {{0, {0x0000, 17}}, {13, {0x0150, 12}}, {21, {0x8000, 13}}, {30, {0x0000, 1}}}},
    {"Dest4To7", 4, 7, 7, {{0, {0x0020, 1}}, {5, {0x00F0, 1}}, {6, {0x0010, 1}}}},
    {"Dest8",
     8,
     8,
     55,
     {{0, {0x0000, 15}},
      {1, {0x0010, 15}},
      {2, {0x0020, 17}},
      {3, {0x0032, 21}},
      {4, {0x0100, 26}},
      {5, {0x0D01, 1}},
      {17, {0xFF00, 16}},
      {25, {0x0D00, 1}},
      {26, {0x0000, 1}},
      {27, {0x0001, 1}},
      {28, {0xFF02, 7}},
      {53, {0x05A0, 7}},
      {54, {0x0000, 2}}}},
    {"Dest20", 20, 20, 15, {{2, {0x004A, 5}}, {5, {0x004C, 1}}, {14, {0x0060, 1}}}},
    {"Dest24To31", 24, 31, 3, {{1, {0x0023, 1}}, {2, {0x0000, 1}}}},
    {"Dest32To47", 32, 47, 33, {{9, {0x0900, 18}}, {20, {0x8000, 13}}, {32, {0x006F, 6}}}},
    {"Dest48To49", 48, 49, 11, {{7, {0x0000, 0}}, {10, {0x0097, 1}}}},
    {"Dest50To51", 50, 51, 1, {{0, {0x0200, 18}}}},
    {"Dest55To62", 55, 62, 5, {{0, {0x0001, 4}}, {4, {0x0005, 1}}}},
    {"Dest100To114", 100, 114, 11, {{2, {0x0000, 2}}, {7, {0x0008, 5}}, {10, {0x0040, 4}}}},
};

INSTANTIATE_TEST_SUITE_P(Tables, RegisterTableTest, ::testing::ValuesIn(kTableRows),
                         [](const auto& p) { return p.param.name; });

TEST(RegisterTables, GapsHaveNoTable) {
  // The counter is wider than a byte, since an eight-bit one would wrap from 255 to 0 and never
  // end the loop. The ranges must match the destinations in the rows above.
  for (unsigned d = 0; d < 256; ++d) {
    const bool hasTable = d == 0 || (d >= 4 && d <= 8) || d == 20 || (d >= 24 && d <= 51) ||
                          (d >= 55 && d <= 62) || (d >= 100 && d <= 114);
    EXPECT_EQ(!RegisterTableFor(static_cast<std::uint8_t>(d)).empty(), hasTable) << d;
  }
}

TEST(RegisterTables, LengthsFitTheCountField) {
  for (unsigned d = 0; d < 256; ++d) {
    for (const TRegisterEntry& e : RegisterTableFor(static_cast<std::uint8_t>(d))) {
      // The count has five bits in the control byte, below the mode, so it could not exceed 31.
      // The limit of 26 is the size of a subpage write; destinations without a table pass with
      // nothing to check.
      EXPECT_LE(e.Length, 26) << d;
    }
  }
}

// The names are positions in the controller's table, so inserting or removing an entry before one
// of them makes it point at another register.
TEST(RegisterTables, ControllerEntryNamesMatchTheTable) {
  const auto table = RegisterTableFor(controller::kAddress);
  EXPECT_EQ(table[controller::kEntryPageArea].Register, 0x0100);
  EXPECT_EQ(table[controller::kEntryPageArea].Length, 26);
  EXPECT_EQ(table[controller::kEntryWakeUpRead].Register, 0x0D01);
  EXPECT_EQ(table[controller::kEntryWakeUpWrite1].Register, 0x0000);
  EXPECT_EQ(table[controller::kEntryWakeUpWrite2].Register, 0x0001);
  EXPECT_EQ(table[controller::kEntryIdentificationD].Register, 0x0032);
}

}  // namespace
