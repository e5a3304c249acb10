#pragma once
// The receive path as the fuzzer meets it: a write core in the middle of
// writing a one-page image, fed controller traffic in cuts, with the
// invariants of the write checked after every delivery. No port, no event
// loop: what the core sends is collected, what arrives is handed straight
// in. The fuzzer, the replay test of its corpus and the seed recorder share it.
//
// An input is one byte n (its low three bits), then n cut bytes, then the
// traffic. Deliveries take their sizes from the cut bytes in turn, 0 meaning
// 2048, the most the port hands over at a time; without cut bytes every
// delivery is 2048 bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/WriteCore.h"

struct TReceiveOutcome {
  // Broken invariants, one line each; empty when the write behaved.
  std::vector<std::string> Violations;
  std::vector<std::pair<int, std::string>> StatusTexts;  // panel, UTF-8 text
  std::vector<std::pair<int, int>> Mismatches;           // page, subpage
  // Subpages confirmed in order since page writing last started; a wake-up
  // answer in its midst starts identification and the pages over.
  int Confirmed = 0;
  bool Completed = false;
  bool Running = false;  // the core still waits for answers
  std::size_t Deliveries = 0;
};

class TReceiveHarness {
 public:
  static constexpr int kImagePages = 1;
  static constexpr int kWrittenPages = kImagePages + 1;  // with the parity page
  static constexpr int kSubpages = geometry::kSubpagesPerPage * kWrittenPages;
  static constexpr std::size_t kLargestDelivery = 2048;

  // With abortOnViolation a broken invariant is printed and aborts at once,
  // which is what the fuzzer needs to see where it broke.
  explicit TReceiveHarness(bool abortOnViolation);

  // One whole input: a fresh core, its write started, the traffic in cuts.
  TReceiveOutcome Run(const std::uint8_t* data, std::size_t size);

  // The steps of Run, for the recorder: Begin starts a fresh core's write,
  // Deliver hands over one delivery, End checks what is left and reports.
  void Begin();
  void Deliver(const std::uint8_t* data, std::size_t size);
  TReceiveOutcome End();
  // Bytes the core sent since the last call.
  std::vector<std::uint8_t> TakeSent();
  // The resend timer's tick, with the clock moved past the resend interval.
  void Resend();
  const TWriteCore& Core() const { return *core_; }

  // The image page k as the harness writes it.
  static TPage ImagePage(int k);
  // An input for Run: at most seven cut bytes, then the traffic.
  static std::vector<std::uint8_t> EncodeInput(const std::vector<std::uint8_t>& cuts,
                                               const std::vector<std::uint8_t>& traffic);

 private:
  // Takes the core's events and checks each against the write.
  void TakeEvents();
  void Violation(const std::string& what);
  // Whether the traffic seen lately holds the subpage last written: its
  // register and its 26 bytes, as an answer reading it back carries them.
  bool ReadBackSeen() const;

  bool abortOnViolation_;
  std::unique_ptr<TWriteCore> core_;
  TReceiveOutcome outcome_;
  std::vector<std::uint8_t> sent_;
  // The register bytes and the 26 bytes of the subpage last written.
  std::vector<std::uint8_t> readBack_;
  std::vector<std::uint8_t> recent_;  // the latest received bytes
  std::uint32_t now_ = 0;
  int gauge_ = 0;
  int gaugeMaximum_ = 0;
  bool running_ = false;
  bool ended_ = false;
};
