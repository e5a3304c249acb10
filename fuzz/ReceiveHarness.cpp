/*
 * Feeds arbitrary bytes to a TWriteCore as received traffic and checks, from the events the core
 * gives back, that the write keeps its rules. Run cuts the input into deliveries; each goes
 * through Deliver, which hands it to the core and then drains the events in TakeEvents, where they
 * are held against the state gathered since Begin. Begin makes the core, so it has to come before
 * Deliver, Resend or End. Time is a plain counter that Resend moves on; no clock is read here.
 */
#include "fuzz/ReceiveHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <variant>

#include "funkce/Overloaded.h"
#include "platform/Cp1250.h"

namespace {

// Read, mode 3, a whole subpage: the control byte of an echo request and its echo.
constexpr std::uint8_t kEchoControl = 0x60 | geometry::kSubpageSize;
constexpr std::uint8_t kWriteControl = 0x80 | kEchoControl;
// An echo frame spans at most this much, and the buffer bound keeps no more.
constexpr std::size_t kRecentBytes =
    geometry::kReceiveBufferLimit + TReceiveHarness::kLargestDelivery;

}  // namespace

TReceiveHarness::TReceiveHarness(bool abortOnViolation) : abortOnViolation_(abortOnViolation) {}

// A fixed pattern, cut to eight bits: byte 40 of page 1 is 37 + 280 + 3 = 320, stored as 64.
// Neighbouring pages differ at each offset, so bytes of the wrong page do not pass for the right
// ones.
TPage TReceiveHarness::ImagePage(int k) {
  TPage page{};
  for (std::size_t i = 0; i < page.size(); ++i) {
    page[i] = static_cast<std::uint8_t>(k * 37 + static_cast<int>(i) * 7 + 3);
  }
  return page;
}

// Builds the layout Run takes apart: the number of cuts, the cuts, then the traffic. Cuts {3, 5}
// and ten bytes of traffic give 13 bytes starting 2, 3, 5.
std::vector<std::uint8_t> TReceiveHarness::EncodeInput(const std::vector<std::uint8_t>& cuts,
                                                       const std::vector<std::uint8_t>& traffic) {
  // Run reads the count from the low three bits of the first byte, so 8 would come back as 0.
  if (cuts.size() > 7) throw std::invalid_argument("at most seven cut bytes");
  // Reserved first: growing a one-byte vector trips GCC 12's -Warray-bounds at -O3.
  std::vector<std::uint8_t> input;
  input.reserve(1 + cuts.size() + traffic.size());
  input.push_back(static_cast<std::uint8_t>(cuts.size()));
  input.insert(input.end(), cuts.begin(), cuts.end());
  input.insert(input.end(), traffic.begin(), traffic.end());
  return input;
}

void TReceiveHarness::Violation(const std::string& what) {
  if (abortOnViolation_) {
    std::fprintf(stderr, "receive harness: %s\n", what.c_str());
    std::abort();
  }
  outcome_.Violations.push_back(what);
}

void TReceiveHarness::Begin() {
  core_ = std::make_unique<TWriteCore>();
  outcome_ = TReceiveOutcome{};
  sent_.clear();
  readBack_.clear();
  recent_.clear();
  now_ = 0;
  gauge_ = 0;
  gaugeMaximum_ = 0;
  running_ = false;
  ended_ = false;
  std::vector<TPage> image;
  for (int k = 0; k < kImagePages; ++k) image.push_back(ImagePage(k));
  // The state above is reset first, because the events of the start already change it: running_
  // becomes true through Started, not here.
  core_->Start(std::move(image), now_);
  TakeEvents();
  if (!core_->Running()) Violation("the write did not start");
}

