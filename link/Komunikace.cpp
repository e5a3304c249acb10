/*
 * Builds telegrams, queues them, hands them out for sending and filters the frames that come back.
 * The builders copy payload_ into frame_, so the payload of a write must be set first; Enqueue
 * then appends the frame to queue_ behind a length byte. SendNext usually leaves the head queued,
 * so calling it again resends until the head is dropped. Received frames pass AcceptReply, which
 * in strict mode compares them with lastSent_. Building and sending both overwrite frame_.
 */
#include "link/Komunikace.h"

#include <algorithm>

#include "link/BusAddresses.h"
#include "link/Checksums.h"
#include "link/RegisterTables.h"

namespace {

constexpr std::uint8_t kMarkerPlain = 0xC2;
constexpr std::uint8_t kMarkerWithValue = 0xC3;

// BuildFromTable sends destinations 100 to 114 to node 2, with sub-addresses 0 to 14.
bool IsSubAddressed(std::uint8_t destination) {
  return destination >= 100 && destination <= 114;
}

}  // namespace

void TKomunikace::SetAddressWindow(std::uint16_t low, std::uint16_t high) {
  windowLow_ = low;
  windowHigh_ = high;
}

// --- reply filter -----------------------------------------------------------

bool TKomunikace::AcceptReply(const std::uint8_t* frame, TDirection direction, std::uint32_t now) {
  // frame points at the start byte, so index 1 is the destination, 2 the source, 5 the control
  // byte, 6 and 7 the register.
  const bool incoming = direction == TDirection::Incoming;
  if (frame[1] == 16 || frame[1] == 17 || frame[2] == 16 || frame[2] == 17) return true;
  // Outgoing station frames all pass. Incoming ones must be addressed to 0 or to stations 56 to
  // 62, so a station's answer to 63 is dropped.
  if (bus::IsStation(frame[1]) || bus::IsStation(frame[2])) {
    if (!incoming) return true;
    activityStamp_ = now;
    // Station 55 listens to nobody.
    return frame[1] == 0 || (bus::IsStation(frame[1]) && frame[1] != bus::kFirstStation);
  }
  // Control byte 0x12 is a read in mode 0 announcing 18 bytes, here with register 0x0100. Both
  // cases skip the window and leave the stamp alone.
  if ((frame[3] >> 5) == 4 || (frame[5] == 0x12 && frame[6] == 0x00 && frame[7] == 0x01)) {
    return true;
  }
  // Read from the same positions for node 2, where they hold other fields.
  const unsigned address = frame[6] + 256U * frame[7];
  const bool inWindow = windowLow_ <= address && address <= windowHigh_;
  if (!incoming) return inWindow;
  // The stamp moves even when the window or the strict check then refuses the frame.
  activityStamp_ = now;
  return inWindow && (!strictReplyCheck_ || LastSentMatches(frame));
}

bool TKomunikace::LastSentMatches(const std::uint8_t* frame) const {
  // Stepping over the lead byte gives sent and frame the same indexes. An answer must carry the
  // two addresses swapped.
  const std::uint8_t* sent = lastSent_.data() + 1;
  if (frame[1] != sent[2] || frame[2] != sent[1]) return false;
  if (sent[1] == 2) {
    // For node 2 the sub-address sits at 5, which moves the control byte to 6 and the register to
    // 7 and 8. The next test accepts its answers without comparing the register.
    if (frame[5] != sent[5]) return false;
    if ((frame[6] == 0x40 || frame[6] == 0x50) && frame[3] == 0x1D) return true;
    return ((frame[6] ^ sent[6]) & 0x7F) == 0 && frame[7] == sent[7] && frame[8] == sent[8];
  }
  // The answer may differ in the write flag only.
  return ((frame[5] ^ sent[5]) & 0x7F) == 0 && frame[6] == sent[6] && frame[7] == sent[7];
}

// --- receiving ----------------------------------------------------------------

void TKomunikace::ReceiveData(std::span<const std::uint8_t> bytes, std::uint32_t now,
                              const TAnswerHandler& onAnswer) {
  reader_.ReceiveData(bytes, [&](const TFrame& frame) {
    if (AcceptReply(frame.Bytes.data(), TDirection::Incoming, now)) onAnswer(frame);
  });
}

