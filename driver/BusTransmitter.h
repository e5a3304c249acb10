#pragma once
// Puts telegrams on the bus through the serial port: runs the transmit
// sequence on the event loop, with a deadline timer where the guard and
// line-time waits fall, so the loop stays free while DTR is up. One telegram
// is on the line at a time; those handed over meanwhile wait their turn.
// Runs on the event-loop thread only.
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "link/TransmitSequence.h"
#include "platform/DeadlineTimer.h"

class IBusObserver;
class TCommPortDriver;

class TBusTransmitter {
 public:
  // The port must outlive the transmitter.
  explicit TBusTransmitter(TCommPortDriver& port);
  // A telegram cut short leaves DTR down.
  ~TBusTransmitter();
  TBusTransmitter(const TBusTransmitter&) = delete;
  TBusTransmitter& operator=(const TBusTransmitter&) = delete;

  // Takes a copy of `bytes` (lead byte included) and puts it on the line at
  // once, or after the telegrams before it. A closed port takes nothing, and
  // a port closed or reopened before its turn never gets it.
  void Transmit(std::span<const std::uint8_t> bytes);
  // Drops the telegrams waiting their turn, and one whose DTR is up but whose
  // first byte has not gone out (DTR drops again). A telegram whose bytes
  // have started finishes, as cutting it short would leave a broken frame on
  // the bus.
  void DiscardWaiting();
  // A telegram is on the line or waiting for it.
  bool Busy() const { return onLine_ || !waiting_.empty(); }
  // Told of every DTR edge and telegram; none when null.
  void SetObserver(IBusObserver* observer) { observer_ = observer; }

 private:
  struct TWaiting {
    std::vector<std::uint8_t> Bytes;
    std::uint64_t Generation;  // of the port opening it was meant for
  };

  // Starts the first waiting telegram whose port opening is still the current one.
  void StartNext();
  // Does the steps that are due and sets the timer for the next wait.
  void Run(TTransmitStep step);
  // The port closed (and perhaps opened again) since the telegram began.
  bool PortChanged() const;
  void Finish();

  TCommPortDriver& port_;
  TTransmitSequence sequence_;
  TDeadlineTimer timer_;
  std::deque<TWaiting> waiting_;
  std::uint64_t generation_ = 0;
  bool onLine_ = false;
  IBusObserver* observer_ = nullptr;
};
