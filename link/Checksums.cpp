/*
 * Folds byte runs into the bus's check values; both sums are negated, so the covered bytes plus
 * their checksum wrap to 0.
 */
#include "link/Checksums.h"

std::uint8_t Checksum8(const std::uint8_t* bytes, std::uint8_t length) {
  std::uint8_t sum = 0;
  for (std::uint8_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  // The bytes 0xA5, 8, 63 and 4 add up to 0xF0, so the result is 0x10.
  return static_cast<std::uint8_t>(0U - sum);
}

std::uint16_t Checksum16(const std::uint8_t* bytes, std::uint16_t length) {
  std::uint16_t sum = 0;
  for (std::uint16_t i = 0; i < length; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
  return static_cast<std::uint16_t>(0U - sum);
}

std::uint8_t Crc8(const std::uint8_t* bytes, std::uint8_t length, std::uint8_t initial) {
  std::uint8_t crc = initial;
  for (std::uint8_t i = 0; i < length; ++i) {
    // Bits go in lowest first, hence the right shifts.
    std::uint8_t byte = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ byte) & 1U) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (mix) crc ^= 0x8C;
      byte = static_cast<std::uint8_t>(byte >> 1);
    }
  }
  return crc;
}
