#pragma once
// Constant register tables of the bus nodes, selected by destination address.
#include <cstdint>
#include <span>

#include "link/BusAddresses.h"

struct TRegisterEntry {
  std::uint16_t Register;
  std::uint8_t Length;
};

// The table of a destination; empty for destinations without one.
std::span<const TRegisterEntry> RegisterTableFor(std::uint8_t destination);

// Entries of the controller's table (destination 8) that the write uses.
namespace controller {
inline constexpr std::uint8_t kAddress = bus::kControllerAddress;
inline constexpr std::uint8_t kEntryIdentificationA = 0;
inline constexpr std::uint8_t kEntryIdentificationB = 1;
inline constexpr std::uint8_t kEntryIdentificationC = 2;
inline constexpr std::uint8_t kEntryIdentificationD = 3;
inline constexpr std::uint8_t kEntryPageArea = 4;
inline constexpr std::uint8_t kEntryWakeUpRead = 5;
inline constexpr std::uint8_t kEntryWakeUpWrite1 = 26;
inline constexpr std::uint8_t kEntryWakeUpWrite2 = 27;
}  // namespace controller
