#include "cli/CliSystem.h"

#include <windows.h>

#include <cctype>

namespace {

// COM port numbers Windows gives out.
constexpr int kMaxComNumber = 255;

}  // namespace

const char* PortHelpText() {
  return "  --port N|PATH      port number 1-25 (Com N: the port of key Com<N> in section\n"
         "                     ComPort of the settings file below, else COM<N>)\n"
         "                     or a device name used as it is, e.g. \\\\.\\COM12\n";
}

const char* PortListHelpText() {
  return "  --list-ports       list serial ports (name, driver, USB VID:PID, maker,\n"
         "                     product, serial number) and the Com numbers they map to\n"
         "  --map-port N=DEVICE  make Com N open another COM port: write Com<N>=\\\\.\\COM<M>\n"
         "                     into the settings file, keeping the rest; DEVICE is COM<M>\n"
         "                     or \\\\.\\COM<M> (adapters get high numbers: 3=COM12 lets\n"
         "                     Com 3 of the window reach COM12); a port not present now\n"
         "                     is written with a warning;\n"
         "                     exit 1 when the settings file cannot be read or written\n";
}

const char* BrokenInstallHelpText() {
  return "";
}

const char* CancelHelpText() {
  return "Ctrl-C, Ctrl-Break, the console closed";
}

std::string MappedDevice(const std::string& given, std::string& why) {
  std::string name = given;
  if (name.starts_with("\\\\.\\")) name.erase(0, 4);
  // Four to six characters leave room for COM and one to three digits, which also keeps stoi below
  // within range. Once com is false, both loops stop.
  bool com = name.size() > 3 && name.size() <= 6;
  for (std::size_t i = 0; com && i < 3; ++i) {
    com = std::toupper(static_cast<unsigned char>(name[i])) == "COM"[i];
  }
  for (std::size_t i = 3; com && i < name.size(); ++i) {
    com = name[i] >= '0' && name[i] <= '9';
  }
  const int number = com ? std::stoi(name.substr(3)) : 0;
  // com is tested first, so name[3] exists when it is read. COM0 and COM012 fail on the leading
  // zero, COM256 on the limit; com12 passes and comes back as \\.\COM12.
  if (!com || name[3] == '0' || number > kMaxComNumber) {
    why = "the device must be a COM port, COM1-COM255, e.g. COM12 or \\\\.\\COM12: " + given;
    return {};
  }
  return "\\\\.\\COM" + std::to_string(number);
}

TDevicePresence MappedDevicePresence(const std::string& device, std::string& why) {
  const std::string name = device.substr(4);  // MappedDevice gave \\.\COM<M>
  char target[1024];
  if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) return TDevicePresence::Present;
  why = "the system has no port " + name;
  return TDevicePresence::Missing;
}
