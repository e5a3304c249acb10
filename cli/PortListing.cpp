/*
 * Lists serial ports with their Com numbers and writes a single mapping. ListPorts reads the
 * mapping first, then walks the ports the system lists, matching each against it, and then the
 * settings entries that matched none; the flags in shown tie the two walks together, so their
 * order matters. MapPort checks the settings file and the device before it writes one key. Plain
 * output escapes device and settings paths with EscapeControlChars, while JSON output leaves
 * escaping to TJsonLine.
 */
#include "cli/PortListing.h"

#include <sys/stat.h>
#include <chrono>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/CliSystem.h"
#include "cli/JsonLine.h"
#include "cli/TextFormat.h"
#include "funkce/IniFile.h"
#include "funkce/funkce.h"

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kProgram = "dazeduzaro-cli: ";

struct TComNumbers {
  std::vector<int> All;
  std::vector<int> FromSettings;  // through a Com<n> key; the others are defaults
};

// Numbers in All that are missing from FromSettings count as defaults: All {1, 2} with
// FromSettings {2} gives "Com 1 (default), Com 2 (settings)".
std::string ComText(const TComNumbers& com) {
  std::string text;
  for (const int n : com.All) {
    if (!text.empty()) text += ", ";
    bool keyed = false;
    for (const int k : com.FromSettings) keyed = keyed || k == n;
    text += "Com " + std::to_string(n) + (keyed ? " (settings)" : " (default)");
  }
  return text;
}

// The adapter itself supplies the names and the serial, so the joined text is escaped as a whole
// at the end. Empty parts leave no gap.
std::string UsbText(const TSerialPortInfo& port) {
  std::string text = port.Vid + ":" + port.Pid;
  for (const std::string* part : {&port.Manufacturer, &port.Product}) {
    if (!part->empty()) text += "  " + *part;
  }
  if (!port.Serial.empty()) text += "  serial " + port.Serial;
  return EscapeControlChars(text);
}

// stat follows links, so a by-id link whose target is gone counts as missing, as does a path that
// cannot be looked up for another reason.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void Detail(std::ostream& out, const char* label, const std::string& value) {
  if (!value.empty()) out << "    " << label << value << '\n';
}

}  // namespace

