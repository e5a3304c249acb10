#include "tests/support/FakeSystem.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// sys/devices/<deviceFolder>/tty/<name>, linked from sys/class/tty/<name>,
// with its device link one or two folders up and a node in dev/.
void AddTty(const fs::path& sys, const fs::path& dev, const std::string& name,
            const std::string& deviceFolder, const std::string& type = {}) {
  const fs::path ttyFolder = sys / "devices" / deviceFolder / "tty" / name;
  fs::create_directories(ttyFolder);
  Write(ttyFolder / "uevent", "MAJOR=188\nMINOR=0\nDEVNAME=" + name + "\n");
  if (!type.empty()) Write(ttyFolder / "type", type + "\n");
  if (!deviceFolder.starts_with("virtual/"))
    fs::create_directory_symlink("../..", ttyFolder / "device");
  fs::create_directories(sys / "class" / "tty");
  fs::create_directory_symlink(fs::relative(ttyFolder, sys / "class" / "tty"),
                               sys / "class" / "tty" / name);
  Write(dev / name, "");
}

void BindDriver(const fs::path& sys, const std::string& deviceFolder, const std::string& bus,
                const std::string& driver) {
  const fs::path folder = sys / "devices" / deviceFolder;
  const fs::path target = sys / "bus" / bus / "drivers" / driver;
  fs::create_directories(folder);
  fs::create_directories(target);
  fs::create_directory_symlink(fs::relative(target, folder), folder / "driver");
}

void UsbDevice(const fs::path& sys, const std::string& folder, const std::string& vid,
               const std::string& pid, const std::string& manufacturer, const std::string& product,
               const std::string& serial) {
  const fs::path usb = sys / "devices" / folder;
  Write(usb / "idVendor", vid + "\n");
  Write(usb / "idProduct", pid + "\n");
  Write(usb / "manufacturer", manufacturer + "\n");
  Write(usb / "product", product + "\n");
  if (!serial.empty()) Write(usb / "serial", serial + "\n");
}

}  // namespace

TSystemRoots BuildFakeSystem(const std::string& root) {
  const fs::path sys = fs::path(root) / "sys";
  const fs::path dev = fs::path(root) / "dev";
  fs::create_directories(dev / "serial" / "by-id");

  // An FTDI adapter: the tty's device is the usb-serial port below the interface.
  const std::string ftdi = "pci0000:00/0000:00:14.0/usb1/1-2";
  UsbDevice(sys, ftdi, "0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3");
  AddTty(sys, dev, "ttyUSB0", ftdi + "/1-2:1.0/ttyUSB0");
  BindDriver(sys, ftdi + "/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
  fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / kFakeFtdiById);

  // A CDC ACM board without a serial number: the tty's device is the interface.
  const std::string acm = "pci0000:00/0000:00:14.0/usb1/1-3";
  UsbDevice(sys, acm, "2341", "0043", "Arduino (www.arduino.cc)", "Uno", "");
  AddTty(sys, dev, "ttyACM0", acm + "/1-3:1.0");
  BindDriver(sys, acm + "/1-3:1.0", "usb", "cdc_acm");

  AddTty(sys, dev, "ttyAMA0", "platform/soc/fe201000.serial");
  BindDriver(sys, "platform/soc/fe201000.serial", "amba", "uart-pl011");
  AddTty(sys, dev, "ttySC0", "platform/soc/fe204000.spi/spi_master/spi0/spi0.0");
  BindDriver(sys, "platform/soc/fe204000.spi/spi_master/spi0/spi0.0", "spi", "sc16is7xx");

  // 8250 ports as Linux 6.1 has them: a PNP port with a 16550A, and a
  // placeholder of the legacy platform device with no UART (type 0).
  AddTty(sys, dev, "ttyS0", "pnp0/00:04", "4");
  BindDriver(sys, "pnp0/00:04", "pnp", "serial");
  AddTty(sys, dev, "ttyS1", "platform/serial8250", "0");
  BindDriver(sys, "platform/serial8250", "platform", "serial8250");

  // Since Linux 6.5 the serial-base layer puts a port and a controller between
  // the tty and its driver.
  for (const auto& [name, type] : {std::pair{"ttyS5", "0"}, std::pair{"ttyS12", "4"}}) {
    const std::string index = std::string(name).substr(4);
    const std::string port = "platform/serial8250/serial8250:0/serial8250:0." + index;
    AddTty(sys, dev, name, port, type);
    BindDriver(sys, port, "serial-base", "port");
  }
  BindDriver(sys, "platform/serial8250/serial8250:0", "serial-base", "ctrl");

  AddTty(sys, dev, "tty0", "virtual/tty");
  // A device folder that no driver is bound to.
  AddTty(sys, dev, "ttyGHOST0", "platform/ghost");
  return TSystemRoots{sys.string(), dev.string()};
}
