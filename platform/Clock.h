#pragma once
// The millisecond tick count of the original platform, as a 32-bit counter
// that wraps after about 49.7 days exactly like GetTickCount did. It reads
// the monotonic clock; tests may replace the source.
#include <cstdint>
#include <functional>

// System tick count in milliseconds; the activity stamp and the resend timer use it.
std::uint32_t GetTickCount();

// Replaces the source of GetTickCount (nullptr restores the real clock).
// The source returns milliseconds; only its low 32 bits are used.
void SetTickCountSource(std::function<std::uint32_t()> source);
