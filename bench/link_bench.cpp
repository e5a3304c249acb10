// Cost of the link's hot paths during a write: building and queueing the
// subpage telegrams of a page, and judging received frames.
#include <benchmark/benchmark.h>

#include <array>
#include <bitset>
#include <cstdint>

#include "link/Checksums.h"
#include "link/Komunikace.h"

namespace {

constexpr std::uint8_t kSubpageSize = 26;
constexpr int kSubpagesPerPage = 10;

// One page as the write sequence sends it: per subpage the write and its
// echo request, each queued and dropped once answered.
void BM_BuildQueueDropPage(benchmark::State& state) {
  TKomunikace link;
  std::bitset<256> secured;
  secured.set(8);
  link.SetSecuredDestinations(secured);
  for (std::uint8_t i = 1; i <= kSubpageSize; ++i) link.SetPayloadByte(i, i);
  for (auto _ : state) {
    for (int sub = 0; sub < kSubpagesPerPage; ++sub) {
      const auto reg = static_cast<std::uint16_t>(0x0100 + sub * kSubpageSize);
      link.QueueTelegram(63, 8, 1, 3, reg, kSubpageSize, 0);
      link.DropHead();
      link.QueueTelegram(63, 8, 0, 3, reg, kSubpageSize, 0);
      link.DropHead();
    }
    benchmark::DoNotOptimize(link.FrameBuffer().data());
  }
  state.SetItemsProcessed(state.iterations() * kSubpagesPerPage * 2);
}
BENCHMARK(BM_BuildQueueDropPage);

std::array<std::uint8_t, 36> EchoAnswer() {
  std::array<std::uint8_t, 36> f{0xA5, 63, 8, 0x1D};
  f[4] = Checksum8(f.data(), 4);
  f[5] = 0x7A;
  f[6] = 0x00;
  f[7] = 0x01;
  for (std::uint8_t i = 0; i < kSubpageSize; ++i) f[8 + i] = i;
  f[34] = 0x59;
  f[35] = Checksum8(f.data() + 5, 30);
  return f;
}

// The filter as the receive path asks it: an answer that passes rule 4 with
// the strict check against the last telegram sent.
void BM_AcceptReply(benchmark::State& state) {
  TKomunikace link;
  link.SetStrictReplyCheck(true);
  link.SetAddressWindow(0, 0xFFFF);
  link.QueueTelegram(63, 8, 0, 3, 0x0100, kSubpageSize, 0);
  link.SendNext();
  const auto answer = EchoAnswer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(link.AcceptReply(answer.data(), TDirection::Incoming, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AcceptReply);

}  // namespace

BENCHMARK_MAIN();
