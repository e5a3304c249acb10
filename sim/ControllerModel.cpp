/*
 * Plays the controller's side of the serial protocol: it takes the bytes a writer sends and
 * returns answer frames. Feed collects bytes until a frame is whole and its sums hold, Handle
 * decides on the answer, and AnswerFrame builds it. Stored subpages stay in a table by register
 * until a wake-up write to register 0 clears it, and HandleEcho reads them back. When the final
 * subpage of the page marked as last is echoed, CheckImage joins the pages, checks them and leaves
 * a verdict.
 */
#include "sim/ControllerModel.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "link/Checksums.h"

namespace {

constexpr std::uint8_t kStartByte = 0xA5;
constexpr std::uint8_t kWriteFlag = 0x80;
constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kLastSubpageBytes = TControllerModel::kSubpageSize - 4;  // page bytes in it
constexpr std::size_t kPageIndexAt = 22;                                       // within subpage 9
constexpr std::size_t kLastPageAt = 23;
constexpr std::size_t kChecksumAt = 24;

struct TIdentificationBlock {
  std::uint16_t Register;
  std::uint8_t Count;
};
// Register and count of the blocks that can be read; a request must match both, so 15 bytes at
// register 16 are answered and 14 are not.
constexpr std::array<TIdentificationBlock, 4> kIdentification{
    {{0, 15}, {16, 15}, {32, 17}, {50, 21}}};

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Shorter text is filled up with spaces and longer text is cut, so the result has exactly `count`
// bytes.
std::vector<std::uint8_t> Padded(const std::string& text, std::size_t count) {
  std::vector<std::uint8_t> bytes(count, ' ');
  std::copy_n(text.begin(), std::min(count, text.size()), bytes.begin());
  return bytes;
}

// The two blocks the writer reads but never shows.
std::vector<std::uint8_t> FixedBlock(std::uint16_t registerAddress, std::size_t count) {
  if (registerAddress == 32) return Padded("DAZEduzaro-sim", count);
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(0x10 + i);
  return bytes;
}

// An answer swaps the addresses of the request it answers.
bool InPageArea(std::uint16_t registerAddress) {
  return registerAddress >= TControllerModel::kPageAreaFirst &&
         registerAddress <= TControllerModel::kPageAreaLast;
}

std::uint16_t RegisterOf(int slot, int subpage) {
  // Subpages of a slot lie at consecutive registers, and slots follow without a gap; HandleEcho
  // undoes this with a division and a remainder.
  return static_cast<std::uint16_t>(TControllerModel::kPageAreaFirst +
                                    slot * TControllerModel::kSubpagesPerPage + subpage);
}

std::string Describe(std::uint8_t control, std::uint16_t registerAddress) {
  return std::string((control & kWriteFlag) != 0 ? "write" : "read") + " mode " +
         std::to_string((control >> 5) & 3) + " count " + std::to_string(control & 31) +
         " register " + std::to_string(registerAddress);
}

}  // namespace

TControllerModel::TControllerModel(TControllerIdentity identity, TAnswerStyle style)
    : identity_(std::move(identity)), style_(style) {}

