/*
 * Maps a bus destination address to a constant list of register blocks, each a start register and
 * a length. RegisterTableFor picks the list by address, and neighbouring addresses of one kind
 * share a list. A telegram names a block by its position, so the order of the rows is part of the
 * interface: controller entries 26 and 27, for example, must stay registers 0x0000 and 0x0001. The
 * tables are constants, so the returned spans stay valid for the whole run.
 */
#include "link/RegisterTables.h"

#include <array>

namespace {

// Entries 5 and 17 are equal, yet dropping one would renumber the rows behind it. The array size
// must follow the rows: a missing row would still compile and leave a {0, 0} entry at the end.
constexpr std::array<TRegisterEntry, 31> kTable0{{
    {0x0000, 17}, {0x0020, 17}, {0x0014, 12}, {0x0040, 12}, {0x009C, 6},  {0x0000, 16},
    {0x0011, 16}, {0x0050, 16}, {0x0060, 16}, {0x0070, 16}, {0x0057, 1},  {0x0021, 1},
    {0x0028, 1},  {0x0150, 12}, {0x015C, 6},  {0x0080, 17}, {0x0091, 11}, {0x0000, 16},
    {0x0100, 16}, {0x0110, 16}, {0x0120, 6},  {0x8000, 13}, {0x00B0, 13}, {0x00F4, 1},
    {0x0200, 12}, {0x0031, 1},  {0x0050, 1},  {0x005C, 1},  {0x0065, 6},  {0x0029, 1},
    {0x0000, 1},
}};

constexpr std::array<TRegisterEntry, 7> kTable4To7{{
    {0x0020, 1},
    {0x0030, 8},
    {0x0038, 8},
    {0x0000, 8},
    {0x0008, 8},
    {0x00F0, 1},
    {0x0010, 1},
}};

// The controller. Registers 0x0Dxx mirror 0x00xx in several pairs.
constexpr std::array<TRegisterEntry, 55> kTable8{{
    {0x0000, 15}, {0x0010, 15}, {0x0020, 17}, {0x0032, 21}, {0x0100, 26}, {0x0D01, 1},
    {0x0D08, 1},  {0x0D09, 1},  {0x0D0A, 1},  {0x0D0B, 16}, {0x0D1B, 16}, {0x0D2B, 2},
    {0x0D2D, 6},  {0x0D33, 16}, {0x0D50, 16}, {0x0D60, 16}, {0x0D70, 8},  {0xFF00, 16},
    {0x0079, 7},  {0x007C, 4},  {0x0013, 1},  {0x0D80, 24}, {0x0D02, 1},  {0x0D79, 7},
    {0x0D7C, 4},  {0x0D00, 1},  {0x0000, 1},  {0x0001, 1},  {0xFF02, 7},  {0x0D86, 3},
    {0x0086, 3},  {0x0D8F, 3},  {0x008F, 3},  {0x0D80, 5},  {0x0080, 5},  {0x0D92, 4},
    {0x0092, 4},  {0x0D8B, 4},  {0x008B, 4},  {0x0070, 8},  {0x0050, 16}, {0x0060, 16},
    {0x0008, 1},  {0x0009, 1},  {0x000A, 1},  {0x000B, 16}, {0x001B, 16}, {0x0033, 16},
    {0x0D96, 1},  {0x0096, 1},  {0x0D97, 1},  {0x0097, 1},  {0x0002, 1},  {0x05A0, 7},
    {0x0000, 2},
}};

// Blocks may overlap: entry 2 spans 0x004A..0x004E, which takes in entries 4 and 5.
constexpr std::array<TRegisterEntry, 15> kTable20{{
    {0x0000, 8},
    {0x0000, 1},
    {0x004A, 5},
    {0x001C, 3},
    {0x004D, 2},
    {0x004C, 1},
    {0x0000, 8},
    {0x004F, 1},
    {0x0008, 16},
    {0x0018, 16},
    {0x0028, 16},
    {0x0038, 16},
    {0x0000, 16},
    {0x0011, 16},
    {0x0060, 1},
}};

constexpr std::array<TRegisterEntry, 3> kTable24To31{{
    {0x0020, 1},
    {0x0023, 1},
    {0x0000, 1},
}};

// The same register can appear with different lengths: entries 25 and 26 both start at 0x0069,
// with 2 and 1.
constexpr std::array<TRegisterEntry, 33> kTable32To47{{
    {0x0000, 10}, {0x0200, 12}, {0x020C, 12}, {0x0020, 1},  {0x0021, 1},  {0x003C, 1},
    {0x005A, 13}, {0x0054, 4},  {0x0020, 5},  {0x0900, 18}, {0x007D, 16}, {0x00B0, 16},
    {0x0090, 16}, {0x0000, 16}, {0x0010, 17}, {0x0000, 18}, {0x0056, 2},  {0x0024, 1},
    {0x0065, 1},  {0x0100, 18}, {0x8000, 13}, {0x0008, 1},  {0x0030, 16}, {0x0040, 16},
    {0x000A, 2},  {0x0069, 2},  {0x0069, 1},  {0x000A, 1},  {0x003D, 1},  {0x000C, 1},
    {0x0080, 12}, {0x0070, 6},  {0x006F, 6},
}};

// Entry 7 is empty (length 0): the node has no register there.
constexpr std::array<TRegisterEntry, 11> kTable48To49{{
    {0x0000, 16},
    {0x0011, 16},
    {0x0033, 6},
    {0x0020, 5},
    {0x0054, 4},
    {0x0020, 1},
    {0x0021, 1},
    {0x0000, 0},
    {0x0024, 1},
    {0x0056, 2},
    {0x0097, 1},
}};

constexpr std::array<TRegisterEntry, 1> kTable50To51{{
    {0x0200, 18},
}};

// Here the register is the entry number plus one, whatever the lengths: 0x0002 follows 0x0001
// although that one has length 4.
constexpr std::array<TRegisterEntry, 5> kTable55To62{{
    {0x0001, 4},
    {0x0002, 1},
    {0x0003, 2},
    {0x0004, 1},
    {0x0005, 1},
}};

// Sub-addresses 0..14 of node 2.
constexpr std::array<TRegisterEntry, 11> kTable100To114{{
    {0x0000, 16},
    {0x0011, 16},
    {0x0000, 2},
    {0x0021, 2},
    {0x0049, 2},
    {0x0000, 1},
    {0x0020, 1},
    {0x0008, 5},
    {0x000A, 2},
    {0x000C, 5},
    {0x0040, 4},
}};

}  // namespace

std::span<const TRegisterEntry> RegisterTableFor(std::uint8_t destination) {
  const unsigned d = destination;
  if (d == 0) return kTable0;
  if (d >= 4 && d <= 7) return kTable4To7;
  if (d == bus::kControllerAddress) return kTable8;
  if (d == 20) return kTable20;
  if (d >= 24 && d <= 31) return kTable24To31;
  if (d >= 32 && d <= 47) return kTable32To47;
  if (d >= 48 && d <= 49) return kTable48To49;
  if (d >= 50 && d <= 51) return kTable50To51;
  // The station range comes from the bus address header, so a change there also changes who gets
  // this table.
  if (bus::IsStation(destination)) return kTable55To62;
  if (d >= 100 && d <= 114) return kTable100To114;
  // Addresses in the gaps, such as 1..3 or 9..19, end here. The span has size 0, so check the size
  // before indexing.
  return {};
}
