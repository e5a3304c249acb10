/*
 * Finds the serial ports by reading sysfs, opening a device only when a serial8250 node's type is
 * not told there. ListSerialPorts walks class/tty, drops entries without a device link, a driver
 * or a UART, adds the USB details from the folders above, sorts by name and at last matches the
 * by-id links to the ports. The helpers that read attributes and links give an empty text on
 * failure, which the listing takes as absent. SameDevice does the comparing for both the links and
 * the console lookup.
 */
#include "platform/PortNaming.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string Trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  // The search runs backwards, and base() turns its hit into the place after the last character to
  // keep. Text of blanks alone is already empty here.
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

// A sysfs attribute, trimmed; empty when it cannot be read.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return Trimmed(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::string UeventValue(const fs::path& folder, const std::string& name) {
  std::ifstream in(folder / "uevent", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The "=" is part of the match, so a longer name with the same start is passed over.
    if (line.starts_with(name + "=")) return Trimmed(line.substr(name.size() + 1));
  }
  return {};
}

// The driver bound to a device folder: the name its driver link points at.
std::string DriverLinkTarget(const fs::path& folder, std::string* target = nullptr) {
  std::error_code ec;
  const fs::path link = fs::read_symlink(folder / "driver", ec);
  if (ec) return {};
  // The bus stands in the link's path, not in the driver's name, so DriverOf needs the whole
  // target.
  if (target != nullptr) *target = link.generic_string();
  return link.filename().string();
}

// Since Linux 6.5 the tty's device is a port of the serial core ("port",
// "ctrl" on the serial-base bus); the driver that names the hardware sits above.
std::string DriverOf(fs::path device, const fs::path& devicesRoot) {
  for (int depth = 0; depth < 8 && !device.empty() && device != devicesRoot; ++depth) {
    std::string target;
    const std::string driver = DriverLinkTarget(device, &target);
    // A folder without a driver link may still name its driver in uevent. If not, the result is
    // empty and the listing skips the port.
    if (driver.empty()) return UeventValue(device, "DRIVER");
    // A target like ../../bus/serial-base/drivers/port belongs to the serial core, so the search
    // goes one folder up; another bus ends it.
    if (target.find("/bus/serial-base/") == std::string::npos) return driver;
    device = device.parent_path();
  }
  return {};
}

// The USB device above an adapter's interface: the first folder with idVendor.
void ReadUsbAttributes(fs::path device, const fs::path& devicesRoot, TSerialPortInfo& port) {
  std::error_code ec;
  // The climb ends at the devices root or after eight folders; a port that is not on USB finds no
  // idVendor and keeps its USB fields empty.
  for (int depth = 0; depth < 8 && !device.empty() && device != devicesRoot; ++depth) {
    if (fs::exists(device / "idVendor", ec)) {
      port.Vid = Attribute(device / "idVendor");
      port.Pid = Attribute(device / "idProduct");
      port.Manufacturer = Attribute(device / "manufacturer");
      port.Product = Attribute(device / "product");
      port.Serial = Attribute(device / "serial");
      return;
    }
    device = device.parent_path();
  }
}

// The kernel keeps a serial8250 node for every possible legacy port; only
// those with a known UART type have hardware behind them. sysfs says so
// without opening the device (opening raises DTR and needs permission); older
// kernels without the attribute are asked as QSerialPortInfo asks them.
bool HasUart(const fs::path& ttyFolder, const std::string& device) {
  const std::string type = Attribute(ttyFolder / "type");
  if (!type.empty()) return type != std::to_string(PORT_UNKNOWN);
  // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the line from becoming
  // the controlling terminal.
  const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A node that cannot be opened counts as having no UART, so the listing leaves it out.
  if (fd < 0) return false;
  serial_struct info{};
  const bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return known;
}

// ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Gives the index where the trailing digits begin: 4 for ttyS10, the full length for a name
  // without any.
  const auto stem = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1])) != 0) --i;
    return i;
  };
  const std::size_t sa = stem(a);
  const std::size_t sb = stem(b);
  // Different stems, or a name without a number, compare as plain text.
  if (a.compare(0, sa, b, 0, sb) != 0 || sa == a.size() || sb == b.size()) return a < b;
  // With equal stems the number with fewer digits comes first: one digit in ttyS2, two in ttyS10.
  // Equal lengths then compare digit by digit.
  if (a.size() - sa != b.size() - sb) return a.size() - sa < b.size() - sb;
  return a.compare(sa, std::string::npos, b, sb, std::string::npos) < 0;
}

std::optional<struct stat> StatOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

}  // namespace

std::string DefaultDevice(int portNumber, const std::string& devRoot) {
  return devRoot + "/ttyS" + std::to_string(portNumber - 1);
}

bool SameDevice(const std::string& a, const std::string& b) {
  const auto sa = StatOf(a);
  const auto sb = StatOf(b);
  if (!sa || !sb) return false;
  // Two nodes of one character device may be different files, so the device number decides;
  // anything else is compared as a file.
  if (S_ISCHR(sa->st_mode) && S_ISCHR(sb->st_mode)) return sa->st_rdev == sb->st_rdev;
  return sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

std::string ActiveConsoleOf(const std::string& device, const TSystemRoots& roots) {
  if (device.empty()) return {};
  std::ifstream active(fs::path(roots.Sys) / "class" / "tty" / "console" / "active");
  const std::string name = fs::path(device).filename().string();
  for (std::string console; active >> console;) {
    // The name is tried first, so a match needs no node under Dev; SameDevice then catches a
    // device given through a link.
    if (console == name || SameDevice(device, roots.Dev + "/" + console)) return console;
  }
  return {};
}

std::vector<TSerialPortInfo> ListSerialPorts(const TSystemRoots& roots) {
  std::vector<TSerialPortInfo> ports;
  std::error_code ec;
  const fs::path classFolder = fs::path(roots.Sys) / "class" / "tty";
  // Resolved like each device path below, or the climbs would not recognise their upper end when
  // Sys is reached through a link.
  const fs::path devicesRoot = fs::weakly_canonical(fs::path(roots.Sys) / "devices", ec);
  for (const fs::directory_entry& entry : fs::directory_iterator(classFolder, ec)) {
    const fs::path ttyFolder = entry.path();
    std::error_code linkError;
    const fs::path device = fs::canonical(ttyFolder / "device", linkError);
    if (linkError) continue;  // virtual consoles, pseudo-terminals, the console

    TSerialPortInfo port;
    port.Name = ttyFolder.filename().string();
    port.Driver = DriverOf(device, devicesRoot);
    if (port.Driver.empty()) continue;
    // DEVNAME is the node's name below the device folder; the tty's own name stands in when uevent
    // gives none.
    std::string devName = UeventValue(ttyFolder, "DEVNAME");
    if (devName.empty()) devName = port.Name;
    port.Device = roots.Dev + "/" + devName;
    // Device must be set by now, since HasUart may have to open it.
    if (port.Driver == "serial8250" && !HasUart(ttyFolder, port.Device)) continue;
    ReadUsbAttributes(device, devicesRoot, port);
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(), [](const TSerialPortInfo& a, const TSerialPortInfo& b) {
    return NaturalLess(a.Name, b.Name);
  });

  std::vector<std::string> links;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(roots.Dev) / "serial" / "by-id", ec)) {
    links.push_back(entry.path().string());
  }
  // Folder order is not fixed; sorting makes the same link win each time when several lead to one
  // port.
  std::sort(links.begin(), links.end());
  for (TSerialPortInfo& port : ports) {
    const auto match = std::find_if(links.begin(), links.end(), [&](const std::string& link) {
      return SameDevice(link, port.Device);
    });
    if (match != links.end()) port.ById = *match;
  }
  return ports;
}
