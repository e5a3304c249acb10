#pragma once
// Cuts the received byte stream into frames whose header and data sums hold.
// Fed spans of bytes as they arrive, in any cuts; keeps what may still begin
// a frame and never more than the receive bound. No I/O, no clock.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

// Fields of a received frame that the write sequence dispatches on; reads
// bytes 2, 3, 5, 6 and 7 of the frame.
struct TReplyHeader {
  std::uint8_t Source;
  std::uint8_t PayloadCount;  // (length & 31) - 2, in 8 bits
  std::uint8_t LengthFlags;   // length >> 5
  std::uint16_t Register;
  std::uint8_t Mode;
  bool WriteFlag;
};
TReplyHeader DecodeHeader(const std::uint8_t* frame);

// What became of bytes that left the reader's buffer.
enum class TCut {
  Frame,         // a frame whose header and data sums hold
  BadDataSum,    // a frame whose header sum holds and data sum does not
  BadHeaderSum,  // a frame start whose five header bytes do not sum to 0
  Unframed,      // bytes that began no frame, or fell off past the bound
};

class TFrameReader {
 public:
  // Told of every byte that leaves the buffer, in order, for a bus trace.
  using TCutObserver = std::function<void(TCut cut, std::span<const std::uint8_t> bytes)>;
  void SetCutObserver(TCutObserver observer) { cutObserver_ = std::move(observer); }

  // Gets each sound frame from its start byte; at least 9 bytes are readable.
  // The frame has left the buffer by then, so the handler may feed the reader.
  using TFrameHandler = std::function<void(std::span<const std::uint8_t> frame)>;

  // Appends the bytes (dropping the oldest beyond the bound) and parses.
  void ReceiveData(std::span<const std::uint8_t> bytes, const TFrameHandler& handler);
  // One frame per round, each round from the buffer as it is then; a bad
  // header drops five bytes and parsing goes on within the same delivery.
  void ParseReceived(const TFrameHandler& handler);
  void Clear() { buffer_.clear(); }
  std::size_t Buffered() const { return buffer_.size(); }

 private:
  void ConsumeReceived(std::size_t n);
  void Tell(TCut cut, std::size_t from, std::size_t count) const;
  // Drops what can no longer begin a frame when no frame start was found.
  void TrimUnframed();

  std::vector<std::uint8_t> buffer_;
  // Each frame is copied here before it is handed on; bytes past a short frame
  // still hold what longer frames left, so nine bytes are always readable.
  std::array<std::uint8_t, 65> reply_{};
  TCutObserver cutObserver_;
};
