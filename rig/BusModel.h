#pragma once
// A half-duplex two-wire bus at 4800 baud whose transmitter DTR switches, as
// the rig's bus between QEMU's serial back end and the simulator. QEMU hands
// the writer's bytes over at once and keeps no time on the line, so the model
// does: a byte passes only when DTR was up for the whole of its line time, as a
// transceiver switched off under it loses it, and an answer byte is lost when
// DTR was up while it was on the line. No clock and no I/O: the caller feeds
// the DTR edges from the trace and the bytes with their times, and says how
// far the trace is known to be complete.
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "rig/UartTrace.h"

namespace uarttrace {

struct TBusDelivery {
  std::vector<std::uint8_t> ToController;  // the writer's bytes that passed
  std::vector<std::uint8_t> ToWriter;      // the answer bytes that passed
  std::size_t LostFromWriter = 0;
  std::size_t LostFromController = 0;
};

class TBusModel {
 public:
  // A DTR edge at `us`; edges come in time order.
  void Dtr(std::int64_t us, bool on);
  // Bytes the writer's UART had at `us`: they go on the line one after the
  // other, behind any still going out.
  void FromWriter(std::int64_t us, std::span<const std::uint8_t> bytes);
  // Answer bytes that were complete on the line at `us`.
  void FromController(std::int64_t us, std::span<const std::uint8_t> bytes);
  // Decides every byte whose line time ended by `knownUs`, up to which all
  // DTR edges are in.
  TBusDelivery Settle(std::int64_t knownUs);
  // When the next byte waiting for its verdict leaves the line.
  std::optional<std::int64_t> NextDueUs() const;
  // DTR edges that came after bytes of their time had been decided: the trace
  // lagged more than the caller allowed, and those verdicts may be wrong.
  std::size_t LateEdges() const { return lateEdges_; }

 private:
  struct TByte {
    std::int64_t StartUs;
    std::int64_t EndUs;
    std::uint8_t Value;
  };
  // DTR up at `fromUs` and not dropped before `toUs`.
  bool DtrUpThroughout(std::int64_t fromUs, std::int64_t toUs) const;
  // DTR down at `fromUs` and not raised until `toUs`, included.
  bool DtrDownThroughout(std::int64_t fromUs, std::int64_t toUs) const;
  bool DtrAt(std::int64_t us) const;

  std::vector<std::pair<std::int64_t, bool>> edges_;
  bool dtrBeforeEdges_ = false;
  std::int64_t burstStartUs_ = 0;  // the writer's bytes go out back to back from here
  std::size_t burstBytes_ = 0;
  std::deque<TByte> fromWriter_;
  std::deque<TByte> fromController_;
  std::int64_t settledUs_ = std::numeric_limits<std::int64_t>::min();
  std::size_t lateEdges_ = 0;
};

}  // namespace uarttrace
