#pragma once
// Millisecond clocks of the original platform, as 32-bit counters that wrap
// after about 49.7 days exactly like GetTickCount and timeGetTime did.
// Both read the monotonic clock; tests may replace either source.
#include <cstdint>
#include <functional>

// System tick count in milliseconds; the activity stamp and the resend timer use it.
std::uint32_t GetTickCount();

// Multimedia clock in milliseconds; the short busy waits around DTR use it.
std::uint32_t timeGetTime();

// Replaces the source of GetTickCount (nullptr restores the real clock).
// The source returns milliseconds; only its low 32 bits are used.
void SetTickCountSource(std::function<std::uint32_t()> source);

// Replaces the source of timeGetTime (nullptr restores the real clock).
void SetMultimediaClockSource(std::function<std::uint32_t()> source);
