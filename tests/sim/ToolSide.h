#pragma once
// The writer's side of a write, with the link's own frame builders, so the
// simulator's tests also check that both ends of the bus agree.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "link/Checksums.h"
#include "link/Komunikace.h"
#include "link/RegisterTables.h"

namespace simtest {

using TBytes = std::vector<std::uint8_t>;

inline TBytes FromHex(const std::string& hex) {
  TBytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

inline std::string ToHex(const TBytes& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string hex;
  for (std::uint8_t byte : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// One subpage as the writer stages it: its register and 26 payload bytes.
struct TSubpageWrite {
  std::uint16_t Register;
  TBytes Payload;
};

// The subpages of image pages plus parity, in the order the writer sends them.
inline std::vector<TSubpageWrite> LayOut(const std::vector<TBytes>& imagePages) {
  std::vector<TBytes> pages = imagePages;
  TBytes parity = pages.front();
  for (std::size_t k = 1; k < imagePages.size(); ++k) {
    for (std::size_t i = 0; i < 256; ++i) parity[i] ^= imagePages[k][i];
  }
  pages.push_back(parity);
  const int n = static_cast<int>(pages.size());
  std::vector<TSubpageWrite> writes;
  for (int p = 0; p < n; ++p) {
    const int slot = p == 0 ? n - 2 : p == n - 1 ? n - 1 : p - 1;
    for (int s = 0; s < 10; ++s) {
      TBytes payload;
      if (s < 9) {
        payload.assign(pages[p].begin() + 26 * s, pages[p].begin() + 26 * s + 26);
      } else {
        payload.assign(pages[p].begin() + 234, pages[p].end());
        payload.push_back(static_cast<std::uint8_t>(p));
        payload.push_back(p == n - 1 ? 1 : 0);
        TBytes block = pages[p];
        block.push_back(payload[22]);
        block.push_back(payload[23]);
        const std::uint16_t sum = Checksum16(block.data(), 258);
        payload.push_back(static_cast<std::uint8_t>(sum & 0xFF));
        payload.push_back(static_cast<std::uint8_t>(sum >> 8));
      }
      writes.push_back({static_cast<std::uint16_t>(256 + 10 * slot + s), payload});
    }
  }
  return writes;
}

// Page p of a test image: bytes that differ between pages and positions.
inline std::vector<TBytes> TestImage(int pages) {
  std::vector<TBytes> image;
  for (int p = 0; p < pages; ++p) {
    TBytes page(256);
    for (int i = 0; i < 256; ++i) page[i] = static_cast<std::uint8_t>(i * 7 + p * 31 + 3);
    image.push_back(page);
  }
  return image;
}

// Builds the writer's telegrams, each behind its lead byte.
class TToolSide {
 public:
  TToolSide() {
    std::bitset<256> secured;
    secured.set(controller::kAddress);
    link_.SetSecuredDestinations(secured);
  }

  TBytes Telegram(bool write, std::uint8_t mode, std::uint16_t registerAddress, std::uint8_t count,
                  std::uint8_t trailerValue, const TBytes& payload) {
    for (std::size_t i = 0; i < payload.size(); ++i) {
      link_.SetPayloadByte(static_cast<std::uint8_t>(i + 1), payload[i]);
    }
    link_.BuildTelegram(63, controller::kAddress, write ? 1 : 0, mode, registerAddress, count,
                        trailerValue, 0);
    return Built();
  }

  TBytes Identification(std::uint8_t entry) {
    link_.BuildTableTelegram(63, controller::kAddress, 0, 3, entry);
    return Built();
  }

  TBytes WakeUp() {
    TBytes bytes = Telegram(true, 1, 0, 1, 64, {64});
    Append(bytes, Telegram(true, 1, 1, 1, 1, {1}));
    Append(bytes, Telegram(false, 0, 0x0D01, 1, 0, {1}));
    return bytes;
  }

  TBytes Identifications() {
    TBytes bytes;
    for (std::uint8_t entry = 0; entry < 4; ++entry) Append(bytes, Identification(entry));
    return bytes;
  }

  TBytes SubpageWrite(const TSubpageWrite& subpage) {
    return Telegram(true, 3, subpage.Register, 26, 0, subpage.Payload);
  }
  TBytes EchoRequest(const TSubpageWrite& subpage) {
    return Telegram(false, 3, subpage.Register, 26, 0, subpage.Payload);
  }

  // Everything a write sends when every answer comes at once and matches.
  TBytes WholeWrite(const std::vector<TSubpageWrite>& subpages) {
    TBytes bytes = WakeUp();
    Append(bytes, Identifications());
    for (const TSubpageWrite& subpage : subpages) {
      Append(bytes, SubpageWrite(subpage));
      Append(bytes, EchoRequest(subpage));
    }
    return bytes;
  }

  static void Append(TBytes& to, const TBytes& more) {
    to.insert(to.end(), more.begin(), more.end());
  }

 private:
  TBytes Built() const {
    // Sized at once: growing a one-byte vector trips GCC 12's -Warray-bounds at -O3.
    TBytes bytes(1 + link_.FrameLength(), TKomunikace::kLeadByte);
    std::copy(link_.FrameBuffer().begin(), link_.FrameBuffer().begin() + link_.FrameLength(),
              bytes.begin() + 1);
    return bytes;
  }

  TKomunikace link_;
};

}  // namespace simtest
