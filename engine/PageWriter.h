#pragma once
// Page writing: the pages, which subpage goes to which register, the subpage
// in hand and the verdict on an answer about it. It holds no link and emits
// nothing: the core puts each staged subpage on the line and acts on the
// verdicts.
#include <array>
#include <cstdint>
#include <vector>

#include "link/FrameReader.h"
#include "link/WriteGeometry.h"

using TPage = std::array<std::uint8_t, geometry::kPageSize>;

// A subpage ready to go out: its register and its 26 bytes.
struct TStagedSubpage {
  std::uint16_t Register = 0;
  std::array<std::uint8_t, geometry::kSubpageSize> Bytes{};
};

// What an answer in the page area says about the subpage in hand.
enum class TSubpageVerdict {
  NotAboutIt,  // station traffic, or another register
  WantsEcho,   // the write was taken (write flag set): ask for the echo
  Differs,     // the echo is short or holds other bytes
  Confirmed,   // the echo holds the subpage
};

class TPageWriter {
 public:
  // The image pages, the parity page appended; no subpage is in hand.
  void Load(std::vector<TPage> pages);
  void FreePages() { pages_.clear(); }
  // Back to the first subpage of the first page.
  void Rewind();
  // Stages the subpage at the current place; false when the place lies past
  // the pages.
  bool Stage();
  TSubpageVerdict Judge(const TFrame& answer) const;
  // Moves on past a confirmed subpage; false when it was the last.
  bool Advance();

  const TStagedSubpage& Staged() const { return staged_; }
  const std::vector<TPage>& Pages() const { return pages_; }
  int PageCount() const { return static_cast<int>(pages_.size()); }
  int PageIndex() const { return pageIndex_; }
  int SubpageIndex() const { return subpageIndex_; }

 private:
  std::vector<TPage> pages_;
  TStagedSubpage staged_;
  int pageIndex_ = 0;
  int subpageIndex_ = 0;
};
