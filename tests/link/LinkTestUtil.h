#pragma once
// Helpers shared by the link tests: hex text for frames and the staging of payloads.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "link/Komunikace.h"

inline std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  unsigned value = 0;
  while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// 26 bytes 00..19, the subpage used throughout the examples.
inline std::vector<std::uint8_t> Ramp(std::uint8_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t i = 0; i < count; ++i) bytes[i] = i;
  return bytes;
}

inline void Stage(TKomunikace& link, const std::vector<std::uint8_t>& payload) {
  for (std::size_t i = 0; i < payload.size(); ++i) {
    link.SetPayloadByte(static_cast<std::uint8_t>(i + 1), payload[i]);
  }
}

inline std::vector<std::uint8_t> Built(const TKomunikace& link) {
  return {link.FrameBuffer().begin(), link.FrameBuffer().begin() + link.FrameLength()};
}