void TReceiveHarness::Deliver(const std::uint8_t* data, std::size_t size) {
  // Recorded before the core sees the bytes, since a confirmation they cause is checked against
  // recent_ in the TakeEvents call below.
  recent_.insert(recent_.end(), data, data + size);
  if (recent_.size() > kRecentBytes) {
    recent_.erase(recent_.begin(),
                  recent_.begin() + static_cast<std::ptrdiff_t>(recent_.size() - kRecentBytes));
  }
  core_->ReceiveData(std::span<const std::uint8_t>(data, size), now_);
  ++outcome_.Deliveries;
  TakeEvents();
  if (core_->ReceiveBufferSize() > geometry::kReceiveBufferLimit) {
    Violation("receive buffer holds " + std::to_string(core_->ReceiveBufferSize()) + " bytes");
  }
  // running_ follows the Started and Stopped events alone, so the core's own answer is compared
  // with what it reported.
  if (core_->Running() != running_) Violation("run state differs from the events'");
  const int page = core_->PageIndex();
  const int subpage = core_->SubpageIndex();
  // The page index may stand one past the last written page; the subpage index has to stay below
  // its count.
  if (page < 0 || page > kWrittenPages || subpage < 0 || subpage >= geometry::kSubpagesPerPage) {
    Violation("page index " + std::to_string(page) + ", subpage index " + std::to_string(subpage));
  }
}

// Moves the time one millisecond past the resend interval before the tick. Run does not call this,
// so a caller that wants resends drives Begin, Deliver and End itself.
void TReceiveHarness::Resend() {
  now_ += TWriteCore::kResendIntervalMs + 1;
  core_->ResendTick(now_);
  TakeEvents();
}

bool TReceiveHarness::ReadBackSeen() const {
  // An empty pattern is found in any text, so without this test a confirmation with no write
  // before it would pass.
  if (readBack_.empty()) return false;
  return std::search(recent_.begin(), recent_.end(), readBack_.begin(), readBack_.end()) !=
         recent_.end();
}

void TReceiveHarness::TakeEvents() {
  namespace we = write_event;
  // A confirmation moves the gauge just before it is reported.
  bool gaugeJustMoved = false;
  while (auto event = core_->TakeEvent()) {
    std::visit(
        TOverloaded{
            [&](const we::Telegram& e) {
              sent_.insert(sent_.end(), e.Bytes.begin(), e.Bytes.end());
              // Lead byte, then the telegram: control byte at 6, register at 7 and 8,
              // the subpage's bytes from 9. What reads it back, an answer to its
              // write or to its echo request, carries the register and the same bytes.
              const bool write = e.Bytes.size() == 1 + 9 + geometry::kSubpageSize + 1 &&
                                 e.Bytes[6] == kWriteControl;
              const bool echoRequest =
                  e.Bytes.size() == 1 + 9 + geometry::kSubpageSize && e.Bytes[6] == kEchoControl;
              if (write || echoRequest) {
                // The latest write or echo request replaces the pattern: two register bytes, then
                // the subpage. ReadBackSeen looks for it as one unbroken run, which may span
                // several deliveries.
                readBack_.assign({e.Bytes[7], e.Bytes[8]});
                readBack_.insert(readBack_.end(), e.Bytes.begin() + 9,
                                 e.Bytes.begin() + 9 + geometry::kSubpageSize);
              }
            },
            [&](const we::Started& e) {
              gaugeMaximum_ = e.Maximum;
              running_ = true;
            },
            [&](const we::Progress& e) {
              if (ended_) Violation("gauge moved after the write ended");
              // Steps count on past the maximum when the write starts over or an
              // identification block is answered more than once; the gauge shows
              // no more than its maximum.
              if (e.Value != gauge_ + 1) {
                Violation("gauge went from " + std::to_string(gauge_) + " to " +
                          std::to_string(e.Value) + " of " + std::to_string(gaugeMaximum_));
              }
              gauge_ = e.Value;
            },
            [&](const we::Identification& e) {
              if (e.Panel != 1 && e.Panel != 2) {
                Violation("status text for panel " + std::to_string(e.Panel));
              }
              outcome_.StatusTexts.emplace_back(e.Panel, Cp1250ToUtf8(e.Bytes));
            },
            [&](const we::PageWriteStarted&) {
              // Counting restarts with this event, so a write that starts over has to confirm
              // every subpage again before Finished accepts it.
              outcome_.Confirmed = 0;
              readBack_.clear();
            },
            [&](const we::SubpageConfirmed& e) {
              if (ended_) Violation("subpage confirmed after the write ended");
              if (!gaugeJustMoved) Violation("subpage confirmed without the gauge moving");
              // After n confirmations the next has to be page n / kSubpagesPerPage, subpage n %
              // kSubpagesPerPage; this catches gaps, repeats and wrong order.
              if (e.Page * geometry::kSubpagesPerPage + e.Subpage != outcome_.Confirmed ||
                  e.PageCount != kWrittenPages) {
                Violation("confirmed " + std::to_string(e.Page) + "/" + std::to_string(e.Subpage) +
                          " after " + std::to_string(outcome_.Confirmed) + " subpages");
              }
              if (!ReadBackSeen()) {
                Violation("subpage " + std::to_string(e.Page) + "/" + std::to_string(e.Subpage) +
                          " confirmed without its bytes read back after its write went out");
              }
              // Used up, so the next confirmation needs a new write or echo request of its own.
              readBack_.clear();
              ++outcome_.Confirmed;
            },
            [&](const we::EchoMismatch& e) {
              if (ended_) Violation("echo mismatch after the write ended");
              // Only the subpage next in line for confirmation can mismatch.
              if (e.Page * geometry::kSubpagesPerPage + e.Subpage != outcome_.Confirmed) {
                Violation("mismatch reported for " + std::to_string(e.Page) + "/" +
                          std::to_string(e.Subpage) + " after " +
                          std::to_string(outcome_.Confirmed) + " subpages");
              }
              outcome_.Mismatches.emplace_back(e.Page, e.Subpage);
            },
            [&](const we::Stopped&) { running_ = false; },
            [&](const we::LogLine&) {},
            [&](const we::Finished& e) {
              if (ended_) Violation("the write ended twice");
              ended_ = true;
              // Stopped has to come before Finished, as it is what clears running_.
              if (running_) Violation("ended while still running");
              // The core rewrites without limit, as the window does, so any end
              // but completion would need a command the fuzzer never gives.
              if (e.End != TWriteEnd::Completed) Violation("the write ended other than completed");
              if (outcome_.Confirmed != kSubpages) {
                Violation("completed after " + std::to_string(outcome_.Confirmed) + " subpages");
              }
              // Only a gauge short of its maximum is wrong here, since restarts may carry it
              // beyond.
              if (gauge_ < gaugeMaximum_) {
                Violation("completed with the gauge at " + std::to_string(gauge_) + " of " +
                          std::to_string(gaugeMaximum_));
              }
              outcome_.Completed = true;
            },
        },
        *event);
    // Set after the visit, so a handler sees whether the event directly before it was Progress. It
    // starts false in each call.
    gaugeJustMoved = std::holds_alternative<we::Progress>(*event);
  }
}