// --- builders ---------------------------------------------------------------

std::size_t TKomunikace::StartFrame(std::uint8_t destination, std::uint8_t source,
                                    std::uint8_t length) {
  frame_[0] = kStartByte;
  frame_[1] = destination;
  frame_[2] = source;
  frame_[3] = length;
  frame_[4] = Checksum8(frame_.data(), 4);
  return 5;
}

void TKomunikace::FinishFrame(std::size_t pos) {
  // The sum covers index 5 up to pos; frameLength_ counts from the start byte through this sum.
  frame_[pos] = Checksum8(frame_.data() + 5, static_cast<std::uint8_t>(pos - 5));
  frameLength_ = static_cast<std::uint8_t>(pos + 1);
}

void TKomunikace::BuildTelegram(std::uint8_t source, std::uint8_t destination,
                                std::uint8_t writeFlag, std::uint8_t mode,
                                std::uint16_t registerAddress, std::uint8_t count,
                                std::uint8_t trailerValue, std::uint8_t subAddress) {
  const bool subAddressed = IsSubAddressed(destination);
  const bool toController = destination == bus::kControllerAddress;
  std::uint8_t marker = 0;
  // Only writes to nodes set in secured_ get a trailer. The value travels only beside a single
  // payload byte and when it is not 0; otherwise the plain marker applies.
  if (writeFlag == 1 && secured_.test(destination)) {
    marker = count == 1 && trailerValue != 0 ? kMarkerWithValue : kMarkerPlain;
  }

  // The field leaves out the control byte and the data sum: four payload bytes give 6, or 8 with
  // the C2 marker and CRC. Above 31 it would spill into the length flags.
  unsigned length = count + 2U;
  if (marker == kMarkerPlain) length += 2;
  if (marker == kMarkerWithValue) length += 3;
  // The controller gets only the CRC, yet the C3 form keeps the longer length
  // byte; its wake-up writes arrive that way.
  if (marker != 0 && toController) length -= 1;
  if (subAddressed) length += 1;

  std::size_t pos = StartFrame(destination, source, static_cast<std::uint8_t>(length));
  if (subAddressed) frame_[pos++] = subAddress;
  frame_[pos++] = static_cast<std::uint8_t>((writeFlag * 128U) | (mode * 32U) | (count & 31U));
  frame_[pos++] = static_cast<std::uint8_t>(registerAddress & 0xFF);
  frame_[pos++] = static_cast<std::uint8_t>(registerAddress >> 8);
  std::copy_n(payload_.begin(), count, frame_.begin() + static_cast<std::ptrdiff_t>(pos));
  pos += count;
  if (marker != 0) {
    if (!toController) {
      frame_[pos++] = marker;
      if (marker == kMarkerWithValue) frame_[pos++] = trailerValue;
    }
    // The CRC runs from index 5 through the last byte written, so for the controller it covers no
    // marker or value.
    frame_[pos] = Crc8(frame_.data() + 5, static_cast<std::uint8_t>(pos - 5), 0);
    ++pos;
  }
  FinishFrame(pos);
}

void TKomunikace::QueueTelegram(std::uint8_t source, std::uint8_t destination,
                                std::uint8_t writeFlag, std::uint8_t mode,
                                std::uint16_t registerAddress, std::uint8_t count,
                                std::uint8_t trailerValue) {
  BuildTelegram(source, destination, writeFlag, mode, registerAddress, count, trailerValue, 0);
  Enqueue();
}

