#pragma once
// The shape of a firmware write, in one place: pages, subpages, the steps
// before them, and the bound of the receive buffer.
#include <cstddef>

namespace geometry {

inline constexpr int kPageSize = 256;
// Nine subpages of 26 page bytes and a tenth of 22 page bytes, the page
// index, the last-page byte and the page checksum.
inline constexpr int kSubpageSize = 26;
inline constexpr int kSubpagesPerPage = 260 / kSubpageSize;
// The page area ends at register 1856, so the parity page of a larger image
// could never be confirmed.
inline constexpr int kMaxImagePages = 159;
// The identification blocks read before the first subpage; each is a gauge step.
inline constexpr int kIdentificationSteps = 4;
// A stream of false frame starts could outgrow any size; the oldest bytes
// beyond this go.
inline constexpr std::size_t kReceiveBufferLimit = 4096;
inline constexpr int kBaudRate = 4800;

// The gauge's steps for an image of that many pages: the identification
// blocks, then every subpage of the image pages and the parity page.
constexpr int GaugeSteps(int imagePages) {
  return kIdentificationSteps + kSubpagesPerPage * (imagePages + 1);
}

}  // namespace geometry