void ListPorts(const std::string& settingsFile, const TSystemRoots& roots, bool json,
               std::ostream& out, std::ostream& err) {
  const std::vector<TPortDevice> mapped = MapPortNumbers(settingsFile, roots.Dev);
  // front() needs at least one entry, and the first one speaks for the whole file. With json the
  // warning becomes a record on out instead of a line on err, so a script finds it in the stream
  // it already reads. The listing goes on either way.
  if (mapped.front().Source == TDeviceSource::SettingsUnusable) {
    const std::string text =
        mapped.front().Problem + "; no Com number maps to a device until it is mended";
    if (json) {
      out << TJsonLine("warning").Str("time", FormatIsoTimestamp(NowMs())).Str("text", text).Text();
    } else {
      err << kProgram << EscapeControlChars(text) << '\n';
    }
  }

  std::vector<bool> shown(mapped.size(), false);
  // Besides collecting the numbers this marks the matching entries in shown, so each call also
  // decides what the second walk below leaves out.
  const auto comNumbersOf = [&](const std::string& device) {
    TComNumbers com;
    for (std::size_t i = 0; i < mapped.size(); ++i) {
      const TPortDevice& m = mapped[i];
      if (m.Device.empty()) continue;
      // Equal paths match whatever SameDevice says, so in the second walk an entry finds itself
      // even when its device is missing.
      if (m.Device != device && !SameDevice(m.Device, device)) continue;
      shown[i] = true;
      com.All.push_back(m.Number);
      if (m.Source == TDeviceSource::SettingsKey) com.FromSettings.push_back(m.Number);
    }
    return com;
  };

  const std::vector<TSerialPortInfo> ports = ListSerialPorts(roots);
  for (const TSerialPortInfo& port : ports) {
    const TComNumbers com = comNumbersOf(port.Device);
    // sysfs lists what the kernel has; the node in /dev may still be missing
    // (a container, udev not done yet).
    const bool exists = Exists(port.Device);
    const std::string console = ActiveConsoleOf(port.Device, roots);
    if (json) {
      out << TJsonLine("port")
                 .Str("device", port.Device)
                 .Bool("listed", true)
                 .Bool("exists", exists)
                 .Str("console", console)
                 .Str("by_id", port.ById)
                 .Str("driver", port.Driver)
                 .Str("name", port.FriendlyName)
                 .Str("vid", port.Vid)
                 .Str("pid", port.Pid)
                 .Str("manufacturer", port.Manufacturer)
                 .Str("product", port.Product)
                 .Str("serial", port.Serial)
                 .Ints("com", com.All)
                 .Ints("com_from_settings", com.FromSettings)
                 .Text();
      continue;
    }
    out << EscapeControlChars(port.Device);
    if (!com.All.empty()) out << "  " << ComText(com);
    out << '\n';
    Detail(out, "name    ", EscapeControlChars(port.FriendlyName));
    Detail(out, "by-id   ", EscapeControlChars(port.ById));
    Detail(out, "driver  ", EscapeControlChars(port.Driver));
    // The vendor id decides: UsbText prints the colon between the ids even when both are empty, so
    // without this test Detail would not drop the line.
    if (!port.Vid.empty()) Detail(out, "usb     ", UsbText(port));
    if (!exists) out << "    missing\n";
    if (!console.empty()) {
      Detail(out, "console ",
             "the system's console (" + EscapeControlChars(console) + "): never used as a port");
    }
  }

  // Mappings to devices the system does not list: a pseudo-terminal, a
  // missing adapter, a mistyped path.
  int unlistedCount = 0;
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    const TPortDevice& m = mapped[i];
    // Defaults to unlisted devices are passed over. Two keys for one unlisted device make one
    // entry: with Com 3 and Com 4 on the same path, the first prints both numbers and marks both
    // shown, so the second is skipped and unlistedCount rises by 1.
    if (m.Source != TDeviceSource::SettingsKey || shown[i]) continue;
    ++unlistedCount;
    const TComNumbers com = comNumbersOf(m.Device);
    const bool exists = Exists(m.Device);
    if (json) {
      out << TJsonLine("port")
                 .Str("device", m.Device)
                 .Bool("listed", false)
                 .Bool("exists", exists)
                 .Ints("com", com.All)
                 .Ints("com_from_settings", com.FromSettings)
                 .Text();
      continue;
    }
    out << EscapeControlChars(m.Device) << "  " << ComText(com) << '\n'
        << (exists ? "    not listed by the system as a serial port\n" : "    missing\n");
  }
  // Last, whatever was found: a script tells "none" from a listing that broke off.
  if (json) {
    // The count covers both walks: 2 listed ports and 1 unlisted device from the settings give 3.
    out << TJsonLine("listed")
               .Str("time", FormatIsoTimestamp(NowMs()))
               .Int("ports", static_cast<int>(ports.size()) + unlistedCount)
               .Str("settings", settingsFile)
               .Text();
    return;
  }
  if (ports.empty() && unlistedCount == 0) out << "No serial ports found.\n";
  out << "Settings: " << EscapeControlChars(settingsFile) << '\n';
}

int MapPort(const std::string& settingsFile, int number, const std::string& device,
            std::ostream& out, std::ostream& err) {
  const TIniFile before(settingsFile);
  if (before.State() == TIniState::Unusable) {
    err << kProgram << "the settings file " << EscapeControlChars(settingsFile)
        << " cannot be read: " << before.Problem() << "; nothing was written\n";
    return kExitSettingsNotWritten;
  }
  std::string why;
  // A missing device warns and still goes on to the write, one that is not serial ends the call
  // with kExitUsage, and any other result goes on without a word.
  const TDevicePresence presence = MappedDevicePresence(device, why);
  if (presence == TDevicePresence::Missing) {
    // An adapter may be unplugged while its mapping is set up for it.
    err << kProgram << "warning: " << EscapeControlChars(device) << " does not exist now (" << why
        << "); Com " << number << " will not open until it does\n";
  } else if (presence == TDevicePresence::NotSerial) {
    err << kProgram << EscapeControlChars(device)
        << " is not a serial device; nothing was written\n";
    return kExitUsage;
  }

  const std::string key = PortKey(number);
  // Read before the write, so the closing line can name the device that is replaced.
  const std::optional<std::string> previous = before.ReadString(kPortSection, key);
  try {
    WriteSetting(settingsFile, kPortSection, key, device, skString);
  } catch (const ESettingsError& e) {
    std::string text = e.what();
    if (!e.Reason().empty()) text += ": " + e.Reason();
    err << kProgram << EscapeControlChars(text) << '\n';
    return kExitSettingsNotWritten;
  }
  out << "Com " << number << " -> " << EscapeControlChars(device) << "  (" << key << " in "
      << EscapeControlChars(settingsFile);
  // A number that had no device, or is mapped to the one it already has, gets no "was".
  if (previous && !previous->empty() && *previous != device) {
    out << ", was " << EscapeControlChars(*previous);
  }
  out << ")\n";
  return kExitWritten;
}
