#pragma once
// The telegram link: owns the serial port, builds telegrams into its frame
// buffer, queues them, sends the queue head and judges frames as answers.
// Everything runs on the event-loop thread; nothing is locked.
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>

#include "platform/CommPortDriver.h"

enum class TDirection { Outgoing, Incoming };

class TKomunikace {
 public:
  static constexpr std::size_t kFrameBufferSize = 270;
  static constexpr std::size_t kPayloadSize = 256;  // indexed from 1
  static constexpr std::uint8_t kLeadByte = 0xFF;
  static constexpr std::uint8_t kStartByte = 0xA5;

  // The port component is created with the given Qt owner, which frees it;
  // without an owner the link frees it itself.
  explicit TKomunikace(QObject* owner);
  virtual ~TKomunikace();  // empties the queue and closes the port
  TKomunikace(const TKomunikace&) = delete;
  TKomunikace& operator=(const TKomunikace&) = delete;

  TCommPortDriver& Port() { return *port_; }

  // --- port ---------------------------------------------------------------
  // 1..25 select "\\.\COM<n>", any other number port 2; ignored while open.
  void SelectPort(std::uint8_t portNumber);
  // Sets the baud rate, then opens; true when the port is open afterwards.
  bool OpenPort(std::int32_t baudRate);
  void ClosePort();
  // Direction line; nothing while the port is closed.
  void SetDtr(bool on);
  void SetReceiveHandler(TCommPortDriver::TReceiveDataEvent handler);

  // --- reply filter state ------------------------------------------------
  // Stored unchanged; low above high admits no register.
  void SetAddressWindow(std::uint16_t low, std::uint16_t high);
  void SetStrictReplyCheck(bool strict) { strictReplyCheck_ = strict; }
  void SetSecuredDestinations(const std::bitset<256>& destinations) { secured_ = destinations; }

  // --- checks ---------------------------------------------------------------
  // The frame filter: true when the frame (at least 9 readable bytes) is
  // accepted. Refreshes the activity stamp for incoming frames under rules 2 and 4.
  bool AcceptReply(const std::uint8_t* frame, TDirection direction);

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
  // Sends the head behind the lead byte with DTR raised around the write; the
  // head stays queued (except for the fire-and-forget telegrams of 55..62).
  // DTR drops only once the bytes have left the line. With the port closed
  // nothing is written, but the last-sent frame is still updated.
  void SendNext();
  void DropHead();
  void DropIfLastSent(std::uint8_t source, std::uint8_t destination, std::uint8_t writeFlag,
                      std::uint8_t mode, std::uint8_t entry);
  void ClearQueue();
  // Staging bytes are numbered 1..255; index 0 names none: a write to it is
  // ignored and a read gives 0.
  void SetPayloadByte(std::uint8_t index, std::uint8_t value);
  std::uint8_t GetPayloadByte(std::uint8_t index) const;
  // Busy-waits until timeGetTime has moved on by more than the given milliseconds.
  static void WaitMs(std::uint32_t milliseconds);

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
  void WaitForLineTime(std::uint32_t started, std::uint32_t bytes);

  // The header with its sum; returns where the data part starts.
  std::size_t StartFrame(std::uint8_t destination, std::uint8_t source, std::uint8_t length);
  // The data sum behind the data part that ends before pos; sets the frame length.
  void FinishFrame(std::size_t pos);
  bool BuildFromTable(std::uint8_t source, std::uint8_t destination, std::uint8_t writeFlag,
                      std::uint8_t mode, std::uint8_t entry);

  TCommPortDriver* port_;
  bool ownsPort_;
  std::deque<std::uint8_t> queue_;  // per telegram: a length item, then its bytes
  std::array<std::uint8_t, kFrameBufferSize> frame_{};
  std::array<std::uint8_t, kFrameBufferSize> lastSent_{};
  std::array<std::uint8_t, kPayloadSize> payload_{};
  std::uint16_t windowLow_ = 0;
  std::uint16_t windowHigh_ = 0;
  bool strictReplyCheck_ = false;
  std::bitset<256> secured_;
  // The original kept these two program-wide; one link exists, so they live here.
  std::uint8_t frameLength_ = 0;
  std::uint32_t activityStamp_ = 0;
};
