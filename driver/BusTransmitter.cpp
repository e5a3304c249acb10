#include "driver/BusTransmitter.h"

#include <chrono>

#include "driver/BusObserver.h"
#include "platform/CommPortDriver.h"

namespace {

TTransmitStep::TTime Now() {
  return std::chrono::steady_clock::now();
}

}  // namespace

TBusTransmitter::TBusTransmitter(TCommPortDriver& port) : port_(port) {
  timer_.OnTimeout = [this] { Run(sequence_.Tick(Now())); };
}

TBusTransmitter::~TBusTransmitter() {
  if (!onLine_ || PortChanged()) return;
  // DTR left up would hold the bus for every other node.
  if (port_.DTR()) port_.SetDTR(false);
  port_.HoldReceive(false);
}

void TBusTransmitter::Transmit(std::span<const std::uint8_t> bytes) {
  if (!port_.Connected()) return;
  waiting_.push_back({{bytes.begin(), bytes.end()}, port_.OpenGeneration()});
  if (!onLine_) StartNext();
}

void TBusTransmitter::DiscardWaiting() {
  waiting_.clear();
  if (!onLine_ || !sequence_.BeforeFirstByte() || PortChanged()) return;
  sequence_.Withdraw();
  if (port_.DTR()) {
    port_.SetDTR(false);
    if (observer_ != nullptr) observer_->DtrDropped();
  }
  Finish();
}

void TBusTransmitter::StartNext() {
  while (!waiting_.empty()) {
    TWaiting next = std::move(waiting_.front());
    waiting_.pop_front();
    if (!port_.Connected() || next.Generation != port_.OpenGeneration()) continue;
    onLine_ = true;
    generation_ = next.Generation;
    Run(sequence_.Start(std::move(next.Bytes), port_.BaudRateValue(), port_.HasModemLines()));
    return;
  }
}

void TBusTransmitter::Run(TTransmitStep step) {
  for (;;) {
    // A closed port has dropped DTR itself; a reopened one must not get the
    // rest of a telegram meant for the one before.
    if (PortChanged()) {
      Finish();
      return;
    }
    switch (step.Action) {
      case TTransmitAction::Wait: {
        const TTransmitStep::TTime now = Now();
        if (now >= step.Deadline) {
          step = sequence_.Tick(now);
          break;
        }
        timer_.StartAt(step.Deadline);
        return;
      }
      case TTransmitAction::RaiseDtr:
        // Answers wait in the driver until DTR is down again, as they did
        // while a send blocked: reading them sooner would change nothing on
        // the wire but cost the loop a wake-up a telegram.
        port_.HoldReceive(true);
        port_.SetDTR(true);
        step = sequence_.DtrRaised(Now());
        if (observer_ != nullptr) {
          observer_->DtrRaised();
          // The guard's deadline is set: the observer's work falls within it.
          observer_->Idle();
        }
        break;
      case TTransmitAction::Write: {
        const std::vector<std::uint8_t>& bytes = sequence_.Bytes();
        const std::uint32_t written =
            port_.SendData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        step = sequence_.Written(written, Now());
        if (observer_ != nullptr) {
          observer_->TelegramWritten(std::span<const std::uint8_t>(bytes.data(), written));
        }
        break;
      }
      case TTransmitAction::CheckDrained: {
        const std::uint32_t left = port_.OutputPending();
        step = sequence_.QueueLeft(left, Now());
        break;
      }
      case TTransmitAction::DropDtr:
        port_.SetDTR(false);
        step = sequence_.DtrDropped();
        if (observer_ != nullptr) observer_->DtrDropped();
        break;
      case TTransmitAction::Done:
        Finish();
        return;
    }
  }
}

bool TBusTransmitter::PortChanged() const {
  return !port_.Connected() || port_.OpenGeneration() != generation_;
}

void TBusTransmitter::Finish() {
  timer_.Stop();
  onLine_ = false;
  StartNext();
  if (!onLine_) port_.HoldReceive(false);
}
