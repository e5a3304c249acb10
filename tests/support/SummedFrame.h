#pragma once
// A frame's bytes with both sums put in: the header sum at byte 4, the data
// sum as the last byte; the tests write the rest by hand.
#include <cstdint>
#include <vector>

#include "link/Checksums.h"

namespace dztest {

inline std::vector<std::uint8_t> Summed(std::vector<std::uint8_t> frame) {
  frame[4] = Checksum8(frame.data(), 4);
  frame.back() = Checksum8(frame.data() + 5, static_cast<std::uint8_t>(frame.size() - 6));
  return frame;
}

}  // namespace dztest
