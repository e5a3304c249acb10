// Records the fuzzer's seeds: the engine of the harness writes its one-page
// image into the simulator's controller model, and every byte the model
// answers (through the simulator's fault injection, where a seed asks for it)
// goes into the seed, behind the cut bytes the seed is replayed with.
// Usage: dz_record_traffic OUTPUT-FOLDER
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/ReceiveHarness.h"
#include "sim/ControllerModel.h"
#include "sim/Faults.h"

namespace {

struct TSeed {
  const char* Name;
  std::vector<std::uint8_t> Cuts;
  TFaultSettings Faults;
  std::uint64_t FaultSeed = 1;
};

// Identification as the controller's registers hold it, in Windows-1250.
const TControllerIdentity kIdentity{"DORU-0042",
                                    "18. b\xF8"
                                    "ezna 2024"};

// The write against the model, answer by answer; resends by the timer when an
// answer was lost on the way.
std::vector<std::uint8_t> Record(TReceiveHarness& harness, const TSeed& seed) {
  TControllerModel model(kIdentity);
  TFaults faults(seed.Faults, seed.FaultSeed);
  std::vector<std::uint8_t> traffic;
  harness.Begin();
  for (int idle = 0; idle < 5;) {
    const std::vector<std::uint8_t> sent = harness.TakeSent();
    const std::vector<TAnswer> answers = model.Feed(sent);
    if (answers.empty()) {
      if (!harness.Core().Running()) break;
      ++idle;
      harness.Resend();
      continue;
    }
    idle = 0;
    for (const TAnswer& answer : answers) {
      for (const TChunk& chunk : faults.Plan(answer).Chunks) {
        traffic.insert(traffic.end(), chunk.Bytes.begin(), chunk.Bytes.end());
        harness.Deliver(chunk.Bytes.data(), chunk.Bytes.size());
      }
    }
  }
  const TReceiveOutcome outcome = harness.End();
  if (!outcome.Completed) std::fprintf(stderr, "%s: the write did not complete\n", seed.Name);
  return TReceiveHarness::EncodeInput(seed.Cuts, traffic);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dz_record_traffic OUTPUT-FOLDER\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";

  TFaultSettings mismatch;
  mismatch.Mismatch = TMismatchAt{0, 4};
  TFaultSettings noise;
  noise.Noise = 0.5;
  const std::vector<TSeed> seeds{
      {"write_1page_whole", {}, {}},
      {"write_1page_bytewise", {1}, {}},
      {"write_1page_cuts_5_13_40", {5, 13, 40}, {}},
      {"write_1page_echo_mismatch_0_4", {}, mismatch},
      {"write_1page_noise_bytewise", {1}, noise, 7},
  };

  TReceiveHarness harness(true);
  int failed = 0;
  for (const TSeed& seed : seeds) {
    const std::vector<std::uint8_t> input = Record(harness, seed);
    // The seed must replay to the same end in its own cuts.
    const TReceiveOutcome replay = harness.Run(input.data(), input.size());
    std::printf("%s: %zu bytes, %zu deliveries, %d subpages, %zu mismatches, %s\n", seed.Name,
                input.size(), replay.Deliveries, replay.Confirmed, replay.Mismatches.size(),
                replay.Completed ? "completed" : "NOT completed");
    if (!replay.Completed) ++failed;
    std::ofstream out(folder + seed.Name + ".bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write\n", seed.Name);
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
