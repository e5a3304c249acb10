#pragma once
// Port naming: which device a port number "Com n" opens, and which serial
// devices the system has. Opens no port. The settings file may map a number to
// a device (PortNaming.cpp), else it is /dev/ttyS<n-1> on Linux
// (PortNaming_posix.cpp) and "\\.\COM<n>" on Windows (PortNaming_win32.cpp);
// the listing comes from sysfs on Linux and from SetupAPI on Windows.
#include <string>
#include <vector>

inline constexpr int kFirstPortNumber = 1;
inline constexpr int kLastPortNumber = 25;
inline constexpr const char* kPortSection = "ComPort";

// Where the device of a port came from.
enum class TDeviceSource {
  SettingsKey,  // key Com<n> in section ComPort of the settings file
  Default,      // /dev/ttyS<n-1> (\\.\COM<n>): the settings file holds no such key, or is missing
  SettingsUnusable,  // the settings file exists but cannot be used: no device at all
  Path,              // a device path given as it is
};

struct TPortDevice {
  int Number = 0;      // 1..25; 0 for a path given as it is
  std::string Device;  // empty when there is none to trust
  TDeviceSource Source = TDeviceSource::Path;
  std::string SettingsFile;
  std::string Problem;  // "the settings file ... cannot be read: ..." when it cannot be used
  bool SettingsMissing = false;

  // Where the device came from, for a message: "key Com3 in /x/DazeDuzaro.ini",
  // "the default for Com 3 (/x/DazeDuzaro.ini has no key Com3)", ...
  [[nodiscard]] std::string Origin() const;
};

// "Com<n>", the settings key of port n.
std::string PortKey(int portNumber);

// /dev/ttyS<n-1> (Windows: \\.\COM<n>), the device of port n when nothing else
// names one.
std::string DefaultDevice(int portNumber, const std::string& devRoot = "/dev");

// The device of port n: the key Com<n> in section ComPort of the settings
// file, else the default device. A settings file that exists but cannot be
// read gives no device, so a write never goes to a port nobody chose.
TPortDevice MapPortNumber(const std::string& settingsFile, int portNumber,
                          const std::string& devRoot = "/dev");

// The devices of every port number, 1..25 in order, from one reading of the
// settings file (which may be large, and must not change between numbers).
std::vector<TPortDevice> MapPortNumbers(const std::string& settingsFile,
                                        const std::string& devRoot = "/dev");

// A device given as a path, used as it is.
TPortDevice PortDeviceOfPath(const std::string& path);

// One serial port the system has: on Linux from /sys/class/tty/<name>/device,
// on Windows from the device's SetupAPI record (PortRecords.h).
struct TSerialPortInfo {
  std::string Name;          // ttyUSB0; COM3
  std::string Device;        // /dev/ttyUSB0; \\.\COM3
  std::string ById;          // its /dev/serial/by-id link, if any (Linux)
  std::string Driver;        // ftdi_sio, cdc_acm, serial8250, pl011, ...; FTDIBUS, usbser, Serial
  std::string FriendlyName;  // "USB Serial Port (COM3)" (Windows)
  // USB adapters only; VID and PID as four hex digits.
  std::string Vid;
  std::string Pid;
  std::string Manufacturer;
  std::string Product;
  std::string Serial;
};

// The roots under which the system's sysfs and device folders are looked up;
// tests point them at a tree of their own. Windows asks SetupAPI instead.
struct TSystemRoots {
  std::string Sys = "/sys";
  std::string Dev = "/dev";
};

// Every tty with a driver behind it, in name order (ttyS2 before ttyS10).
// serial8250 placeholders whose UART type is unknown (no UART behind the
// node) are left out, as QSerialPortInfo leaves them out.
std::vector<TSerialPortInfo> ListSerialPorts(const TSystemRoots& roots = {});

// The same device for both paths, through links; false when either is missing.
bool SameDevice(const std::string& a, const std::string& b);

// The name of the active system console the device is (as the kernel lists
// it in <Sys>/class/tty/console/active: "ttyS0"), empty when it is none.
// Telegrams sent there would go onto the console line. Windows keeps no
// console on a serial port: always empty there.
std::string ActiveConsoleOf(const std::string& device, const TSystemRoots& roots = {});
