// Replays the fuzzer's corpus through the fuzzer's own harness: every file
// keeps the invariants, and the recorded writes end as they did when recorded,
// in their own cuts and in others.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/ReceiveHarness.h"

namespace {

using TBytes = std::vector<std::uint8_t>;
using TTexts = std::vector<std::pair<int, std::string>>;

// The build has to define this macro as the corpus path; the tests below join seed names to it.
const std::filesystem::path kCorpus = DZ_FUZZ_CORPUS;
// The recorder's controller: serial and date as the status bar shows them.
const TTexts kIdentification{{1, "DORU-0042      "}, {2, "18. března 2024"}};

// A file that cannot be opened reads as an empty vector, with no error raised here.
TBytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The traffic of a seed without its cut bytes.
TBytes Traffic(const TBytes& input) {
  // The low three bits of the first byte say how many cut bytes follow it, 0 to 7. With a first
  // byte of 3 the traffic starts at index 4.
  const std::size_t cuts = input.empty() ? 0 : input[0] & 7;
  return {input.begin() + static_cast<std::ptrdiff_t>(1 + cuts), input.end()};
}

// Each violation starts with a line break, so the result can be streamed straight after other
// text; an empty list adds nothing to the message.
std::string Describe(const std::vector<std::string>& violations) {
  std::string text;
  for (const std::string& line : violations) text += "\n  " + line;
  return text;
}

// One harness serves a whole suite. gtest runs the two suite hooks for each derived suite as well,
// so the shared static pointer is filled and reset once per suite. The expectations below hold
// only if Run and Begin start over without state from the input before.
class ReceiveCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { harness_ = std::make_unique<TReceiveHarness>(false); }
  static void TearDownTestSuite() { harness_.reset(); }

  static TReceiveOutcome Run(const TBytes& input) {
    return harness_->Run(input.data(), input.size());
  }

  static std::unique_ptr<TReceiveHarness> harness_;
};
std::unique_ptr<TReceiveHarness> ReceiveCorpus::harness_;

// gtest accepts only unique names made of ASCII letters, digits and underscores, so the rows below
// have to keep to that.
template <typename Row>
struct RowName {
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const { return row.param.name; }
};

TEST_F(ReceiveCorpus, EveryFileKeepsTheInvariants) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    const TReceiveOutcome outcome = Run(ReadFile(entry.path()));
    // A failed expectation does not end the loop, so one bad file does not hide the others.
    EXPECT_TRUE(outcome.Violations.empty())
        << entry.path().filename() << Describe(outcome.Violations);
    ++files;
  }
  // An empty directory would pass the loop without checking anything. Five is the number of seeds
  // listed further down.
  EXPECT_GE(files, 5) << "corpus at " << kCorpus;
}

struct SeedRow {
  std::string name;
  std::string file;
  // Compared as a whole, order included. The row that expects {0, 4} must still complete with all
  // subpages confirmed, so a mismatch is recorded without stopping the write.
  std::vector<std::pair<int, int>> mismatches;
  friend void PrintTo(const SeedRow& row, std::ostream* out) { *out << row.name; }
};

class RecordedSeed : public ReceiveCorpus, public ::testing::WithParamInterface<SeedRow> {};

TEST_P(RecordedSeed, ReplaysToTheWholeWrite) {
  const TReceiveOutcome outcome = Run(ReadFile(kCorpus / GetParam().file));
  EXPECT_TRUE(outcome.Violations.empty()) << Describe(outcome.Violations);
  EXPECT_EQ(outcome.StatusTexts, kIdentification);
  EXPECT_EQ(outcome.Mismatches, GetParam().mismatches);
  EXPECT_EQ(outcome.Confirmed, TReceiveHarness::kSubpages);
  EXPECT_TRUE(outcome.Completed);
  EXPECT_FALSE(outcome.Running);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, RecordedSeed,
    ::testing::Values(SeedRow{"whole", "write_1page_whole.bin", {}},
                      SeedRow{"bytewise", "write_1page_bytewise.bin", {}},
                      SeedRow{"cuts_5_13_40", "write_1page_cuts_5_13_40.bin", {}},
                      SeedRow{"echo_mismatch", "write_1page_echo_mismatch_0_4.bin", {{0, 4}}},
                      SeedRow{"noise", "write_1page_noise_bytewise.bin", {}}),
    RowName<SeedRow>());

struct CutRow {
  std::string name;
  // Traffic reads the number of cuts from three bits, so a row can hold at most seven; the longest
  // here has six.
  TBytes cuts;
  friend void PrintTo(const CutRow& row, std::ostream* out) { *out << row.name; }
};

class RecordedTrafficInCuts : public ReceiveCorpus, public ::testing::WithParamInterface<CutRow> {};

TEST_P(RecordedTrafficInCuts, CompletesTheSameWay) {
  // The seed's own cuts are stripped and the row's cuts put in their place, so the bytes stay the
  // same and only their division into deliveries changes.
  const TBytes traffic = Traffic(ReadFile(kCorpus / "write_1page_whole.bin"));
  const TReceiveOutcome outcome = Run(TReceiveHarness::EncodeInput(GetParam().cuts, traffic));
  EXPECT_TRUE(outcome.Violations.empty()) << Describe(outcome.Violations);
  EXPECT_EQ(outcome.StatusTexts, kIdentification);
  EXPECT_TRUE(outcome.Mismatches.empty());
  EXPECT_TRUE(outcome.Completed);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RecordedTrafficInCuts,
                         ::testing::Values(CutRow{"one_delivery", {}}, CutRow{"bytes", {1}},
                                           CutRow{"pairs", {2}}, CutRow{"below_examined", {7}},
                                           CutRow{"one_echo_and_a_byte", {36}},
                                           CutRow{"uneven", {3, 7, 1, 30, 2, 255}}),
                         RowName<CutRow>());

TEST_F(ReceiveCorpus, TrafficSplitAtEveryOffsetCompletes) {
  const TBytes traffic = Traffic(ReadFile(kCorpus / "write_1page_whole.bin"));
  // Starting at 1 and stopping before the size keeps both parts non-empty: 100 bytes would give 99
  // splits.
  for (std::size_t at = 1; at < traffic.size(); ++at) {
    // The harness is driven by hand here, in the order Begin, Deliver, End, which puts the split
    // at an exact offset without going through the encoded cuts.
    harness_->Begin();
    harness_->Deliver(traffic.data(), at);
    harness_->Deliver(traffic.data() + at, traffic.size() - at);
    const TReceiveOutcome outcome = harness_->End();
    // ASSERT stops at the first failing offset, since its neighbours would probably repeat the
    // same message.
    ASSERT_TRUE(outcome.Violations.empty()) << "split at " << at << Describe(outcome.Violations);
    ASSERT_TRUE(outcome.Completed) << "split at " << at;
  }
}

TEST_F(ReceiveCorpus, WriteCutShortWaitsForTheRest) {
  TBytes traffic = Traffic(ReadFile(kCorpus / "write_1page_whole.bin"));
  // Dropping the second half must leave the write between its two ends: some subpages confirmed,
  // but not all, and the session still running rather than failed.
  traffic.resize(traffic.size() / 2);
  const TReceiveOutcome outcome = Run(TReceiveHarness::EncodeInput({}, traffic));
  EXPECT_TRUE(outcome.Violations.empty()) << Describe(outcome.Violations);
  EXPECT_TRUE(outcome.Running);
  EXPECT_FALSE(outcome.Completed);
  EXPECT_GT(outcome.Confirmed, 0);
  EXPECT_LT(outcome.Confirmed, TReceiveHarness::kSubpages);
}

}  // namespace