TReceiveOutcome TReceiveHarness::End() {
  if (core_->Running() && (outcome_.Completed || ended_)) Violation("running after its end");
  TReceiveOutcome outcome = std::move(outcome_);
  // The core outlives End until the next Begin, and sent_ is left alone, so TakeSent still works
  // afterwards.
  outcome.Running = core_->Running();
  outcome_ = TReceiveOutcome{};
  return outcome;
}

// With input 2, 3, 5 and ten bytes of traffic, the cuts are used in turn and the deliveries are 3,
// 5 and 2 bytes long, the last one cut short by the end of the input.
TReceiveOutcome TReceiveHarness::Run(const std::uint8_t* data, std::size_t size) {
  Begin();
  std::size_t cutCount = 0;
  // Bounded by the bytes that follow: a first byte of 7 in a three-byte input gives two cuts and
  // no traffic.
  if (size > 0) cutCount = std::min<std::size_t>(data[0] & 7, size - 1);
  const std::uint8_t* cuts = data + 1;
  std::size_t at = size > 0 ? 1 + cutCount : 0;
  for (std::size_t k = 0; at < size; ++k) {
    std::size_t cut = cutCount == 0 ? 0 : cuts[k % cutCount];
    // A zero cut would deliver nothing and never advance, so it stands for the largest delivery,
    // as does having no cuts.
    if (cut == 0) cut = kLargestDelivery;
    const std::size_t n = std::min(cut, size - at);
    Deliver(data + at, n);
    at += n;
  }
  return End();
}

// Hands over the telegram bytes gathered since the last call or Begin and leaves the store empty,
// so no byte is returned twice.
std::vector<std::uint8_t> TReceiveHarness::TakeSent() {
  return std::exchange(sent_, {});
}
