/*
 * Tests how serial ports are listed and named, using made-up systems and numbers instead of the
 * machine's own ports. A system tree built in a temporary folder is listed once, and the rows are
 * looked up in that shared result. The Com number rows each put their own settings into a fresh
 * folder, ask for Com 3 and compare the device, its source and the explanation. The terminal rows
 * pass device numbers straight to the check, so they open no device.
 */
#include "platform/PortNaming.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CommPortDriver.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/RowNames.h"

namespace fs = std::filesystem;

namespace {

using dztest::PrintTo;

// mkdtemp overwrites the six X in place, so the string must be writable and then holds the real
// path. An empty result means the folder could not be made.
std::string MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "ports.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// --- the serial ports sysfs shows ------------------------------------------

struct TSysfsRow {
  const char* name;
  int position;  // in the listing; -1 when left out
  const char* driver;
  // The bare link name, which the test joins to the by-id folder; empty when the port has no link.
  const char* byId;
  const char* vid;
  const char* pid;
  const char* manufacturer;
  const char* product;
  const char* serial;
};

// The tree is built and listed once for the suite, since the rows only read the result. The
// expected device paths are composed from the same roots_ that the listing was given.
class SysfsListing : public ::testing::TestWithParam<TSysfsRow> {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTempFolder();
    roots_ = BuildFakeSystem(root_);
    ports_ = ListSerialPorts(roots_);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static std::string root_;
  static TSystemRoots roots_;
  static std::vector<TSerialPortInfo> ports_;
};
std::string SysfsListing::root_;
TSystemRoots SysfsListing::roots_;
std::vector<TSerialPortInfo> SysfsListing::ports_;

TEST_P(SysfsListing, ShowsThePortWithItsIdentity) {
  const TSysfsRow& row = GetParam();
  const auto found = std::find_if(ports_.begin(), ports_.end(),
                                  [&](const TSerialPortInfo& p) { return p.Name == row.name; });
  // A left-out row ends here, so its empty strings are never compared.
  if (row.position < 0) {
    EXPECT_EQ(found, ports_.end()) << row.name << " should be left out";
    return;
  }
  ASSERT_NE(found, ports_.end()) << row.name;
  EXPECT_EQ(found - ports_.begin(), row.position);
  EXPECT_EQ(found->Device, roots_.Dev + "/" + row.name);
  EXPECT_EQ(found->Driver, row.driver);
  EXPECT_EQ(found->ById, *row.byId ? roots_.Dev + "/serial/by-id/" + row.byId : "");
  EXPECT_EQ(found->Vid, row.vid);
  EXPECT_EQ(found->Pid, row.pid);
  EXPECT_EQ(found->Manufacturer, row.manufacturer);
  EXPECT_EQ(found->Product, row.product);
  EXPECT_EQ(found->Serial, row.serial);
}

// The positions follow plain character order: ttyS12 comes before ttySC0 because 1 sorts before C.
// Vendor and product ids are text, so 0403 keeps its leading zero.
INSTANTIATE_TEST_SUITE_P(
    Ports, SysfsListing,
    ::testing::Values(TSysfsRow{"ttyACM0", 0, "cdc_acm", "", "2341", "0043",
                                "Arduino (www.arduino.cc)", "Uno", ""},
                      TSysfsRow{"ttyAMA0", 1, "uart-pl011", "", "", "", "", "", ""},
                      TSysfsRow{"ttyS0", 2, "serial", "", "", "", "", "", ""},
                      TSysfsRow{"ttyS12", 3, "serial8250", "", "", "", "", "", ""},
                      TSysfsRow{"ttySC0", 4, "sc16is7xx", "", "", "", "", "", ""},
                      TSysfsRow{"ttyUSB0", 5, "ftdi_sio", kFakeFtdiById, "0403", "6001", "FTDI",
                                "FT232R USB UART", "A1B2C3"},
                      // 8250 placeholders with no UART behind them, before and since serial-base.
                      TSysfsRow{"ttyS1", -1, "", "", "", "", "", "", ""},
                      TSysfsRow{"ttyS5", -1, "", "", "", "", "", "", ""},
                      TSysfsRow{"tty0", -1, "", "", "", "", "", "", ""},
                      TSysfsRow{"ttyGHOST0", -1, "", "", "", "", "", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Com n to a device --------------------------------------------------------

enum class TSettingsKind { None, Text, Folder, Fifo };

// The content is written for the Text kind only. The device is empty where the settings are
// unusable, because no default is substituted then.
struct TMappingRow {
  const char* name;
  TSettingsKind kind;
  std::string content;
  TDeviceSource source;
  std::string device;  // "<dev>" stands for the default under the dev root
  std::string origin;  // a part of Origin()
};

// Each row gets its own folder, so a settings file, folder or FIFO from one row cannot be seen by
// the next.
class ComMapping : public ::testing::TestWithParam<TMappingRow> {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    // With an empty folder_ the settings path would lie in the root folder; a fatal failure here
    // keeps the test body from running.
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string folder_;
};

TEST_P(ComMapping, GivesTheDeviceAndWhereItCameFrom) {
  const TMappingRow& row = GetParam();
  const std::string settings = folder_ + "/DazeDuzaro.ini";
  switch (row.kind) {
    case TSettingsKind::None:
      break;
    case TSettingsKind::Text:
      std::ofstream(settings, std::ios::binary) << row.content;
      break;
    case TSettingsKind::Folder:
      fs::create_directory(settings);
      break;
    case TSettingsKind::Fifo:
      // Nobody writes into it: reading it would block for ever.
      ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
      break;
  }
  // The dev folder is never created, so the default path has to be given without finding the
  // device there.
  const TPortDevice mapped = MapPortNumber(settings, 3, folder_ + "/dev");
  EXPECT_EQ(mapped.Number, 3);
  EXPECT_EQ(mapped.Source, row.source);
  // Com numbers start at 1 and ttyS numbers at 0, so the default for Com 3 is ttyS2.
  EXPECT_EQ(mapped.Device, row.device == "<dev>" ? folder_ + "/dev/ttyS2" : row.device);
  EXPECT_NE(mapped.Origin().find(row.origin), std::string::npos) << mapped.Origin();
  if (row.source == TDeviceSource::SettingsUnusable) {
    EXPECT_NE(mapped.Origin().find(settings), std::string::npos) << mapped.Origin();
  }
}

// EmptyValue falls back to the default like a missing key, while an existing file that cannot be
// used as settings gives no device at all. Utf16 and Binary pass a length because they hold NULs:
// 2 bytes of mark and 9 characters of 2 bytes make 20. The split after \x7F keeps the E of ELF out
// of the escape.
INSTANTIATE_TEST_SUITE_P(
    Settings, ComMapping,
    ::testing::Values(
        TMappingRow{"Key", TSettingsKind::Text, "[ComPort]\r\nCislo=1\r\nCom3=/dev/ttyUSB0\r\n",
                    TDeviceSource::SettingsKey, "/dev/ttyUSB0", "key Com3 in "},
        TMappingRow{"KeyBehindAByteOrderMark", TSettingsKind::Text,
                    "\xEF\xBB\xBF[ComPort]\r\nCom3=/dev/ttyACM0\r\n", TDeviceSource::SettingsKey,
                    "/dev/ttyACM0", "key Com3"},
        TMappingRow{"OtherKeyOnly", TSettingsKind::Text, "[ComPort]\nCom4=/dev/ttyUSB0\n",
                    TDeviceSource::Default, "<dev>", "has no key Com3"},
        TMappingRow{"EmptyValue", TSettingsKind::Text, "[ComPort]\nCom3=\n", TDeviceSource::Default,
                    "<dev>", "the default for Com 3"},
        TMappingRow{"NoFile", TSettingsKind::None, "", TDeviceSource::Default, "<dev>",
                    "does not exist"},
        TMappingRow{"Folder", TSettingsKind::Folder, "", TDeviceSource::SettingsUnusable, "",
                    "it is a folder"},
        TMappingRow{"Fifo", TSettingsKind::Fifo, "", TDeviceSource::SettingsUnusable, "",
                    "it is a FIFO"},
        TMappingRow{"Utf16", TSettingsKind::Text,
                    std::string("\xFF\xFE[\0C\0o\0m\0P\0o\0r\0t\0]\0", 20),
                    TDeviceSource::SettingsUnusable, "", "UTF-16"},
        TMappingRow{"Binary", TSettingsKind::Text,
                    std::string("\x7F"
                                "ELF\x02\x01\x01\0\0",
                                9),
                    TDeviceSource::SettingsUnusable, "", "binary"},
        TMappingRow{"TextWithoutSection", TSettingsKind::Text, "Com3=/dev/ttyUSB0\nhello\n",
                    TDeviceSource::SettingsUnusable, "", "no [section]"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- the controlling terminal, by device number ------------------------------

struct TTerminalRow {
  const char* name;
  dev_t device;
  // Empty when the process has no controlling terminal.
  std::optional<dev_t> controlling;
  bool refused;
};

class ControllingTerminal : public ::testing::TestWithParam<TTerminalRow> {};

TEST_P(ControllingTerminal, IsRecognisedByDeviceNumber) {
  EXPECT_EQ(IsControllingTerminal(GetParam().device, GetParam().controlling), GetParam().refused);
}

// Major and minor must both match: 136,4 differs from 136,3 in the minor and 188,0 from 136,0 in
// the major, so neither is refused. 5,0 is refused even with no controlling terminal to compare.
INSTANTIATE_TEST_SUITE_P(
    Devices, ControllingTerminal,
    ::testing::Values(
        TTerminalRow{"DevTtyWithTerminal", makedev(5, 0), makedev(136, 3), true},
        TTerminalRow{"DevTtyWithoutTerminal", makedev(5, 0), std::nullopt, true},
        TTerminalRow{"TheTerminalItself", makedev(136, 3), makedev(136, 3), true},
        TTerminalRow{"AnotherPty", makedev(136, 4), makedev(136, 3), false},
        TTerminalRow{"SerialPortWithoutTerminal", makedev(4, 64), std::nullopt, false},
        TTerminalRow{"SerialPortThatIsTheConsoleTerminal", makedev(4, 64), makedev(4, 64), true},
        TTerminalRow{"UsbAdapter", makedev(188, 0), makedev(136, 0), false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
