#pragma once
// Seeded fault injection on the answers of the model: the same seed and the
// same answers give the same faults, so a failing run can be repeated.
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "sim/ControllerModel.h"

// The echo whose answer gets one payload byte changed, once per run: the page
// in the order of first writes (the writer's page index) and its subpage.
struct TMismatchAt {
  int Page = 0;
  int Subpage = 0;
};

struct TFaultSettings {
  double Drop = 0;     // probability that an answer is not sent
  double Corrupt = 0;  // probability that one byte of an answer is flipped
  double Noise = 0;    // probability of a burst of random bytes before an answer
  bool Split = false;  // answers leave in small chunks with short pauses
  bool Silent = false;
  std::optional<TMismatchAt> Mismatch;
  bool MismatchEvery = false;  // every echo of that subpage, not only the first
  // Every Nth echo is replaced by a wake-up answer (length flags 4), which
  // makes a writer start over with identification; 0 never.
  int WakeUpEvery = 0;
  // The line cases a technician meets, each one way the writer's diagnosis
  // must tell apart: every answer's bits inverted (A and B swapped); answers
  // at twice the speed, as 4800 baud reads them (a wrong speed); another
  // station's telegrams in place of the controller's answers; and the
  // controller stops answering for good at the first echo of this page.
  bool Inverted = false;
  bool WrongSpeed = false;
  bool Chatter = false;
  std::optional<int> StopAtPage = std::nullopt;
};

// Bytes sent at 9600 baud as a 4800-baud 8N1 receiver takes them: it samples
// every other bit, and a stop bit it finds low is a framing error.
std::vector<std::uint8_t> AsReadAtHalfSpeed(const std::vector<std::uint8_t>& bytes);

// The telegram another station (address 20) sends to a display (address 60).
std::vector<std::uint8_t> ChatterTelegram();

struct TChunk {
  std::vector<std::uint8_t> Bytes;
  std::chrono::milliseconds PauseBefore{0};
};

// What actually goes on the line for one answer, noise first.
struct TDelivery {
  std::vector<TChunk> Chunks;
  bool Dropped = false;
  bool Corrupted = false;
  bool Mismatched = false;
  bool WakeUpInstead = false;
  bool Chatter = false;  // another station's telegram in place of the answer
  std::size_t NoiseBytes = 0;
  // The writer receives the answer as the model made it.
  bool Intact() const {
    return !Dropped && !Corrupted && !Mismatched && !WakeUpInstead && !Chatter;
  }
};

struct TFaultCounters {
  int Dropped = 0;
  int Corrupted = 0;
  int Mismatched = 0;
  int NoiseBursts = 0;
  int WakeUps = 0;
};

class TFaults {
 public:
  TFaults(TFaultSettings settings, std::uint64_t seed);

  TDelivery Plan(const TAnswer& answer);
  const TFaultCounters& Counters() const { return counters_; }

 private:
  bool Chance(double probability);
  std::size_t Below(std::size_t bound);  // 0..bound-1

  TFaultSettings settings_;
  std::mt19937_64 random_;
  bool mismatchDone_ = false;
  bool stopped_ = false;
  int echoes_ = 0;
  TFaultCounters counters_;
};
