// Writes the pages into the controller's page area, ten subpages a page, each
// confirmed by its echo before the next one goes out.
#include "engine/PageWriter.h"

#include <algorithm>
#include <utility>

#include "link/BusAddresses.h"
#include "link/Checksums.h"
#include "link/RegisterTables.h"

namespace {

constexpr int kSubpageSize = geometry::kSubpageSize;
constexpr int kSubpagesPerPage = geometry::kSubpagesPerPage;
constexpr int kPageSize = geometry::kPageSize;
// Subpage 9 carries 22 page bytes, the page index, the last-page byte and the
// page checksum.
constexpr int kLastSubpageDataBytes = kSubpageSize - 4;

}  // namespace

void TPageWriter::Load(std::vector<TPage> pages) {
  pages_ = std::move(pages);
  staged_ = {};
}

void TPageWriter::Rewind() {
  pageIndex_ = 0;
  subpageIndex_ = 0;
}

bool TPageWriter::Stage() {
  const int pageCount = PageCount();
  // A stray page-area answer before page writing began may find an index of
  // an earlier, longer image.
  if (pageIndex_ < 0 || pageIndex_ >= pageCount) return false;
  const int p = pageIndex_;
  const int s = subpageIndex_;
  const TPage& page = pages_[static_cast<std::size_t>(p)];
  auto& bytes = staged_.Bytes;

  const int dataBytes = s < kSubpagesPerPage - 1 ? kSubpageSize : kLastSubpageDataBytes;
  std::copy_n(page.begin() + kSubpageSize * s, dataBytes, bytes.begin());
  if (dataBytes == kLastSubpageDataBytes) {
    const auto pageByte = static_cast<std::uint8_t>(p & 0xFF);
    const std::uint8_t lastPage = p == pageCount - 1 ? 1 : 0;
    std::array<std::uint8_t, kPageSize + 2> block{};
    std::copy(page.begin(), page.end(), block.begin());
    block[kPageSize] = pageByte;
    block[kPageSize + 1] = lastPage;
    const std::uint16_t checksum =
        Checksum16(block.data(), static_cast<std::uint16_t>(block.size()));
    bytes[kLastSubpageDataBytes] = pageByte;
    bytes[kLastSubpageDataBytes + 1] = lastPage;
    bytes[kLastSubpageDataBytes + 2] = static_cast<std::uint8_t>(checksum & 0xFF);
    bytes[kLastSubpageDataBytes + 3] = static_cast<std::uint8_t>(checksum >> 8);
  }

  // The first image page goes to the last image slot, the parity page after
  // all of them.
  int slot = p - 1;
  if (p == 0) {
    slot = pageCount - 2;
  } else if (p == pageCount - 1) {
    slot = pageCount - 1;
  }
  const std::uint16_t pageAreaFirst =
      RegisterTableFor(controller::kAddress)[controller::kEntryPageArea].Register;
  staged_.Register = static_cast<std::uint16_t>(pageAreaFirst + kSubpagesPerPage * slot + s);
  return true;
}

TSubpageVerdict TPageWriter::Judge(const TFrame& answer) const {
  // Station traffic passes the filter by its own rule, and an answer for
  // another register is not about the subpage in hand. 191 is this tool with
  // the top bit set, which frames the same as 63.
  if (bus::IsStation(answer.Header.Destination)) return TSubpageVerdict::NotAboutIt;
  if (answer.Header.Register != staged_.Register) return TSubpageVerdict::NotAboutIt;
  if (answer.Header.WriteFlag) return TSubpageVerdict::WantsEcho;
  // A read answer is compared whether it answers the echo request or the
  // write itself, on its first 26 bytes; bytes behind them do not matter. A
  // shorter one cannot hold the subpage.
  const bool confirmed =
      answer.Data.size() >= staged_.Bytes.size() &&
      std::equal(staged_.Bytes.begin(), staged_.Bytes.end(), answer.Data.begin());
  return confirmed ? TSubpageVerdict::Confirmed : TSubpageVerdict::Differs;
}

bool TPageWriter::Advance() {
  if (++subpageIndex_ == kSubpagesPerPage) {
    ++pageIndex_;
    subpageIndex_ = 0;
  }
  return pageIndex_ < PageCount();
}
