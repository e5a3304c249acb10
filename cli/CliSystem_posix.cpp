/*
 * Supplies the help texts for a POSIX system and checks the device of a port mapping in two steps.
 * MappedDevice judges only the spelling and returns the path unchanged; MappedDevicePresence then
 * asks the file system. An empty result from the first means refusal, with the reason in why.
 */
#include "cli/CliSystem.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// The INI layer keeps at most this much of a value.
constexpr std::size_t kMaxDeviceLength = 2047;

}  // namespace

const char* PortHelpText() {
  return "  --port N|PATH      port number 1-25 (Com N: key Com<N> in section ComPort of\n"
         "                     the settings file below, else /dev/ttyS<N-1>)\n"
         "                     or a device path used as it is\n";
}

const char* PortListHelpText() {
  return "  --list-ports       list serial devices (by-id link, driver, USB VID:PID, maker,\n"
         "                     product, serial number) and the Com numbers they map to\n"
         "  --map-port N=DEVICE  write Com<N>=DEVICE into the settings file, keeping the rest;\n"
         "                     DEVICE is an absolute path, best a /dev/serial/by-id link;\n"
         "                     a device not present now is written with a warning;\n"
         "                     exit 1 when the settings file cannot be read or written\n";
}

const char* BrokenInstallHelpText() {
  return "            7 broken installation (the Windows-1250 converter is missing),\n";
}

const char* CancelHelpText() {
  return "SIGINT/SIGTERM/SIGHUP";
}

std::string MappedDevice(const std::string& device, std::string& why) {
  if (device.empty() || device.front() != '/') {
    why = "the device must be an absolute path, e.g. /dev/ttyUSB0: " + device;
    return {};
  }
  // Line breaks and trailing blanks are refused because the path becomes one value in an INI file;
  // 2047 characters pass, 2048 do not. The empty path was turned away above, so back() is valid
  // here.
  if (device.find_first_of("\r\n") != std::string::npos || device.back() == ' ' ||
      device.back() == '\t' || device.size() > kMaxDeviceLength) {
    why = "the device path cannot be kept in the settings file as given";
    return {};
  }
  return device;
}

TDevicePresence MappedDevicePresence(const std::string& device, std::string& why) {
  struct stat info {};
  // stat follows links, so a by-id link is judged by the device it points to, and a dangling one
  // is Missing.
  if (::stat(device.c_str(), &info) != 0) {
    why = std::strerror(errno);
    return TDevicePresence::Missing;
  }
  return S_ISCHR(info.st_mode) ? TDevicePresence::Present : TDevicePresence::NotSerial;
}