std::vector<std::uint8_t> TControllerModel::AnswerFrame(
    std::uint8_t source, std::uint8_t control, std::uint16_t registerAddress,
    std::span<const std::uint8_t> payload) const {
  const auto destination =
      static_cast<std::uint8_t>(style_.HighDestination ? source | 0x80 : source);
  const std::uint8_t flags = style_.HighDestination ? 0x80 : 0;  // length flags 4
  // The length is two less than the number of bytes after the header: one payload byte gives 3,
  // while control, two register bytes, payload and sum make 5. Feed adds the same 2 back. The 0
  // holds the place of the header sum, which is taken over the four bytes before it.
  std::vector<std::uint8_t> frame{kStartByte, destination, kAddress,
                                  static_cast<std::uint8_t>(flags | (payload.size() + 2)), 0};
  frame[4] = Checksum8(frame.data(), 4);
  frame.push_back(control);
  frame.push_back(static_cast<std::uint8_t>(registerAddress & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(registerAddress >> 8));
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(
      Checksum8(frame.data() + kHeaderSize, static_cast<std::uint8_t>(frame.size() - kHeaderSize)));
  return frame;
}

std::vector<TAnswer> TControllerModel::Feed(std::span<const std::uint8_t> bytes) {
  // Bytes may arrive in pieces: an unfinished frame stays in buffer_ and is tried again from its
  // start byte at the next call.
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  std::vector<TAnswer> answers;
  std::size_t pos = 0;
  for (;;) {
    while (pos < buffer_.size() && buffer_[pos] != kStartByte) ++pos;
    const std::size_t available = buffer_.size() - pos;
    if (available < kHeaderSize) break;
    const std::uint8_t* head = buffer_.data() + pos;
    if (Checksum8(head, 4) != head[4]) {
      ++counters_.BadFrames;
      Note("header sum wrong, searching the next start byte");
      // Steps past this start byte alone, as the true start may lie among the bytes that follow
      // it.
      ++pos;
      continue;
    }
    const std::uint8_t length = head[3] & 31;
    std::size_t dataSize = length + 2U;
    bool secured = false;
    if (head[1] == kAddress) {
      if (available < kHeaderSize + 1) break;
      // Writes to this node carry a CRC byte whose length byte is one short
      // when the writer chose the 0xC3 marker, so the count decides the size.
      const std::uint8_t control = head[5];
      const std::size_t count = control & 31;
      // A write with CRC has count + 5 data bytes: control, two of register, the payload, CRC and
      // sum. For count 1, lengths of 4 and 5 both lead to 6; the general rule of length + 2 would
      // give 7 for the second.
      if ((control & kWriteFlag) != 0 && (length == count + 3 || length == count + 4)) {
        dataSize = count + 5;
        secured = true;
      }
    }
    if (available < kHeaderSize + dataSize) break;
    const std::uint8_t* data = head + kHeaderSize;
    if (Checksum8(data, static_cast<std::uint8_t>(dataSize - 1)) != data[dataSize - 1]) {
      ++counters_.BadFrames;
      Note("data sum wrong, searching the next start byte");
      ++pos;
      continue;
    }
    const std::vector<std::uint8_t> frame(head, head + kHeaderSize + dataSize);
    // Frames for other nodes are consumed whole too, so a start byte value inside their data is
    // not taken for a new frame.
    pos += frame.size();
    if (frame[1] != kAddress) {
      Note("frame for address " + std::to_string(frame[1]) + " passed by");
      continue;
    }
    if (auto answer = Handle(frame, secured)) answers.push_back(std::move(*answer));
  }
  // Done after the loop because `head` points into buffer_ and `pos` counts from its start.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
  return answers;
}

std::optional<TAnswer> TControllerModel::Handle(const std::vector<std::uint8_t>& frame,
                                                bool secured) {
  const std::uint8_t source = frame[2];
  const std::uint8_t control = frame[5];
  const bool write = (control & kWriteFlag) != 0;
  const int mode = (control >> 5) & 3;
  const std::uint8_t count = control & 31;
  const auto registerAddress = static_cast<std::uint16_t>(frame[6] | frame[7] << 8);

  if (write) {
    if (!secured) {
      ++counters_.Ignored;
      Note("write without CRC byte ignored: " + Describe(control, registerAddress));
      return std::nullopt;
    }
    // The CRC covers control, the two register bytes and the payload, so it sits at 8 + count: for
    // one payload byte, bytes 5 to 8 are covered and byte 9 carries it.
    if (Crc8(&frame[5], static_cast<std::uint8_t>(3 + count), 0) != frame[8 + count]) {
      ++counters_.BadFrames;
      Note("CRC-8 wrong, write ignored: " + Describe(control, registerAddress));
      return std::nullopt;
    }
    if (mode == 1 && count == 1 && (registerAddress == 0 || registerAddress == 1)) {
      ++counters_.WakeUpWrites;
      // The first wake-up write opens a new write: forget the previous pages.
      if (registerAddress == 0) ResetPages();
      return std::nullopt;
    }
    if (mode == 3 && count == kSubpageSize && InPageArea(registerAddress)) {
      TSubpage& stored = subpages_[registerAddress];
      std::copy_n(frame.begin() + 8, kSubpageSize, stored.begin());
      const int slot = (registerAddress - kPageAreaFirst) / kSubpagesPerPage;
      // Numbers the slots in the order they first appear: slots 2, 0, 1 get 0, 1, 2. try_emplace
      // leaves a known slot as it is, so a repeated subpage does not renumber it.
      slotOrder_.try_emplace(slot, static_cast<int>(slotOrder_.size()));
      ++counters_.SubpagesStored;
      // The subpage is stored by now, so HandleEcho finds it; clearing the write flag gives the
      // answer the control byte of a read.
      if (style_.DataForWrites)
        return HandleEcho(source, static_cast<std::uint8_t>(control & ~kWriteFlag),
                          registerAddress);
      TAnswer answer;
      answer.Bytes = AnswerFrame(source, control, registerAddress, {});
      answer.Kind = TAnswerKind::SubpageStored;
      return answer;
    }
  } else {
    if (mode == 0 && count == 1 && registerAddress == kWakeUpRegister) {
      ++counters_.WakeUpReads;
      const std::array<std::uint8_t, 1> value{kWakeUpValue};
      TAnswer answer;
      answer.Bytes = AnswerFrame(source, control, registerAddress, value);
      answer.Kind = TAnswerKind::WakeUp;
      return answer;
    }
    if (mode == 3) {
      for (const TIdentificationBlock& block : kIdentification) {
        if (block.Register != registerAddress || block.Count != count) continue;
        const std::vector<std::uint8_t> payload =
            registerAddress == 0    ? Padded(identity_.Serial, count)
            : registerAddress == 16 ? Padded(identity_.Date, count)
                                    : FixedBlock(registerAddress, count);
        ++counters_.Identifications;
        TAnswer answer;
        answer.Bytes = AnswerFrame(source, control, registerAddress, payload);
        answer.Kind = TAnswerKind::Identification;
        return answer;
      }
      if (count == kSubpageSize && InPageArea(registerAddress)) {
        return HandleEcho(source, control, registerAddress);
      }
    }
  }
  ++counters_.Ignored;
  Note("no answer to " + Describe(control, registerAddress));
  return std::nullopt;
}

std::optional<TAnswer> TControllerModel::HandleEcho(std::uint8_t source, std::uint8_t control,
                                                    std::uint16_t registerAddress) {
  const auto stored = subpages_.find(registerAddress);
  if (stored == subpages_.end()) {
    ++counters_.Ignored;
    Note("echo request for register " + std::to_string(registerAddress) + ", never written");
    return std::nullopt;
  }
  const int slot = (registerAddress - kPageAreaFirst) / kSubpagesPerPage;
  const int subpage = (registerAddress - kPageAreaFirst) % kSubpagesPerPage;
  ++counters_.Echoes;
  std::vector<std::uint8_t> payload(stored->second.begin(), stored->second.end());
  // A frame carries at most 29 payload bytes.
  const int extra = std::clamp(style_.EchoExtraBytes, 0, 3);
  payload.insert(payload.end(), static_cast<std::size_t>(extra), std::uint8_t{0});
  TAnswer answer;
  answer.Bytes = AnswerFrame(source, control, registerAddress, payload);
  answer.Kind = TAnswerKind::Echo;
  // at() relies on an entry for the slot of any stored subpage; Handle adds to both tables
  // together and ResetPages clears both.
  answer.Page = slotOrder_.at(slot);
  answer.Subpage = subpage;
  // The image check hangs on this echo. Without DataForWrites the verdict therefore comes when the
  // subpage is read back, not when it is written, and another read runs the check again.
  if (subpage == kSubpagesPerPage - 1 && stored->second[kLastPageAt] == 1) {
    answer.EndsWrite = true;
    CheckImage(slot);
  }
  return answer;
}

void TControllerModel::ResetPages() {
  subpages_.clear();
  slotOrder_.clear();
}

void TControllerModel::CheckImage(int paritySlot) {
  // Image pages fill the slots from 0 up to the parity page, so its slot number is also their
  // count.
  const int pages = paritySlot;
  verdict_ = TImageVerdict{false, pages, {}};
  image_.clear();

  std::vector<std::vector<std::uint8_t>> slots;  // page bytes of slots 0..pages
  auto firstFault = [&]() -> std::optional<std::string> {
    if (pages == 0) return "the parity page stands in slot 0, no image page before it";
    // Completeness comes first, because the at() lookups further down would throw for a missing
    // subpage.
    for (int slot = 0; slot <= pages; ++slot) {
      for (int subpage = 0; subpage < kSubpagesPerPage; ++subpage) {
        if (subpages_.count(RegisterOf(slot, subpage)) == 0) {
          return "slot " + std::to_string(slot) + " subpage " + std::to_string(subpage) +
                 " missing";
        }
      }
    }
    for (int slot = 0; slot <= pages; ++slot) {
      std::vector<std::uint8_t> page;
      for (int subpage = 0; subpage < kSubpagesPerPage; ++subpage) {
        const TSubpage& bytes = subpages_.at(RegisterOf(slot, subpage));
        // The last subpage ends with four bytes that are not page content: page index, last-page
        // byte and a two-byte checksum.
        const std::size_t take = subpage == kSubpagesPerPage - 1 ? kLastSubpageBytes : kSubpageSize;
        page.insert(page.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      }
      slots.push_back(std::move(page));
    }
    // Page 0 goes to the last image slot, page p to slot p - 1, parity last.
    image_ = slots[static_cast<std::size_t>(pages - 1)];
    for (int slot = 0; slot < pages - 1; ++slot) {
      image_.insert(image_.end(), slots[static_cast<std::size_t>(slot)].begin(),
                    slots[static_cast<std::size_t>(slot)].end());
    }
    for (int slot = 0; slot <= pages; ++slot) {
      const TSubpage& last = subpages_.at(RegisterOf(slot, kSubpagesPerPage - 1));
      // For 3 pages, slots 0 to 3 must carry 1, 2, 0 and 3. The index travels in one byte, hence
      // the comparison with the low eight bits.
      const int pageIndex = slot == pages ? pages : slot == pages - 1 ? 0 : slot + 1;
      const std::string where = "slot " + std::to_string(slot) + ": ";
      if (last[kPageIndexAt] != (pageIndex & 0xFF)) {
        return where + "page index " + std::to_string(last[kPageIndexAt]) + ", expected " +
               std::to_string(pageIndex & 0xFF);
      }
      const int lastPage = slot == pages ? 1 : 0;
      if (last[kLastPageAt] != lastPage) {
        return where + "last-page byte " + std::to_string(last[kLastPageAt]) + ", expected " +
               std::to_string(lastPage);
      }
      // The checksum covers the page bytes, the index and the last-page byte, but not its own two
      // bytes.
      std::vector<std::uint8_t> block = slots[static_cast<std::size_t>(slot)];
      block.push_back(last[kPageIndexAt]);
      block.push_back(last[kLastPageAt]);
      const std::uint16_t expected =
          Checksum16(block.data(), static_cast<std::uint16_t>(block.size()));
      const auto carried =
          static_cast<std::uint16_t>(last[kChecksumAt] | last[kChecksumAt + 1] << 8);
      if (carried != expected) {
        return where + "page checksum " + Hex(carried, 4) + ", expected " + Hex(expected, 4);
      }
    }
    for (std::size_t i = 0; i < kPageSize; ++i) {
      // A parity byte is the XOR of the bytes at the same place in the image pages: 0x0F, 0x33 and
      // 0x55 give 0x69.
      std::uint8_t parity = 0;
      for (int slot = 0; slot < pages; ++slot) parity ^= slots[static_cast<std::size_t>(slot)][i];
      if (slots[static_cast<std::size_t>(pages)][i] != parity) {
        return "parity page differs at byte " + std::to_string(i) + ": " +
               Hex(slots[static_cast<std::size_t>(pages)][i], 2) + ", expected " + Hex(parity, 2);
      }
    }
    // The registers are sorted, so the first key above the parity page's last register is enough
    // to show a write past it.
    const auto beyond = subpages_.upper_bound(RegisterOf(pages, kSubpagesPerPage - 1));
    if (beyond != subpages_.end()) {
      return "register " + std::to_string(beyond->first) + " written beyond the parity slot";
    }
    return std::nullopt;
  };

  if (const auto fault = firstFault()) {
    verdict_->Text = "image failed: " + *fault;
    return;
  }
  verdict_->Ok = true;
  verdict_->Text = "image OK: " + std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

std::vector<std::string> TControllerModel::TakeNotes() {
  // Hands the notes over and leaves the list empty, so a note is returned once.
  return std::exchange(notes_, {});
}

void TControllerModel::Note(std::string text) {
  notes_.push_back(std::move(text));
}
