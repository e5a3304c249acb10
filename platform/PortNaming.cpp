// Port naming that is the same on every system.
#include "platform/PortNaming.h"

#include "funkce/IniFile.h"

namespace {

// The INI layer's string reads stop there; a longer value is no device path.
constexpr std::size_t kMaxValueLength = 2047;

}  // namespace

std::string PortKey(int portNumber) {
  return "Com" + std::to_string(portNumber);
}

TPortDevice PortDeviceOfPath(const std::string& path) {
  TPortDevice given;
  given.Device = path;
  given.Source = TDeviceSource::Path;
  return given;
}

// The Path case has no details to add: it breaks out of the switch to the last line.
std::string TPortDevice::Origin() const {
  switch (Source) {
    case TDeviceSource::SettingsKey:
      return "key " + PortKey(Number) + " in " + SettingsFile;
    case TDeviceSource::Default:
      // Without a settings file name there is no file to point to, so the bracket is left out.
      if (SettingsFile.empty()) return "the default for Com " + std::to_string(Number);
      return "the default for Com " + std::to_string(Number) + " (" + SettingsFile +
             (SettingsMissing ? " does not exist" : " has no key " + PortKey(Number)) + ")";
    case TDeviceSource::SettingsUnusable:
      return "none: " + Problem;
    case TDeviceSource::Path:
      break;
  }
  return "the path given";
}

namespace {

// Takes a file already read, so that one reading can serve many numbers. The source starts as
// Default, and the file's state may overrule it; Missing, or Read without a usable key, goes on to
// the default device at the end.
TPortDevice MapWith(const TIniFile& ini, const std::string& settingsFile, int portNumber,
                    const std::string& devRoot) {
  TPortDevice mapped;
  mapped.Number = portNumber;
  mapped.SettingsFile = settingsFile;
  mapped.Source = TDeviceSource::Default;
  switch (ini.State()) {
    case TIniState::Unusable:
      mapped.Source = TDeviceSource::SettingsUnusable;
      mapped.Problem = "the settings file " + settingsFile + " cannot be read: " + ini.Problem();
      // Returning here keeps Device empty; a break would go on to the default device.
      return mapped;
    case TIniState::Missing:
      mapped.SettingsMissing = true;
      break;
    case TIniState::Read:
      // An empty or overlong value counts as no key: 2047 bytes are still taken, with 2048 the
      // port gets its default device.
      if (const auto value = ini.ReadString(kPortSection, PortKey(portNumber));
          value && !value->empty() && value->size() <= kMaxValueLength) {
        mapped.Device = *value;
        mapped.Source = TDeviceSource::SettingsKey;
        return mapped;
      }
      break;
  }
  mapped.Device = DefaultDevice(portNumber, devRoot);
  return mapped;
}

}  // namespace

TPortDevice MapPortNumber(const std::string& settingsFile, int portNumber,
                          const std::string& devRoot) {
  // The temporary lives until MapWith returns, and the result holds strings of its own.
  return MapWith(TIniFile(settingsFile), settingsFile, portNumber, devRoot);
}

std::vector<TPortDevice> MapPortNumbers(const std::string& settingsFile,
                                        const std::string& devRoot) {
  const TIniFile ini(settingsFile);
  std::vector<TPortDevice> mapped;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    mapped.push_back(MapWith(ini, settingsFile, n, devRoot));
  }
  return mapped;
}
