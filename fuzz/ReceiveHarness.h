#pragma once
// The receive parser as the fuzzer meets it: a write engine in the middle of
// writing a one-page image over a pseudo-terminal, fed controller traffic in
// cuts, with the invariants of the write checked after every delivery. The
// fuzzer, the replay test of its corpus and the seed recorder share it.
//
// An input is one byte n (its low three bits), then n cut bytes, then the
// traffic. Deliveries take their sizes from the cut bytes in turn, 0 meaning
// 2048, the most the port hands over at a time; without cut bytes every
// delivery is 2048 bytes.
//
// Needs a QCoreApplication (the engine's resend timer is a QTimer); the loop
// never runs, so nothing arrives but what the harness delivers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TWriteEngine;

struct TReceiveOutcome {
  // Broken invariants, one line each; empty when the write behaved.
  std::vector<std::string> Violations;
  std::vector<std::pair<int, std::string>> StatusTexts;  // panel, UTF-8 text
  std::vector<std::pair<int, int>> Mismatches;           // page, subpage
  std::vector<std::string> Messages;                     // plain message boxes
  int Confirmed = 0;                                     // subpages, in order
  bool Completed = false;
  bool Running = false;  // the engine still waits for answers
  std::size_t Deliveries = 0;
};

class TReceiveHarness {
 public:
  static constexpr int kImagePages = 1;
  static constexpr int kWrittenPages = kImagePages + 1;  // with the parity page
  static constexpr int kSubpages = 10 * kWrittenPages;
  static constexpr std::size_t kLargestDelivery = 2048;
  static constexpr std::size_t kReceiveBufferLimit = 4096;

  // Makes a temporary program folder holding the image, and the pseudo-
  // terminal; throws std::runtime_error when either cannot be had. With
  // abortOnViolation a broken invariant is printed and aborts at once, which
  // is what the fuzzer needs to see where it broke.
  explicit TReceiveHarness(bool abortOnViolation);
  ~TReceiveHarness();
  TReceiveHarness(const TReceiveHarness&) = delete;
  TReceiveHarness& operator=(const TReceiveHarness&) = delete;

  // One whole input: a fresh engine, its write started, the traffic in cuts.
  TReceiveOutcome Run(const std::uint8_t* data, std::size_t size);

  // The steps of Run, for the recorder: Begin starts a fresh engine's write,
  // Deliver hands over one delivery, End checks what is left and reports.
  void Begin();
  void Deliver(const std::uint8_t* data, std::size_t size);
  TReceiveOutcome End();
  // Bytes the engine wrote to the line since the last call.
  std::vector<std::uint8_t> TakeSent();
  TWriteEngine& Engine();

  // The image page k as the harness writes it.
  static std::vector<std::uint8_t> ImagePage(int k);
  // An input for Run: at most seven cut bytes, then the traffic.
  static std::vector<std::uint8_t> EncodeInput(const std::vector<std::uint8_t>& cuts,
                                               const std::vector<std::uint8_t>& traffic);

 private:
  class TCheckingView;

  void Drain();
  void Violation(const std::string& what);
  void CheckAfterDelivery();

  bool abortOnViolation_;
  std::string folder_;
  int master_ = -1;
  int slaveKeeper_ = -1;
  std::string slavePath_;
  std::unique_ptr<TCheckingView> view_;
  std::unique_ptr<TWriteEngine> engine_;
  std::vector<std::uint8_t> sent_;
  bool sendPending_ = false;
  std::size_t deliveries_ = 0;
};
