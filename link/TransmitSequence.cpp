#include "link/TransmitSequence.h"

#include <algorithm>
#include <utility>

TTransmitSequence::TDuration TTransmitSequence::LineTime(std::size_t bytes, std::uint32_t baud) {
  if (baud == 0) return TDuration::zero();
  constexpr std::uint64_t kBitsPerByteTimesUs = 10 * 1'000'000;
  return TDuration(
      static_cast<TDuration::rep>((std::uint64_t{bytes} * kBitsPerByteTimesUs + baud - 1) / baud));
}

TTransmitStep TTransmitSequence::Start(std::vector<std::uint8_t> bytes, std::uint32_t baud,
                                       bool lineTimeFloor) {
  bytes_ = std::move(bytes);
  baud_ = baud;
  lineTimeFloor_ = lineTimeFloor;
  phase_ = TPhase::RaisingDtr;
  return Current();
}

TTransmitStep TTransmitSequence::DtrRaised(TTime now) {
  if (phase_ != TPhase::RaisingDtr) return Current();
  deadline_ = now + kGuard;
  phase_ = TPhase::Lead;
  return Current();
}

TTransmitStep TTransmitSequence::Tick(TTime now) {
  switch (phase_) {
    case TPhase::Lead:
      return WaitOrGo(now, TPhase::Writing);
    case TPhase::BeforeDrainCheck:
      return WaitOrGo(now, TPhase::CheckingDrain);
    case TPhase::Tail:
      return WaitOrGo(now, TPhase::DroppingDtr);
    default:
      return Current();
  }
}

TTransmitStep TTransmitSequence::Written(std::size_t count, TTime now) {
  if (phase_ != TPhase::Writing) return Current();
  if (count == 0) {
    // Nothing reached the driver, so there is nothing to drain or to wait out.
    deadline_ = now + kGuard;
    phase_ = TPhase::Tail;
    return Current();
  }
  // The line time counts from the moment the driver had the bytes, never
  // from before write(): a pause inside write() would eat into it.
  lineEnd_ = now + LineTime(count, baud_);
  deadline_ = lineTimeFloor_ ? lineEnd_ : now;
  phase_ = TPhase::BeforeDrainCheck;
  return WaitOrGo(now, TPhase::CheckingDrain);
}

TTransmitStep TTransmitSequence::QueueLeft(std::size_t bytes, TTime now) {
  if (phase_ != TPhase::CheckingDrain) return Current();
  if (bytes > 0) {
    // Look again about when the rest should be out; once even the whole
    // write's line time is over, soon: what is still reported then is the
    // system's bookkeeping (a write not yet marked complete), not bytes on the
    // line, and a full line time more would hold DTR into the answer.
    const TDuration most =
        std::max<TDuration>(kGuard, std::chrono::duration_cast<TDuration>(lineEnd_ - now));
    deadline_ =
        now + std::clamp<TDuration>(LineTime(bytes, baud_), std::chrono::milliseconds(1), most);
    phase_ = TPhase::BeforeDrainCheck;
    return Current();
  }
  // Drain is asked only once the line time is over, so the guard after the
  // drain also lies after the line time.
  deadline_ = now + kGuard;
  phase_ = TPhase::Tail;
  return Current();
}

TTransmitStep TTransmitSequence::DtrDropped() {
  if (phase_ != TPhase::DroppingDtr) return Current();
  phase_ = TPhase::Idle;
  return Current();
}

TTransmitStep TTransmitSequence::WaitOrGo(TTime now, TPhase next) {
  if (now >= deadline_) phase_ = next;
  return Current();
}

TTransmitStep TTransmitSequence::Current() const {
  switch (phase_) {
    case TPhase::RaisingDtr:
      return {TTransmitAction::RaiseDtr};
    case TPhase::Lead:
    case TPhase::BeforeDrainCheck:
    case TPhase::Tail:
      return {TTransmitAction::Wait, deadline_};
    case TPhase::Writing:
      return {TTransmitAction::Write};
    case TPhase::CheckingDrain:
      return {TTransmitAction::CheckDrained};
    case TPhase::DroppingDtr:
      return {TTransmitAction::DropDtr};
    case TPhase::Idle:
      break;
  }
  return {TTransmitAction::Done};
}
