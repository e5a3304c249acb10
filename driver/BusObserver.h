#pragma once
// What the driver tells an observer of the bus (the command line's trace and
// diagnosis). Each call comes after the step it reports has been timed, so an
// observer costs no time on the wire; an observer that does real work keeps
// it for Idle(), which comes while the line waits. Event-loop thread only.
#include <cstdint>
#include <span>
#include <string>

class IBusObserver {
 public:
  virtual ~IBusObserver() = default;

  virtual void DtrRaised() = 0;
  // The bytes of one telegram as handed to the port, lead byte first.
  virtual void TelegramWritten(std::span<const std::uint8_t> bytes) = 0;
  virtual void DtrDropped() = 0;
  // Bytes from the port, before the write core sees them.
  virtual void BytesReceived(std::span<const std::uint8_t> bytes) = 0;
  // A telegram goes out again, and why.
  virtual void Resent(const std::string& reason) = 0;
  // Nothing is due on the line until the next deadline or byte.
  virtual void Idle() = 0;
};
