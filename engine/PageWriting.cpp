// Writes the pages into the controller's page area, ten subpages a page, each
// confirmed by its echo before the next one goes out.
#include <algorithm>

#include "engine/LogTexts.h"
#include "engine/WriteCore.h"
#include "link/BusAddresses.h"
#include "link/Checksums.h"
#include "link/RegisterTables.h"

namespace {

using bus::kOwnAddress;
constexpr int kSubpageSize = geometry::kSubpageSize;
constexpr int kSubpagesPerPage = geometry::kSubpagesPerPage;
constexpr int kPageSize = geometry::kPageSize;
// Subpage 9 carries 22 page bytes, the page index, the last-page byte and the
// page checksum.
constexpr int kLastSubpageDataBytes = kSubpageSize - 4;

}  // namespace

void TWriteCore::StartPageWrite() {
  pageIndex_ = 0;
  subpageIndex_ = 0;
  unconfirmedRounds_ = 0;
  Emit(write_event::PageWriteStarted{});
  SendSubpage();
}

void TWriteCore::SendSubpage() {
  const int pageCount = static_cast<int>(pages_.size());
  // A stray page-area answer before page writing began may find an index of
  // an earlier, longer image.
  if (pageIndex_ < 0 || pageIndex_ >= pageCount) return;
  const int p = pageIndex_;
  const int s = subpageIndex_;
  const TPage& page = pages_[static_cast<std::size_t>(p)];

  if (s < kSubpagesPerPage - 1) {
    for (int i = 1; i <= kSubpageSize; ++i) {
      link_.SetPayloadByte(static_cast<std::uint8_t>(i),
                           page[static_cast<std::size_t>(kSubpageSize * s + i - 1)]);
    }
  } else {
    for (int i = 1; i <= kLastSubpageDataBytes; ++i) {
      link_.SetPayloadByte(static_cast<std::uint8_t>(i),
                           page[static_cast<std::size_t>(kSubpageSize * s + i - 1)]);
    }
    const auto pageByte = static_cast<std::uint8_t>(p & 0xFF);
    const std::uint8_t lastPage = p == pageCount - 1 ? 1 : 0;
    std::array<std::uint8_t, kPageSize + 2> block{};
    std::copy(page.begin(), page.end(), block.begin());
    block[kPageSize] = pageByte;
    block[kPageSize + 1] = lastPage;
    const std::uint16_t checksum =
        Checksum16(block.data(), static_cast<std::uint16_t>(block.size()));
    link_.SetPayloadByte(kLastSubpageDataBytes + 1, pageByte);
    link_.SetPayloadByte(kLastSubpageDataBytes + 2, lastPage);
    link_.SetPayloadByte(kLastSubpageDataBytes + 3, static_cast<std::uint8_t>(checksum & 0xFF));
    link_.SetPayloadByte(kLastSubpageDataBytes + 4, static_cast<std::uint8_t>(checksum >> 8));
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
  const auto registerAddress =
      static_cast<std::uint16_t>(pageAreaFirst + kSubpagesPerPage * slot + s);
  link_.QueueTelegram(kOwnAddress, controller::kAddress, 1, 3, registerAddress, kSubpageSize, 0);
  stagedRegister_ = registerAddress;
  for (int i = 1; i <= kSubpageSize; ++i) {
    stagedSubpage_[static_cast<std::size_t>(i - 1)] =
        link_.GetPayloadByte(static_cast<std::uint8_t>(i));
  }
}

bool TWriteCore::HandlePageAreaReply(const TFrame& reply, std::uint32_t now) {
  // Station traffic passes the filter by its own rule, and an answer for
  // another register is not about the subpage in hand. 191 is this tool with
  // the top bit set, which frames the same as 63.
  if (bus::IsStation(reply.Header.Destination)) return false;
  if (reply.Header.Register != stagedRegister_) return false;
  link_.DropHead();
  if (reply.Header.WriteFlag) {
    // The staging buffer still holds the subpage, so the request carries it.
    link_.QueueTelegram(kOwnAddress, controller::kAddress, 0, 3, stagedRegister_, kSubpageSize, 0);
    return true;
  }
  // A read answer is compared whether it answers the echo request or the
  // write itself, on its first 26 bytes; bytes behind them do not matter. A
  // shorter one cannot hold the subpage.
  const bool confirmed =
      reply.Data.size() >= stagedSubpage_.size() &&
      std::equal(stagedSubpage_.begin(), stagedSubpage_.end(), reply.Data.begin());
  if (!confirmed) {
    ++unconfirmedRounds_;
    RetrySubpage();
    return true;
  }

  unconfirmedRounds_ = 0;
  const int pageCount = static_cast<int>(pages_.size());
  AdvanceGauge(geometry::kIdentificationSteps + kSubpagesPerPage * pageIndex_ + subpageIndex_ + 1,
               now);
  Emit(write_event::SubpageConfirmed{pageIndex_, subpageIndex_, pageCount});
  if (++subpageIndex_ == kSubpagesPerPage) {
    ++pageIndex_;
    subpageIndex_ = 0;
  }
  if (pageIndex_ < pageCount) {
    SendSubpage();
  } else {
    CompleteWrite();
  }
  return true;
}

void TWriteCore::RetrySubpage() {
  Emit(write_event::EchoMismatch{pageIndex_, subpageIndex_});
  Emit(write_event::LogLine{EchoMismatchText(pageIndex_, subpageIndex_)});
  if (rewriteLimit_ > 0 && unconfirmedRounds_ > rewriteLimit_) {
    // The caller's bound: what the controller holds now is an incomplete program.
    StopWrite(TWriteEnd::Unconfirmed, UnconfirmedText(pageIndex_, subpageIndex_),
              SubpageNumberText(pageIndex_, subpageIndex_));
    return;
  }
  ++rewrites_;
  SendSubpage();
}

void TWriteCore::CompleteWrite() {
  Emit(write_event::LogLine{kLogCompleted});
  running_ = false;
  Emit(write_event::Stopped{});
  Emit(write_event::Finished{TWriteEnd::Completed, ""});
}
