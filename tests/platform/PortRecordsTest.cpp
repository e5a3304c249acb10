// The Windows port listing's records, in the form SetupAPI gives them for
// common adapters, turned into listed ports on any system.
#include "platform/PortRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

// The record goes in and the expected port comes out. The fixtures below fill TPortRecord by
// position, so reordering its string fields would still compile and put texts in the wrong place.
struct TRecordCase {
  const char* name;
  TPortRecord record;
  TSerialPortInfo expected;
};

// The instance ID on this bus joins VID, PID and serial with '+' and ends the serial with an extra
// 'A'. The parent's ID holds the plain A1B2C3, which is what the case expects.
TPortRecord Ftdi() {
  return {"COM3",
          "USB Serial Port (COM3)",
          "USB Serial Port",
          "FTDI",
          "FTSER2K",
          {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
          "FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000",
          "USB\\VID_0403&PID_6001\\A1B2C3"};
}

// The last part of the instance ID, 5&2E8C3A1&0&2, contains '&', so the expected serial is empty.
// The parent is a hub without VID or PID, and its own last part must not be shown as a serial
// either.
TPortRecord Ch340() {
  return {"COM4",
          "USB-SERIAL CH340 (COM4)",
          "USB-SERIAL CH340",
          "wch.cn",
          "CH341SER_A64",
          {"USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523"},
          "USB\\VID_1A86&PID_7523\\5&2E8C3A1&0&2",
          "USB\\ROOT_HUB30\\4&1B2C3D4E&0&0"};
}

// Here the device's own last part has no '&', so it is the serial as it stands and the hub above
// is not needed.
TPortRecord CdcAcm() {
  return {"COM7",
          "USB Serial Device (COM7)",
          "USB Serial Device",
          "Microsoft",
          "usbser",
          {"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"},
          "USB\\VID_2341&PID_0043\\75735353035351F0F0A1",
          "USB\\ROOT_HUB30\\4&1B2C3D4E&0&0"};
}

// The last part of the interface's own ID contains '&', as with the CH340, but the parent carries
// the same VID and PID and ends in 00A1B2C3.
TPortRecord DualInterface() {
  return {"COM12",
          "Silicon Labs Dual CP2105 USB to UART Bridge: Enhanced COM Port (COM12)",
          "Silicon Labs Dual CP2105 USB to UART Bridge: Enhanced COM Port",
          "Silicon Labs",
          "silabser",
          {"USB\\VID_10C4&PID_EA70&REV_0100&MI_00", "USB\\VID_10C4&PID_EA70&MI_00"},
          "USB\\VID_10C4&PID_EA70&MI_00\\6&1A2B3C4D&0&0000",
          "USB\\VID_10C4&PID_EA70\\00A1B2C3"};
}

// This record does have a manufacturer and a description; the expected port leaves both empty
// because no ID names a USB device, while driver and friendly name stay.
TPortRecord BuiltIn() {
  return {"COM1",   "Communications Port (COM1)",  "Communications Port", "(Standard port types)",
          "Serial", {"ACPI\\PNP0501", "*PNP0501"}, "ACPI\\PNP0501\\0",    "ACPI\\PNP0A08\\0"};
}

// All eight parameters are strings, so swapped arguments compile unnoticed. The order is not that
// of the records: the driver comes before the friendly name, and the manufacturer before the
// product.
TSerialPortInfo Port(std::string name, std::string driver, std::string friendly, std::string vid,
                     std::string pid, std::string manufacturer, std::string product,
                     std::string serial) {
  TSerialPortInfo p;
  // Device must be built before the next line moves name away; COM3 gives \\.\COM3.
  p.Device = "\\\\.\\" + name;
  p.Name = std::move(name);
  p.Driver = std::move(driver);
  p.FriendlyName = std::move(friendly);
  p.Vid = std::move(vid);
  p.Pid = std::move(pid);
  p.Manufacturer = std::move(manufacturer);
  p.Product = std::move(product);
  p.Serial = std::move(serial);
  return p;
}

class PortRecordTest : public ::testing::TestWithParam<TRecordCase> {};

// The fields are compared one by one with EXPECT, so a failing case reports each field that
// differs. A field added to TSerialPortInfo goes unchecked until it gets a line here.
TEST_P(PortRecordTest, GivesTheListedPort) {
  const TSerialPortInfo got = PortInfoFromRecord(GetParam().record);
  const TSerialPortInfo& want = GetParam().expected;
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.Device, want.Device);
  EXPECT_EQ(got.Driver, want.Driver);
  EXPECT_EQ(got.FriendlyName, want.FriendlyName);
  EXPECT_EQ(got.Vid, want.Vid);
  EXPECT_EQ(got.Pid, want.Pid);
  EXPECT_EQ(got.Manufacturer, want.Manufacturer);
  EXPECT_EQ(got.Product, want.Product);
  EXPECT_EQ(got.Serial, want.Serial);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, PortRecordTest,
    ::testing::Values(
        // The serial comes from the USB device above FTDI's own bus.
        TRecordCase{"FtdiOnItsOwnBus", Ftdi(),
                    Port("COM3", "FTSER2K", "USB Serial Port (COM3)", "0403", "6001", "FTDI",
                         "USB Serial Port", "A1B2C3")},
        // No serial number: Windows makes an instance ID with '&' up, which is none.
        TRecordCase{"Ch340WithoutSerial", Ch340(),
                    Port("COM4", "CH341SER_A64", "USB-SERIAL CH340 (COM4)", "1A86", "7523",
                         "wch.cn", "USB-SERIAL CH340", "")},
        TRecordCase{"CdcAcmWithSerial", CdcAcm(),
                    Port("COM7", "usbser", "USB Serial Device (COM7)", "2341", "0043", "Microsoft",
                         "USB Serial Device", "75735353035351F0F0A1")},
        // One interface of a composite device: the device above has the serial.
        TRecordCase{
            "InterfaceOfACompositeDevice", DualInterface(),
            Port("COM12", "silabser",
                 "Silicon Labs Dual CP2105 USB to UART Bridge: Enhanced COM Port (COM12)", "10C4",
                 "EA70", "Silicon Labs",
                 "Silicon Labs Dual CP2105 USB to UART Bridge: Enhanced COM Port", "00A1B2C3")},
        // No USB: no IDs, and no maker or product to show beside them.
        TRecordCase{"BuiltInUart", BuiltIn(),
                    Port("COM1", "Serial", "Communications Port (COM1)", "", "", "", "", "")}),
    [](const ::testing::TestParamInfo<TRecordCase>& param) {
      // GoogleTest needs these names to be unique and made of letters, digits and underscores, so
      // a case name can't hold spaces or hyphens.
      return std::string(param.param.name);
    });

TEST(PortRecords, ListsComPortsInNumberOrderAndLeavesOthersOut) {
  // Only the port name differs from the built-in port that is listed, so it alone must keep LPT1
  // out.
  TPortRecord printer = BuiltIn();
  printer.PortName = "LPT1";
  TPortRecord nameless = Ch340();
  nameless.PortName = "";
  // Six records go in as COM12, LPT1, COM7, COM1, an empty name and COM3. Sorting the names as
  // text would put COM12 before COM3, which the expected order rules out.
  const std::vector<TSerialPortInfo> ports =
      PortInfosFromRecords({DualInterface(), printer, CdcAcm(), BuiltIn(), nameless, Ftdi()});
  std::vector<std::string> names;
  for (const TSerialPortInfo& p : ports) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM3", "COM7", "COM12"}));
}

}  // namespace
