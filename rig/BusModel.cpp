/*
 * Decides which bytes get across a bus whose direction DTR switches. Dtr, FromWriter and
 * FromController only queue edges and timed bytes; Settle then passes or drops the bytes that
 * ended by the given time and trims the edge history. Edges up to a time must be fed before that
 * time is settled, as a verdict is not revised. Each queue is decided from its front, so its bytes
 * must come in time order.
 */
#include "rig/BusModel.h"

#include <algorithm>

namespace uarttrace {

namespace {
// Edges older than this before the decided time are folded into one state.
constexpr std::int64_t kEdgeHistoryUs = 1'000'000;
}  // namespace

void TBusModel::Dtr(std::int64_t us, bool on) {
  if (us < settledUs_) ++lateEdges_;
  edges_.emplace_back(us, on);
}

void TBusModel::FromWriter(std::int64_t us, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    // The line is free: a new run of bytes starts now. Counted from the run's
    // start, so rounding does not add up over a long telegram.
    if (burstBytes_ == 0 || us >= burstStartUs_ + LineTimeUs(burstBytes_)) {
      burstStartUs_ = us;
      burstBytes_ = 0;
    }
    // Three bytes at 1000 on a free line start at 1000, 1000 + LineTimeUs(1) and 1000 +
    // LineTimeUs(2).
    const std::int64_t start = burstStartUs_ + LineTimeUs(burstBytes_);
    ++burstBytes_;
    fromWriter_.push_back({start, burstStartUs_ + LineTimeUs(burstBytes_), byte});
  }
}

void TBusModel::FromController(std::int64_t us, std::span<const std::uint8_t> bytes) {
  // The given time is a byte's end, so its start is counted back; bytes of one call share the same
  // window.
  for (const std::uint8_t byte : bytes) fromController_.push_back({us - LineTimeUs(1), us, byte});
}

TBusDelivery TBusModel::Settle(std::int64_t knownUs) {
  TBusDelivery out;
  settledUs_ = std::max(settledUs_, knownUs);
  while (!fromWriter_.empty() && fromWriter_.front().EndUs <= knownUs) {
    const TByte& b = fromWriter_.front();
    if (DtrUpThroughout(b.StartUs, b.EndUs)) {
      out.ToController.push_back(b.Value);
    } else {
      ++out.LostFromWriter;
    }
    fromWriter_.pop_front();
  }
  while (!fromController_.empty() && fromController_.front().EndUs <= knownUs) {
    const TByte& b = fromController_.front();
    if (DtrDownThroughout(b.StartUs, b.EndUs)) {
      out.ToWriter.push_back(b.Value);
    } else {
      ++out.LostFromController;
    }
    fromController_.pop_front();
  }
  // Bytes still waiting may have started before the decided time.
  std::int64_t keepFrom = knownUs - kEdgeHistoryUs;
  if (!fromWriter_.empty()) keepFrom = std::min(keepFrom, fromWriter_.front().StartUs);
  if (!fromController_.empty()) keepFrom = std::min(keepFrom, fromController_.front().StartUs);
  const auto firstKept = std::find_if(edges_.begin(), edges_.end(),
                                      [keepFrom](const auto& e) { return e.first >= keepFrom; });
  // The last edge dropped leaves its state behind: with on at 10, off at 20, on at 30 and keepFrom
  // 25, the first two go and DtrAt starts from off.
  if (firstKept != edges_.begin()) {
    dtrBeforeEdges_ = std::prev(firstKept)->second;
    edges_.erase(edges_.begin(), firstKept);
  }
  return out;
}

std::optional<std::int64_t> TBusModel::NextDueUs() const {
  std::optional<std::int64_t> due;
  if (!fromWriter_.empty()) due = fromWriter_.front().EndUs;
  if (!fromController_.empty()) {
    due = std::min(due.value_or(fromController_.front().EndUs), fromController_.front().EndUs);
  }
  return due;
}

bool TBusModel::DtrAt(std::int64_t us) const {
  bool on = dtrBeforeEdges_;
  for (const auto& [at, state] : edges_) {
    if (at > us) break;
    on = state;
  }
  return on;
}

bool TBusModel::DtrUpThroughout(std::int64_t fromUs, std::int64_t toUs) const {
  if (!DtrAt(fromUs)) return false;
  // A drop exactly at toUs comes after the byte and does no harm; one at fromUs was already seen
  // by DtrAt.
  return std::none_of(edges_.begin(), edges_.end(), [&](const auto& e) {
    return e.first > fromUs && e.first < toUs && !e.second;
  });
}

bool TBusModel::DtrDownThroughout(std::int64_t fromUs, std::int64_t toUs) const {
  if (DtrAt(fromUs)) return false;
  // Here the end counts: for a byte from 100 to 200, a rise at 200 loses it, one at 201 does not.
  return std::none_of(edges_.begin(), edges_.end(), [&](const auto& e) {
    return e.first > fromUs && e.first <= toUs && e.second;
  });
}

}  // namespace uarttrace
