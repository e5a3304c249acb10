#pragma once
// A small sysfs and /dev tree in a folder of its own, laid out as the kernel
// lays out its serial ports: USB adapters (ftdi_sio, cdc_acm), on-chip UARTs
// (pl011, sc16is7xx), 8250 ports with and without a UART behind them in the
// layouts before and since the serial-base layer, a virtual console and a
// tty without a driver.
#include <string>

#include "platform/PortNaming.h"

// Builds the tree under root (which must exist) and returns its roots.
TSystemRoots BuildFakeSystem(const std::string& root);

// The by-id link the tree has for ttyUSB0.
inline constexpr const char* kFakeFtdiById = "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
