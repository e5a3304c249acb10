#pragma once
// The addresses on the bus, in one place.
#include <cstdint>

namespace bus {

// This tool.
inline constexpr std::uint8_t kOwnAddress = 63;
// This tool with the top bit set; it frames the same as 63.
inline constexpr std::uint8_t kOwnAddressFlagged = 191;
// The controller the firmware is written to.
inline constexpr std::uint8_t kControllerAddress = 8;
// Stations share the bus; their traffic is not for the write.
inline constexpr std::uint8_t kFirstStation = 55;
inline constexpr std::uint8_t kLastStation = 62;

constexpr bool IsStation(std::uint8_t address) {
  return address >= kFirstStation && address <= kLastStation;
}

// The node an address names: the top bit does not change it.
constexpr std::uint8_t NodeOf(std::uint8_t address) {
  return static_cast<std::uint8_t>(address & 127);
}

}  // namespace bus
