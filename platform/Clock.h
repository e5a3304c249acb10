#pragma once
// The millisecond tick count, a 32-bit counter that wraps after about 49.7
// days. On Windows it is the system's own
// GetTickCount; elsewhere a stand-in reads the monotonic clock, and tests may
// replace its source.
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <functional>

namespace posix {

// System tick count in milliseconds; the activity stamp and the resend timer use it.
std::uint32_t GetTickCount();

// Replaces the source of GetTickCount (nullptr restores the real clock).
// The source returns milliseconds; only its low 32 bits are used.
void SetTickCountSource(std::function<std::uint32_t()> source);

}  // namespace posix

using posix::GetTickCount;
using posix::SetTickCountSource;
#endif
