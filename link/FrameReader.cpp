#include "link/FrameReader.h"

#include <algorithm>

#include "link/BusAddresses.h"
#include "link/Checksums.h"
#include "link/WriteGeometry.h"

namespace {

constexpr std::size_t kHeaderSize = 5;
// Fewer bytes are never examined, even when they hold a whole short frame.
constexpr std::size_t kMinimumExamined = 8;

bool IsFrameDestination(std::uint8_t byte) {
  return bus::IsStation(byte) || byte == bus::kOwnAddress || byte == bus::kOwnAddressFlagged;
}

// True when the last of the bytes is the bus checksum of those before it.
bool SumMatches(const std::uint8_t* bytes, std::size_t count) {
  return Checksum8(bytes, static_cast<std::uint8_t>(count - 1)) == bytes[count - 1];
}

}  // namespace

TReplyHeader DecodeHeader(const std::uint8_t* frame) {
  TReplyHeader header{};
  header.Destination = frame[1];
  header.Source = frame[2];
  header.PayloadCount = static_cast<std::uint8_t>((frame[3] & 31) - 2);
  header.LengthFlags = static_cast<std::uint8_t>(frame[3] >> 5);
  header.Register = static_cast<std::uint16_t>(frame[6] + 256 * frame[7]);
  header.Mode = static_cast<std::uint8_t>((frame[5] >> 5) & 3);
  header.WriteFlag = (frame[5] & 0x80) != 0;
  header.Count = static_cast<std::uint8_t>(frame[5] & 31);
  return header;
}

std::optional<TFrame> DecodeFrame(std::span<const std::uint8_t> bytes) {
  // The register is read even where a short length field ends the frame
  // before it.
  constexpr std::size_t kThroughRegister = 8;
  if (bytes.size() < kThroughRegister) return std::nullopt;
  const std::size_t length = bytes[3] & 31U;
  const std::size_t dataLength = length + 2;
  if (bytes.size() < kHeaderSize + dataLength) return std::nullopt;
  TFrame frame;
  frame.Header = DecodeHeader(bytes.data());
  frame.Data = bytes.subspan(kThroughRegister, length >= 2 ? length - 2 : 0);
  frame.Bytes = bytes.first(kHeaderSize + dataLength);
  frame.HeaderSumHolds = SumMatches(bytes.data(), kHeaderSize);
  frame.DataSumHolds = SumMatches(bytes.data() + kHeaderSize, dataLength);
  return frame;
}

void TFrameReader::ReceiveData(std::span<const std::uint8_t> bytes, const TFrameHandler& handler) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (buffer_.size() > geometry::kReceiveBufferLimit) {
    Tell(TCut::Unframed, 0, buffer_.size() - geometry::kReceiveBufferLimit);
    ConsumeReceived(buffer_.size() - geometry::kReceiveBufferLimit);
  }
  ParseReceived(handler);
}

void TFrameReader::ConsumeReceived(std::size_t n) {
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
}

void TFrameReader::Tell(TCut cut, std::size_t from, std::size_t count) const {
  if (!cutObserver_ || count == 0) return;
  cutObserver_(cut, std::span<const std::uint8_t>(buffer_).subspan(from, count), nullptr);
}

void TFrameReader::ParseReceived(const TFrameHandler& handler) {
  for (;;) {
    const std::size_t length = buffer_.size();
    if (length < kMinimumExamined) return;

    std::size_t start = 0;
    bool found = false;
    for (std::size_t i = 0; i + 2 < length && !found; ++i) {
      found = buffer_[i] == kFrameStartByte && IsFrameDestination(buffer_[i + 1]);
      start = i;
    }
    if (!found) {
      TrimUnframed();
      return;
    }
    // A start so near the end that its header is incomplete: wait for more.
    if (length - start < kHeaderSize) return;

    const std::uint8_t* frame = buffer_.data() + start;
    if (!SumMatches(frame, kHeaderSize)) {
      // A true start inside these five bytes is lost with them. Parsing goes
      // on at once: answers already behind a false start must not wait for
      // the next delivery.
      Tell(TCut::Unframed, 0, start);
      Tell(TCut::BadHeaderSum, start, kHeaderSize);
      ConsumeReceived(start + kHeaderSize);
      continue;
    }
    const std::size_t dataLength = static_cast<std::size_t>(frame[3] & 31) + 2;
    if (length - start - kHeaderSize < dataLength) return;
    const std::size_t frameLength = kHeaderSize + dataLength;
    std::copy(frame, frame + frameLength, reply_.begin());
    const std::optional<TFrame> decoded = DecodeFrame(reply_);
    Tell(TCut::Unframed, 0, start);
    if (cutObserver_ && decoded) {
      cutObserver_(decoded->DataSumHolds ? TCut::Frame : TCut::BadDataSum, decoded->Bytes,
                   &*decoded);
    }
    ConsumeReceived(start + frameLength);
    if (decoded && decoded->DataSumHolds) handler(*decoded);
  }
}

void TFrameReader::TrimUnframed() {
  // Keep only what may still begin a frame, so that noise without frame
  // starts never piles up.
  const std::size_t length = buffer_.size();
  std::size_t keep = 0;
  if (buffer_[length - 2] == kFrameStartByte && IsFrameDestination(buffer_[length - 1])) {
    keep = 2;
  } else if (buffer_[length - 1] == kFrameStartByte) {
    keep = 1;
  }
  Tell(TCut::Unframed, 0, length - keep);
  ConsumeReceived(length - keep);
}
