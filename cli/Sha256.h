#pragma once
// SHA-256 (FIPS 180-4) of the image, for the JSON events: the same digest on
// every system without a crypto library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class TSha256 {
 public:
  TSha256();
  void Add(std::span<const std::uint8_t> bytes);
  // Lower-case hex of the digest; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t totalBytes_ = 0;
};
