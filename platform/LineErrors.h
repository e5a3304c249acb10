#pragma once
// The receive errors a port counted, in a header of its own: the diagnosis
// weighs them without the system headers the port itself needs.
#include <cstdint>

// The driver's count of receive errors since the port was opened (Linux) or
// since this component first asked (Windows, where the system only flags them).
struct TLineErrorCounts {
  std::uint32_t Framing = 0;
  std::uint32_t Parity = 0;
  std::uint32_t Overrun = 0;  // the UART's and the driver's buffer overruns
  std::uint32_t Break = 0;
  bool operator==(const TLineErrorCounts&) const = default;
};
