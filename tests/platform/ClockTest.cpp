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
  void TearDown() override {
    SetTickCountSource(nullptr);
    SetMultimediaClockSource(nullptr);
  }
};

TEST_F(ClockSources, RealClocksFollowTheMonotonicClock) {
  const std::uint32_t before = MonotonicMs();
  const std::uint32_t tick = GetTickCount();
  const std::uint32_t mm = timeGetTime();
  const std::uint32_t after = MonotonicMs();
  // Differences in unsigned arithmetic, so the test also holds across the wrap.
  EXPECT_LE(tick - before, after - before);
  EXPECT_LE(mm - before, after - before);
}

TEST_F(ClockSources, EachSourceIsReplacedOnItsOwnAndRestored) {
  std::uint32_t fake = 0xFFFFFFF0u;
  SetTickCountSource([&] { return fake; });
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  fake += 0x20;  // wraps like the original counter
  EXPECT_EQ(GetTickCount(), 0x10u);
  EXPECT_NE(timeGetTime(), 0x10u);

  SetMultimediaClockSource([] { return 1234u; });
  EXPECT_EQ(timeGetTime(), 1234u);

  SetTickCountSource(nullptr);
  const std::uint32_t before = MonotonicMs();
  EXPECT_LE(GetTickCount() - before, 1000u);
  EXPECT_EQ(timeGetTime(), 1234u);
}

}  // namespace
