/*
 * Checks that GetTickCount follows the system's monotonic clock in milliseconds, cut to 32 bits,
 * and that a source of the test's own can replace it. The source is shared by the whole process
 * and here captures a local variable, so the fixture puts the real clock back even when a test
 * stops early.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::uint32_t MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

class ClockSources : public ::testing::Test {
 protected:
  void TearDown() override { SetTickCountSource(nullptr); }
};

TEST_F(ClockSources, RealClockFollowsTheMonotonicClock) {
  const std::uint32_t before = MonotonicMs();
  const std::uint32_t tick = GetTickCount();
  const std::uint32_t after = MonotonicMs();
  // Differences in unsigned arithmetic, so the test also holds across the wrap.
  EXPECT_LE(tick - before, after - before);
}

TEST_F(ClockSources, SourceIsReplacedAndRestored) {
  std::uint32_t fake = 0xFFFFFFF0u;
  SetTickCountSource([&] { return fake; });
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  // 0xFFFFFFF0 + 0x20 is 0x100000010, of which 32 bits keep 0x10.
  fake += 0x20;  // wraps as a 32-bit counter
  EXPECT_EQ(GetTickCount(), 0x10u);

  SetTickCountSource(nullptr);
  const std::uint32_t before = MonotonicMs();
  EXPECT_LE(GetTickCount() - before, 1000u);
}

}  // namespace
