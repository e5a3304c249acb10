#pragma once
// The serial bus as the emulator saw it. QEMU's memory_region_ops_read/write
// trace logs every port access of the guest with a host time stamp; the
// accesses of one 16550 UART become DTR edges and bytes sent and received,
// which are then held against the bus rules. Nothing here knows how the
// writer produces its timing, so the rules keep guarding any rework of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uarttrace {

// 4800 baud, ten bit times a character (start, eight data, stop).
constexpr std::int64_t kBaud = 4800;
constexpr std::int64_t kBitsPerByte = 10;
// DTR must lead the first byte and trail the last one by this much.
constexpr std::int64_t kGuardUs = 2000;

// Unplugged: the adapter left the bus (its transceiver with it), so DTR is
// down from then on.
enum class TEventKind { DtrOn, DtrOff, Sent, Received, Unplugged };

struct TEvent {
  std::int64_t Us;  // host wall clock
  TEventKind Kind;
  std::uint8_t Byte = 0;
};

// The register state of one UART, fed the trace line by line.
class TUartDecoder {
 public:
  explicit TUartDecoder(std::uint16_t base) : base_(base) {}
  // Lines of other devices and other trace events are passed over. False for
  // an access to this UART that cannot be read.
  bool Feed(std::string_view line);
  const std::vector<TEvent>& Events() const { return events_; }

 private:
  std::uint16_t base_;
  bool divisorLatch_ = false;  // LCR bit 7: offsets 0 and 1 are the divisor
  bool dtr_ = false;
  bool dataReady_ = false;  // the last LSR read showed a received byte
  std::vector<TEvent> events_;
};

// The same events from QEMU's emulated FTDI adapter (usb-serial), whose trace
// shows the modem-control requests but no data: the bytes are taken from the
// lines the bus model writes into the trace (BusTraceLine) as they reach the
// bus, and the adapter's removal from usb_port_detach. Lines of other kinds are
// passed over.
class TUsbSerialDecoder {
 public:
  // False for a request or bus line of ours that cannot be read.
  bool Feed(std::string_view line);
  const std::vector<TEvent>& Events() const { return events_; }
  // The latency timer requests (0x4009), in order: time and value.
  const std::vector<std::pair<std::int64_t, unsigned>>& LatencyRequests() const { return latency_; }

 private:
  bool dtr_ = false;
  std::vector<TEvent> events_;
  std::vector<std::pair<std::int64_t, unsigned>> latency_;
};

// Where a byte met the bus model: from the writer's transmitter or from the
// controller, as it reached the bus.
enum class TBusSide { Writer, Controller };
// A line in QEMU's trace format for a byte that reached the bus at `us`.
std::string BusTraceLine(std::int64_t us, TBusSide side, std::uint8_t byte);

// The latency timer must be set to 1 ms before the first telegram and put back
// to the value it had before by the end. Empty when it held, else what broke.
std::string CheckLatencyTimer(const std::vector<std::pair<std::int64_t, unsigned>>& requests,
                              std::optional<std::int64_t> firstDtrOnUs);

// Bytes sent while DTR was up, with the edges around them.
struct TTelegram {
  std::int64_t DtrOnUs = 0;
  std::int64_t FirstByteUs = 0;
  std::int64_t LastByteUs = 0;
  std::int64_t DtrOffUs = 0;
  std::vector<std::uint8_t> Bytes;
  // The first byte received after DTR dropped, before DTR rose again.
  std::optional<std::int64_t> AnswerUs;

  // Time on the line of all its bytes, lead byte included; rounded up.
  std::int64_t LineTimeUs() const;
  std::int64_t LeadUs() const { return FirstByteUs - DtrOnUs; }
  std::int64_t TailUs() const { return DtrOffUs - LastByteUs; }
  // How long DTR stayed up after the first byte beyond the line time.
  std::int64_t HoldMarginUs() const { return DtrOffUs - FirstByteUs - LineTimeUs(); }
};

struct TBusReport {
  std::vector<TTelegram> Telegrams;
  std::vector<std::string> Faults;  // every broken rule, with its time
  int EmptyDtrWindows = 0;          // DTR raised with nothing sent (the driver's open)
  std::size_t SentBytes = 0;
  std::size_t ReceivedBytes = 0;
  std::optional<std::int64_t> FirstDtrOnUs;    // of the first telegram
  std::optional<std::int64_t> LastReceivedUs;  // the last answer byte
  std::optional<std::int64_t> UnpluggedUs;
  bool CutByUnplug = false;  // a telegram was on the line then
};

// Rules, for every telegram: DTR up at least kGuardUs before the first byte and
// after the last one, and at least the line time after the first byte; no
// byte sent while DTR is low; no answer byte received while DTR is up.
// A telegram that the adapter's removal cut short is not judged.
TBusReport CheckBus(std::vector<TEvent> events);

// The events from before `us`, when the adapter was asked to go, and its
// removal then. QEMU handles the removal on its main thread and the emulated
// CPU waits meanwhile, which a CPU does not when a real adapter is pulled out;
// what follows the request is not the writer's timing.
std::vector<TEvent> PulledOutAt(std::vector<TEvent> events, std::int64_t us);

// Line time of a number of bytes, rounded up to the microsecond.
std::int64_t LineTimeUs(std::size_t bytes);

}  // namespace uarttrace
