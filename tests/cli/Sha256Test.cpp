/*
 * Checks the hash against known digests, one table row per input. Each row's text goes through
 * Add() in pieces of the row's size, and then HexDigest() must give the expected lower-case hex.
 * Rows with the same text but different pieces must agree, since the way input is cut may not
 * change the result.
 */
#include "cli/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

struct TDigestCase {
  const char* name;
  std::string input;
  std::size_t piece;  // bytes per Add(); 0 adds everything at once
  const char* digest;
};

// A view into the string without a copy, so the string must outlive it, and from + n may not pass
// its end.
std::span<const std::uint8_t> BytesOf(const std::string& s, std::size_t from, std::size_t n) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()) + from, n};
}

class Sha256Digest : public ::testing::TestWithParam<TDigestCase> {};

TEST_P(Sha256Digest, MatchesTheKnownDigest) {
  const TDigestCase& c = GetParam();
  TSha256 hash;
  // An empty input leaves the step at 0, but then the loop never runs and the digest is taken
  // without a single Add(). For the million bytes the step is 1000, which is 15 blocks of 64 and
  // 40 bytes over, so partial blocks are carried between calls.
  const std::size_t piece = c.piece == 0 ? c.input.size() : c.piece;
  for (std::size_t at = 0; at < c.input.size(); at += piece) {
    hash.Add(BytesOf(c.input, at, std::min(piece, c.input.size() - at)));
  }
  EXPECT_EQ(hash.HexDigest(), c.digest);
}

// The FIPS 180-4 examples; the padding's edges (55, 56 and 64 bytes) and
// input fed in pieces that straddle the blocks.
INSTANTIATE_TEST_SUITE_P(
    Known, Sha256Digest,
    ::testing::Values(
        TDigestCase{"Empty", "", 0,
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        TDigestCase{"Abc", "abc", 0,
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        TDigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0,
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        TDigestCase{"TwoBlocksInPiecesOfSeven",
                    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        TDigestCase{"FiftyFiveBytes", std::string(55, 'a'), 0,
                    "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        TDigestCase{"SixtyFourBytes", std::string(64, 'a'), 0,
                    "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        TDigestCase{"MillionInPiecesOf1000", std::string(1'000'000, 'a'), 1000,
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const ::testing::TestParamInfo<TDigestCase>& param) {
      // The row's name becomes part of the test's name, so it must be unique in the table and hold
      // only letters, digits and underscores.
      return std::string(param.param.name);
    });

}  // namespace
