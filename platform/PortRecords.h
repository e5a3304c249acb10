#pragma once
// A serial port as Windows' SetupAPI describes it, and what the listing makes
// of it. Pure text work, so it is tested on records taken from real adapters
// on every system; PortNaming_win32.cpp reads the records.
#include <string>
#include <vector>

#include "platform/PortNaming.h"

struct TPortRecord {
  std::string PortName;                  // the device key's PortName: COM3
  std::string FriendlyName;              // SPDRP_FRIENDLYNAME: USB Serial Port (COM3)
  std::string Description;               // SPDRP_DEVICEDESC: USB Serial Port
  std::string Manufacturer;              // SPDRP_MFG: FTDI
  std::string Service;                   // SPDRP_SERVICE: FTDIBUS
  std::vector<std::string> HardwareIds;  // SPDRP_HARDWAREID: FTDIBUS\COMPORT&VID_0403&PID_6001
  std::string InstanceId;                // FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000
  std::string ParentInstanceId;          // the USB device's: USB\VID_0403&PID_6001\A1B2C3
};

// VID, PID (four upper-case hex digits) and serial of a USB adapter; empty
// when the record names no USB device. The serial is the last part of the USB
// device's instance ID when the device gave one (Windows makes up an ID with
// '&' in it for a device without a serial number).
TSerialPortInfo PortInfoFromRecord(const TPortRecord& record);

// COM3 before COM10; records without a COM name are left out.
std::vector<TSerialPortInfo> PortInfosFromRecords(const std::vector<TPortRecord>& records);
