#include "platform/Clock.h"

#include <ctime>
#include <utility>

namespace {

std::uint32_t MonotonicMilliseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Wraps as Windows' counter does, so code comparing stamps meets the wrap on
  // both systems.
  return static_cast<std::uint32_t>(ms);
}

// Read and replaced on the event-loop thread only.
std::function<std::uint32_t()> tickSource;

}  // namespace

namespace posix {

std::uint32_t GetTickCount() {
  return tickSource ? tickSource() : MonotonicMilliseconds();
}

void SetTickCountSource(std::function<std::uint32_t()> source) {
  tickSource = std::move(source);
}

}  // namespace posix
