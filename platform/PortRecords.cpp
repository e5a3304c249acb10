/*
 * Turns the text records of Windows serial ports into a sorted port list. PortInfosFromRecords
 * drops records without a usable COM number, converts the others one by one and sorts them.
 * PortInfoFromRecord takes VID, PID and serial from a USB instance ID, and falls back on the
 * hardware IDs for VID and PID. The functions share no state.
 */
#include "platform/PortRecords.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The four hex digits behind "VID_" or "VID" (FTDI's own bus writes "VID_0403+").
std::string HexAfter(const std::string& id, std::string_view key) {
  const std::string upper = Upper(id);
  std::size_t at = upper.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  if (at < upper.size() && upper[at] == '_') ++at;
  if (upper.size() < at + 4) return {};
  const std::string digits = upper.substr(at, 4);
  const bool hex = std::all_of(digits.begin(), digits.end(),
                               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  return hex ? digits : std::string();
}

// Gives -1 for anything but COM followed by digits: com10 gives 10, COM3A gives -1. The cap of
// 256, checked after each digit, also keeps n from overflowing on a long name.
int ComNumber(const std::string& name) {
  const std::string upper = Upper(name);
  if (!upper.starts_with("COM") || upper.size() == 3) return -1;
  int n = 0;
  for (std::size_t i = 3; i < upper.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return -1;
    n = n * 10 + (upper[i] - '0');
    if (n > 256) return -1;
  }
  return n;
}

}  // namespace

TSerialPortInfo PortInfoFromRecord(const TPortRecord& record) {
  TSerialPortInfo port;
  port.Name = record.PortName;
  port.Device = "\\\\.\\" + record.PortName;
  port.Driver = record.Service;
  port.FriendlyName = record.FriendlyName;
  // The USB device is the parent of an adapter's port (FTDI's bus, an
  // interface of a composite device), or the port itself (usbser, whose
  // parent is a hub).
  for (const std::string* id : {&record.ParentInstanceId, &record.InstanceId}) {
    if (!Upper(*id).starts_with("USB\\VID_")) continue;
    port.Vid = HexAfter(*id, "VID");
    port.Pid = HexAfter(*id, "PID");
    const std::size_t last = id->rfind('\\');
    const std::string serial = last == std::string::npos ? std::string() : id->substr(last + 1);
    if (!serial.empty() && serial.find('&') == std::string::npos) port.Serial = serial;
    break;
  }
  // FTDIBUS\COMPORT&VID_0403&PID_6001 still yields 0403 and 6001 here, but no serial.
  if (port.Vid.empty()) {
    for (const std::string& id : record.HardwareIds) {
      port.Vid = HexAfter(id, "VID");
      port.Pid = HexAfter(id, "PID");
      if (!port.Vid.empty()) break;
    }
  }
  if (!port.Vid.empty()) {
    port.Manufacturer = record.Manufacturer;
    port.Product = record.Description;
  }
  return port;
}

std::vector<TSerialPortInfo> PortInfosFromRecords(const std::vector<TPortRecord>& records) {
  std::vector<TSerialPortInfo> ports;
  for (const TPortRecord& record : records) {
    // Below 1 covers both -1 and COM0.
    if (ComNumber(record.PortName) < 1) continue;
    ports.push_back(PortInfoFromRecord(record));
  }
  // Compared as text, COM10 would come before COM3.
  std::sort(ports.begin(), ports.end(), [](const TSerialPortInfo& a, const TSerialPortInfo& b) {
    return ComNumber(a.Name) < ComNumber(b.Name);
  });
  return ports;
}
