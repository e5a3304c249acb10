#pragma once
// The three checksums of the bus. They use no link state.
#include <cstdint>

// 8-bit two's-complement negation of the 8-bit byte sum (frame header and data sums).
std::uint8_t Checksum8(const std::uint8_t* bytes, std::uint8_t length);

// 16-bit two's-complement negation of the 16-bit byte sum (page checksum).
std::uint16_t Checksum16(const std::uint8_t* bytes, std::uint16_t length);

// CRC-8/MAXIM (Dallas 1-Wire): reflected polynomial 0x8C, no final inversion.
std::uint8_t Crc8(const std::uint8_t* bytes, std::uint8_t length, std::uint8_t initial);
