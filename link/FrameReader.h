#pragma once
// Cuts the received byte stream into frames whose header and data sums hold.
// Fed spans of bytes as they arrive, in any cuts; keeps what may still begin
// a frame and never more than the receive bound. No I/O, no clock.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

inline constexpr std::uint8_t kFrameStartByte = 0xA5;

// The fields of a frame: bytes 1, 2, 3, 5, 6 and 7. Frames to node 2 carry a
// sub-address first; their fields are read from the same places all the same.
struct TReplyHeader {
  std::uint8_t Source;
  std::uint8_t PayloadCount;  // (length & 31) - 2, in 8 bits
  std::uint8_t LengthFlags;   // length >> 5
  std::uint16_t Register;
  std::uint8_t Mode;
  bool WriteFlag;
  std::uint8_t Destination;
  std::uint8_t Count;  // the payload count the control byte announces
};
TReplyHeader DecodeHeader(const std::uint8_t* frame);

// One frame, decoded once: its fields, what it carries and whether its sums
// hold. The reader makes one for each frame it cuts; DecodeFrame makes one
// from any frame's bytes (a telegram sent, a trace).
struct TFrame {
  TReplyHeader Header{};
  // What the length field carries behind the register: the payload, then any
  // trailer. Empty where the field is below 2.
  std::span<const std::uint8_t> Data;
  // The frame from its start byte through its data sum.
  std::span<const std::uint8_t> Bytes;
  bool HeaderSumHolds = false;
  bool DataSumHolds = false;

  // The first Count bytes of Data, fewer where the frame is shorter.
  std::span<const std::uint8_t> Payload() const {
    return Data.first(Header.Count < Data.size() ? Header.Count : Data.size());
  }
  // What follows the payload: a secured telegram's marker, value and CRC.
  std::span<const std::uint8_t> Trailer() const { return Data.subspan(Payload().size()); }
};

// Decodes the frame that starts at the first byte, its start byte (a telegram
// handed out to send has its lead byte before it). The bytes may run on past
// the frame; nothing when they end before the frame or its register does.
std::optional<TFrame> DecodeFrame(std::span<const std::uint8_t> bytes);

// What became of bytes that left the reader's buffer.
enum class TCut {
  Frame,         // a frame whose header and data sums hold
  BadDataSum,    // a frame whose header sum holds and data sum does not
  BadHeaderSum,  // a frame start whose five header bytes do not sum to 0
  Unframed,      // bytes that began no frame, or fell off past the bound
};

class TFrameReader {
 public:
  // Told of every byte that leaves the buffer, in order, for a bus trace;
  // with the frame decoded where the bytes are a frame (Frame, BadDataSum).
  using TCutObserver =
      std::function<void(TCut cut, std::span<const std::uint8_t> bytes, const TFrame* frame)>;
  void SetCutObserver(TCutObserver observer) { cutObserver_ = std::move(observer); }

  // Gets each frame whose sums hold. Its bytes stay readable to at least 9
  // (for the reply filter) until the reader is fed again; the frame has left
  // the buffer by then, so the handler may feed the reader.
  using TFrameHandler = std::function<void(const TFrame& frame)>;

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
