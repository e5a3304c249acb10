// Cuts the received byte stream into checked frames and hands the
// controller's answers to the write sequence.
#include <algorithm>

#include "link/Checksums.h"
#include "link/Komunikace.h"
#include "main/WriteEngine.h"

namespace {

constexpr std::size_t kHeaderSize = 5;
// Fewer bytes are never examined, even when they hold a whole short frame.
constexpr std::size_t kMinimumExamined = 8;

bool IsFrameDestination(std::uint8_t byte) {
  return (byte >= 55 && byte <= 63) || byte == 191;
}

// True when the last of the bytes is the bus checksum of those before it.
bool SumMatches(const std::uint8_t* bytes, std::size_t count) {
  return Checksum8(bytes, static_cast<std::uint8_t>(count - 1)) == bytes[count - 1];
}

}  // namespace

TReplyHeader DecodeHeader(const std::uint8_t* frame) {
  TReplyHeader header{};
  header.Source = frame[2];
  header.PayloadCount = static_cast<std::uint8_t>((frame[3] & 31) - 2);
  header.LengthFlags = static_cast<std::uint8_t>(frame[3] >> 5);
  header.Register = static_cast<std::uint16_t>(frame[6] + 256 * frame[7]);
  header.Mode = static_cast<std::uint8_t>((frame[5] >> 5) & 3);
  header.WriteFlag = (frame[5] & 0x80) != 0;
  return header;
}

void TWriteEngine::ReceiveData(const std::uint8_t* data, std::uint32_t size) {
  if (!link_) return;
  if (size > 0) receiveBuffer_.insert(receiveBuffer_.end(), data, data + size);
  if (receiveBuffer_.size() > kReceiveBufferLimit) {
    ConsumeReceived(receiveBuffer_.size() - kReceiveBufferLimit);
  }
  ParseReceived();
}

void TWriteEngine::ConsumeReceived(std::size_t n) {
  receiveBuffer_.erase(receiveBuffer_.begin(),
                       receiveBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
}

void TWriteEngine::ParseReceived() {
  // One frame per round. A frame leaves the buffer before it is dispatched and
  // every round starts from the buffer as it is then, so a dispatch that runs
  // a modal box (and so a nested ParseReceived) leaves nothing stale here.
  while (link_) {
    const std::size_t length = receiveBuffer_.size();
    if (length < kMinimumExamined) return;

    std::size_t start = 0;
    bool found = false;
    for (std::size_t i = 0; i + 2 < length && !found; ++i) {
      found =
          receiveBuffer_[i] == TKomunikace::kStartByte && IsFrameDestination(receiveBuffer_[i + 1]);
      start = i;
    }
    if (!found) {
      TrimUnframed();
      return;
    }
    // A start so near the end that its header is incomplete: wait for more.
    if (length - start < kHeaderSize) return;

    const std::uint8_t* frame = receiveBuffer_.data() + start;
    if (!SumMatches(frame, kHeaderSize)) {
      // A true start inside these five bytes is lost with them. Parsing goes
      // on at once: answers already behind a false start must not wait for
      // the next delivery.
      ConsumeReceived(start + kHeaderSize);
      continue;
    }
    const std::size_t dataLength = static_cast<std::size_t>(frame[3] & 31) + 2;
    if (length - start - kHeaderSize < dataLength) return;
    const bool dataSound = SumMatches(frame + kHeaderSize, dataLength);
    const std::size_t frameLength = kHeaderSize + dataLength;
    std::copy(frame, frame + frameLength, replyBuffer_.begin());
    ConsumeReceived(start + frameLength);

    if (dataSound && link_->AcceptReply(replyBuffer_.data(), TDirection::Incoming) &&
        (replyBuffer_[2] & 127) == 8) {
      DispatchReply(replyBuffer_.data());
    }
  }
}

void TWriteEngine::TrimUnframed() {
  // Keep only what may still begin a frame, so that noise without frame
  // starts never piles up.
  const std::size_t length = receiveBuffer_.size();
  std::size_t keep = 0;
  if (receiveBuffer_[length - 2] == TKomunikace::kStartByte &&
      IsFrameDestination(receiveBuffer_[length - 1])) {
    keep = 2;
  } else if (receiveBuffer_[length - 1] == TKomunikace::kStartByte) {
    keep = 1;
  }
  ConsumeReceived(length - keep);
}