bool TKomunikace::BuildFromTable(std::uint8_t source, std::uint8_t destination,
                                 std::uint8_t writeFlag, std::uint8_t mode, std::uint8_t entry) {
  const auto table = RegisterTableFor(destination);
  // Failing before StartFrame leaves frame_ and frameLength_ as they were.
  if (entry >= table.size()) return false;
  const TRegisterEntry& e = table[entry];
  const bool subAddressed = IsSubAddressed(destination);
  // A read carries no payload yet announces the entry's length in its control byte: for 16 bytes
  // the length field is 2 on a read, 18 on a write.
  const unsigned payload = writeFlag != 0 ? e.Length : 0U;

  std::size_t pos = StartFrame(subAddressed ? 2 : destination, source,
                               static_cast<std::uint8_t>(payload + 2U + (subAddressed ? 1U : 0U)));
  if (subAddressed) frame_[pos++] = static_cast<std::uint8_t>(destination - 100);
  frame_[pos++] = static_cast<std::uint8_t>(writeFlag * 128U + mode * 32U + e.Length);
  frame_[pos++] = static_cast<std::uint8_t>(e.Register & 0xFF);
  frame_[pos++] = static_cast<std::uint8_t>(e.Register >> 8);
  std::copy_n(payload_.begin(), payload, frame_.begin() + static_cast<std::ptrdiff_t>(pos));
  pos += payload;
  FinishFrame(pos);
  return true;
}

void TKomunikace::BuildTableTelegram(std::uint8_t source, std::uint8_t destination,
                                     std::uint8_t writeFlag, std::uint8_t mode,
                                     std::uint8_t entry) {
  BuildFromTable(source, destination, writeFlag, mode, entry);
}

void TKomunikace::QueueTableTelegram(std::uint8_t source, std::uint8_t destination,
                                     std::uint8_t writeFlag, std::uint8_t mode,
                                     std::uint8_t entry) {
  // Queueing the stale frame buffer would send a telegram nobody asked for.
  if (BuildFromTable(source, destination, writeFlag, mode, entry)) Enqueue();
}

// --- queue and sending --------------------------------------------------------

void TKomunikace::Enqueue() {
  queue_.push_back(frameLength_);
  queue_.insert(queue_.end(), frame_.begin(), frame_.begin() + frameLength_);
}

// The span is empty when nothing is queued, the head is incomplete or the outgoing filter refuses
// it; a refused head stays queued.
std::span<const std::uint8_t> TKomunikace::SendNext() {
  if (queue_.empty()) return {};
  const std::uint8_t length = queue_.front();
  if (queue_.size() < length + 1U) return {};
  std::copy_n(queue_.begin() + 1, length, frame_.begin() + 1);
  // The filter's stamp is for incoming frames only; an outgoing one leaves it.
  if (!AcceptReply(frame_.data() + 1, TDirection::Outgoing, activityStamp_)) return {};
  frame_[0] = kLeadByte;
  // The returned span views this copy, so dropping the head below does not disturb it; the next
  // telegram sent overwrites it.
  lastSent_ = frame_;
  // Station telegrams in mode 3 expect no answer.
  if (bus::IsStation(frame_[3]) && (frame_[6] & 0x60) == 0x60) DropHead();
  return {lastSent_.data(), length + 1U};
}

void TKomunikace::DropHead() {
  if (queue_.empty()) return;
  const std::uint8_t length = queue_.front();
  queue_.pop_front();
  const std::size_t n = std::min<std::size_t>(length, queue_.size());
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
}

void TKomunikace::DropIfLastSent(std::uint8_t source, std::uint8_t destination,
                                 std::uint8_t writeFlag, std::uint8_t mode, std::uint8_t entry) {
  // The rebuild uses the current payload_, so a write matches only while its bytes are as they
  // were when sent. What gets dropped is the head, which must still be that telegram.
  BuildTableTelegram(source, destination, writeFlag, mode, entry);
  if (std::equal(frame_.begin(), frame_.begin() + frameLength_, lastSent_.begin() + 1)) {
    DropHead();
  }
}

void TKomunikace::ClearQueue() {
  queue_.clear();
}

void TKomunikace::SetPayloadByte(std::uint8_t index, std::uint8_t value) {
  // Indexes count from 1: index 1 is payload_[0], the byte right behind the register. Index 0 is
  // ignored here and reads as 0.
  if (index == 0) return;
  payload_[index - 1U] = value;
}

std::uint8_t TKomunikace::GetPayloadByte(std::uint8_t index) const {
  return index == 0 ? 0 : payload_[index - 1U];
}
