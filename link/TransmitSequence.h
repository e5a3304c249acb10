#pragma once
// The wire timing of one telegram on a bus whose transmitter DTR switches,
// with no I/O and no clock of its own. The caller does what a step asks,
// reports it with the time it read afterwards, and gets the next step: an
// action to do at once, or a wait until a deadline.
//
// Times are points on the caller's monotonic clock, to the microsecond, so a
// guard is as long as it says and no longer: an answer may follow the line's
// release within a few milliseconds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class TTransmitAction {
  Wait,          // do nothing until the step's deadline, then Tick()
  RaiseDtr,      // then DtrRaised()
  Write,         // write Bytes() to the port, then Written()
  CheckDrained,  // ask the port what it still holds for output, then QueueLeft()
  DropDtr,       // then DtrDropped()
  Done,          // DTR is down again: the next telegram may start
};

struct TTransmitStep {
  using TTime = std::chrono::steady_clock::time_point;
  TTransmitAction Action = TTransmitAction::Done;
  TTime Deadline{};  // for Wait: when to Tick() again
};

class TTransmitSequence {
 public:
  using TTime = TTransmitStep::TTime;
  using TDuration = std::chrono::microseconds;

  // Between DTR going up and the first byte, and between the last byte
  // leaving the line and DTR going down.
  static constexpr TDuration kGuard = std::chrono::milliseconds(2);

  // The time `bytes` take on the line: ten bits a byte (start, eight data,
  // stop) at `baud`, rounded up to the microsecond; zero at 0 baud.
  static TDuration LineTime(std::size_t bytes, std::uint32_t baud);

  // Begins a telegram: `bytes` as they go on the wire (lead byte included).
  // With lineTimeFloor (a port with modem lines) DTR also stays up for the
  // line time of the bytes written, counted from the moment write() returned,
  // since some adapters report drained while their last bytes are still on
  // the line.
  TTransmitStep Start(std::vector<std::uint8_t> bytes, std::uint32_t baud, bool lineTimeFloor);
  TTransmitStep DtrRaised(TTime now);
  // The time has come (or not yet: a wait that is not over is asked for again).
  TTransmitStep Tick(TTime now);
  // `count` bytes were handed to the driver; `now` is read after write() returned.
  TTransmitStep Written(std::size_t count, TTime now);
  // The port still holds `bytes` for output; 0 means drained, as of `now`.
  TTransmitStep QueueLeft(std::size_t bytes, TTime now);
  TTransmitStep DtrDropped();

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // True before the first Start and once a telegram is done.
  bool Idle() const { return phase_ == TPhase::Idle; }
  // No byte has been handed to the port yet: until then the telegram is not
  // on the line, and a stop may withdraw it (then DTR must be dropped).
  bool BeforeFirstByte() const {
    return phase_ == TPhase::RaisingDtr || phase_ == TPhase::Lead || phase_ == TPhase::Writing;
  }
  // Gives the telegram up; only sound before its first byte.
  void Withdraw() { phase_ = TPhase::Idle; }

 private:
  enum class TPhase {
    Idle,
    RaisingDtr,
    Lead,
    Writing,
    BeforeDrainCheck,
    CheckingDrain,
    Tail,
    DroppingDtr
  };

  // The step that the current phase is waiting for.
  TTransmitStep Current() const;
  // Moves on to `next` once `now` has reached the deadline.
  TTransmitStep WaitOrGo(TTime now, TPhase next);

  TPhase phase_ = TPhase::Idle;
  std::vector<std::uint8_t> bytes_;
  std::uint32_t baud_ = 0;
  bool lineTimeFloor_ = false;
  TTime deadline_{};  // of the wait in Lead, BeforeDrainCheck and Tail
  TTime lineEnd_{};   // when the bytes written are off the line at the latest
};
