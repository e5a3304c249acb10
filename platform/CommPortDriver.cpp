// What the port component does the same on every system: the name it is
// given, the device a numbered name maps to, the rate, the close (DTR down
// first), DTR's state, the delivery of received bytes and the record of a
// failure.
#include "platform/CommPortDriver.h"

#include <charconv>
#include <memory>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kNumberedPrefix = "\\\\.\\COM";

}  // namespace

void TCommPortDriver::SetPortName(const std::string& name) {
  if (!Connected()) portName_ = name;
}

void TCommPortDriver::SetPort(int portNumber) {
  SetPortName(std::string(kNumberedPrefix) + std::to_string(portNumber));
}

void TCommPortDriver::SetDeviceMapper(TDeviceMapper mapper) {
  mapper_ = std::move(mapper);
}

TPortDevice TCommPortDriver::PortDevice() const {
  const std::string_view name = portName_;
  if (!name.starts_with(kNumberedPrefix)) return PortDeviceOfPath(portName_);
  // A numbered name never reaches open() as it stands: "\\.\COM0" would be a
  // file in the working directory. Numbers outside the ports give no device.
  const std::string_view digits = name.substr(kNumberedPrefix.size());
  int number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.starts_with('0') ||
      number < kFirstPortNumber || number > kLastPortNumber) {
    TPortDevice none;
    none.Problem = "no port " + std::string(digits);
    return none;
  }
  if (mapper_) return mapper_(number);
  TPortDevice fixed;
  fixed.Number = number;
  fixed.Device = DefaultDevice(number);
  fixed.Source = TDeviceSource::Default;
  return fixed;
}

void TCommPortDriver::SetBaudRateValue(std::uint32_t baud) {
  baud_ = baud;
  if (!Connected()) return;
  // Rather closed than open at a rate other than the one asked for: the next
  // Connect() then reports the refusal.
  if (!ApplyLineSettings()) CloseFd();
}

void TCommPortDriver::Disconnect() {
  if (!Connected()) return;
  if (dtr_) SetDTR(false);
  CloseFd();
}

TLineErrorCounts AddCommErrorFlags(TLineErrorCounts counts, std::uint32_t flags) {
  // The values of CE_RXOVER, CE_OVERRUN, CE_RXPARITY, CE_FRAME and CE_BREAK.
  constexpr std::uint32_t kRxOver = 0x1, kOverrun = 0x2, kParity = 0x4, kFrame = 0x8, kBreak = 0x10;
  if ((flags & kFrame) != 0) ++counts.Framing;
  if ((flags & kParity) != 0) ++counts.Parity;
  if ((flags & (kOverrun | kRxOver)) != 0) ++counts.Overrun;
  if ((flags & kBreak) != 0) ++counts.Break;
  return counts;
}

bool TCommPortDriver::SetDTR(bool on) {
  if (!Connected()) return false;
  bool applied = false;
  if (hasModemLines_) {
    if (!SetDtrLine(on)) return false;
    applied = true;
  }
  const bool changed = dtr_ != on;
  dtr_ = on;
  if (changed && OnDtrChanged) OnDtrChanged(on);
  return applied;
}

bool TCommPortDriver::DeferToRunningDelivery() {
  if (!delivering_) return false;
  // Only now is the watch switched off: each switch costs the loop a wake-up.
  nestedDelivery_ = true;
  UpdateReadNotifier();
  return true;
}

bool TCommPortDriver::Deliver(const std::uint8_t* data, std::uint32_t size) {
  // The handler may close, reopen or even delete this component.
  const std::weak_ptr<bool> alive = alive_;
  delivering_ = true;
  if (OnReceiveData) OnReceiveData(this, data, size);
  if (alive.expired()) return false;
  delivering_ = false;
  nestedDelivery_ = false;
  return true;
}

void TCommPortDriver::FailWith(TPortError error, std::string message) {
  lastError_ = error;
  lastErrorMessage_ = std::move(message);
  lastErrno_ = 0;
}
