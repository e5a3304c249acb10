#pragma once
// The telegram link: builds telegrams into its frame buffer, queues them,
// hands out the queue head to send, cuts received bytes into frames and judges
// them as answers. No I/O and no clock: whoever owns the port writes what
// SendNext hands out, and the time of a received frame comes in with it.
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <utility>

#include "link/FrameReader.h"

enum class TDirection { Outgoing, Incoming };

class TKomunikace {
 public:
  static constexpr std::size_t kFrameBufferSize = 270;
  static constexpr std::size_t kPayloadSize = 256;  // indexed from 1
  static constexpr std::uint8_t kLeadByte = 0xFF;
  static constexpr std::uint8_t kStartByte = kFrameStartByte;

  TKomunikace() = default;
  TKomunikace(const TKomunikace&) = delete;
  TKomunikace& operator=(const TKomunikace&) = delete;

  // --- reply filter state ------------------------------------------------
  // Stored unchanged; low above high admits no register.
  void SetAddressWindow(std::uint16_t low, std::uint16_t high);
  std::pair<std::uint16_t, std::uint16_t> AddressWindow() const {
    return {windowLow_, windowHigh_};
  }
  void SetStrictReplyCheck(bool strict) { strictReplyCheck_ = strict; }
  void SetSecuredDestinations(const std::bitset<256>& destinations) { secured_ = destinations; }

  // --- checks ---------------------------------------------------------------
  // The frame filter: true when the frame (at least 9 readable bytes) is
  // accepted. Sets the activity stamp to `now` for incoming frames under rules 2 and 4.
  bool AcceptReply(const std::uint8_t* frame, TDirection direction, std::uint32_t now);

  // --- receiving ------------------------------------------------------------
  using TAnswerHandler = std::function<void(const TFrame& frame)>;
  // Cuts the bytes into frames (in any cuts) and hands on each frame the
  // filter accepts as an incoming answer at `now`.
  void ReceiveData(std::span<const std::uint8_t> bytes, std::uint32_t now,
                   const TAnswerHandler& onAnswer);
  std::size_t ReceiveBuffered() const { return reader_.Buffered(); }
  void ClearReceived() { reader_.Clear(); }

  // --- builders -------------------------------------------------------------
  // Builds into the frame buffer from position 0 and sets the frame length.
  void BuildTelegram(std::uint8_t source, std::uint8_t destination, std::uint8_t writeFlag,
                     std::uint8_t mode, std::uint16_t registerAddress, std::uint8_t count,
                     std::uint8_t trailerValue, std::uint8_t subAddress);
  void QueueTelegram(std::uint8_t source, std::uint8_t destination, std::uint8_t writeFlag,
                     std::uint8_t mode, std::uint16_t registerAddress, std::uint8_t count,
                     std::uint8_t trailerValue);
  // Builds nothing for a destination without a table or an entry past its end;
  // the frame buffer and the frame length then keep what they held.
  void BuildTableTelegram(std::uint8_t source, std::uint8_t destination, std::uint8_t writeFlag,
                          std::uint8_t mode, std::uint8_t entry);
  // Queues nothing where BuildTableTelegram builds nothing.
  void QueueTableTelegram(std::uint8_t source, std::uint8_t destination, std::uint8_t writeFlag,
                          std::uint8_t mode, std::uint8_t entry);

  // --- queue and sending ---------------------------------------------------
  void Enqueue();
  // The head behind the lead byte, for the caller to put on the line now, or
  // nothing when the queue is empty or the filter holds the head back. The
  // head stays queued (except for the fire-and-forget telegrams of 55..62) and
  // becomes the last-sent frame. The bytes are valid until the next call.
  std::span<const std::uint8_t> SendNext();
  void DropHead();
  void DropIfLastSent(std::uint8_t source, std::uint8_t destination, std::uint8_t writeFlag,
                      std::uint8_t mode, std::uint8_t entry);
  void ClearQueue();
  // Staging bytes are numbered 1..255; index 0 names none: a write to it is
  // ignored and a read gives 0.
  void SetPayloadByte(std::uint8_t index, std::uint8_t value);
  std::uint8_t GetPayloadByte(std::uint8_t index) const;

  // --- observation --------------------------------------------------------
  std::uint8_t FrameLength() const { return frameLength_; }
  const std::array<std::uint8_t, kFrameBufferSize>& FrameBuffer() const { return frame_; }
  const std::array<std::uint8_t, kFrameBufferSize>& LastSent() const { return lastSent_; }
  std::size_t QueuedItems() const { return queue_.size(); }
  // Time of the start of a write or of the last received frame the filter examined.
  std::uint32_t ActivityStamp() const { return activityStamp_; }
  void SetActivityStamp(std::uint32_t stamp) { activityStamp_ = stamp; }

 private:
  bool LastSentMatches(const std::uint8_t* frame) const;

  // The header with its sum; returns where the data part starts.
  std::size_t StartFrame(std::uint8_t destination, std::uint8_t source, std::uint8_t length);
  // The data sum behind the data part that ends before pos; sets the frame length.
  void FinishFrame(std::size_t pos);
  bool BuildFromTable(std::uint8_t source, std::uint8_t destination, std::uint8_t writeFlag,
                      std::uint8_t mode, std::uint8_t entry);

  TFrameReader reader_;
  std::deque<std::uint8_t> queue_;  // per telegram: a length item, then its bytes
  std::array<std::uint8_t, kFrameBufferSize> frame_{};
  std::array<std::uint8_t, kFrameBufferSize> lastSent_{};
  std::array<std::uint8_t, kPayloadSize> payload_{};
  std::uint16_t windowLow_ = 0;
  std::uint16_t windowHigh_ = 0;
  bool strictReplyCheck_ = false;
  std::bitset<256> secured_;
  // One link exists; the frame length and the activity stamp are its own.
  std::uint8_t frameLength_ = 0;
  std::uint32_t activityStamp_ = 0;
};
