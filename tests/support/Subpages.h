#pragma once
// The 26 bytes subpage s of a page must carry, as the controller checks them.
#include <cstdint>
#include <vector>

#include "link/Checksums.h"

template <class TPageBytes>
std::vector<std::uint8_t> ExpectedSubpage(const TPageBytes& page, int pageIndex, bool lastPage,
                                          int s) {
  if (s < 9) return {page.begin() + 26 * s, page.begin() + 26 * s + 26};
  std::vector<std::uint8_t> bytes(page.begin() + 234, page.end());
  bytes.push_back(static_cast<std::uint8_t>(pageIndex));
  bytes.push_back(lastPage ? 1 : 0);
  std::vector<std::uint8_t> block(page.begin(), page.end());
  block.push_back(static_cast<std::uint8_t>(pageIndex));
  block.push_back(lastPage ? 1 : 0);
  const std::uint16_t sum = Checksum16(block.data(), 258);
  bytes.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(sum >> 8));
  return bytes;
}
