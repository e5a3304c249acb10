// The image's size rule and the parity page that closes its pages.
#include "engine/WriteCore.h"

TImageSizeFault CheckImageSize(std::int64_t bytes) {
  // An empty image would open the port and then write nothing at all.
  if (bytes == 0) return TImageSizeFault::Empty;
  if (bytes < 0 || bytes % geometry::kPageSize != 0 ||
      bytes > std::int64_t{geometry::kMaxImagePages} * geometry::kPageSize) {
    return TImageSizeFault::WrongSize;
  }
  return TImageSizeFault::None;
}

void AppendParityPage(std::vector<TPage>& pages) {
  TPage parity = pages[0];
  for (std::size_t k = 1; k < pages.size(); ++k) {
    for (std::size_t i = 0; i < parity.size(); ++i) parity[i] ^= pages[k][i];
  }
  pages.push_back(parity);
}
