/*
 * Lists the serial ports from SetupAPI. ListSerialPorts walks the present devices of the ports
 * class, gathers each one's registry texts and ids into a TPortRecord, and has
 * PortInfosFromRecords turn the records into the listing. A text that cannot be read stays empty
 * and does not drop the device's record. Devices are compared by name alone, without asking the
 * system.
 */
#include "platform/PortNaming.h"

#include <windows.h>
// After windows.h.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include "funkce/SystemText_win32.h"
#include "platform/PortRecords.h"

namespace {

// Brings both spellings together: \\.\com3 and COM3 each give COM3.
std::string UpperName(std::string name) {
  if (name.starts_with("\\\\.\\")) name.erase(0, 4);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[1024] = {};
  DWORD type = 0;
  // The size is in bytes. Two are held back, so the zeroed buffer's last character stays zero and
  // ends the text even if the stored one lacks its end.
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                         reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                         nullptr)) {
    return {};
  }
  return win32::Narrow(buffer);
}

std::vector<std::string> MultiProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[2048] = {};
  DWORD type = 0;
  std::vector<std::string> values;
  // Four bytes are held back here: a list ends with two zero characters, and the loop below relies
  // on them.
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                         reinterpret_cast<BYTE*>(buffer), sizeof buffer - 4,
                                         nullptr)) {
    return values;
  }
  // Steps over each text and its zero; an empty text closes the list.
  for (const wchar_t* at = buffer; *at != L'\0'; at += wcslen(at) + 1) {
    values.push_back(win32::Narrow(at));
  }
  return values;
}

std::string InstanceId(DEVINST instance) {
  wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(instance, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return win32::Narrow(buffer);
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  // This call reports failure with INVALID_HANDLE_VALUE, not with null.
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  // The registry may hold a string without its closing zero, so the last character is kept out of
  // reach.
  DWORD size = sizeof name - 2;
  DWORD type = 0;
  const LONG rc =
      RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? win32::Narrow(name) : std::string();
}

}  // namespace

std::string DefaultDevice(int portNumber, const std::string&) {
  return "\\\\.\\COM" + std::to_string(portNumber);
}

bool SameDevice(const std::string& a, const std::string& b) {
  // Two empty names are not the same device.
  return !a.empty() && UpperName(a) == UpperName(b);
}

std::string ActiveConsoleOf(const std::string&, const TSystemRoots&) {
  return {};
}

std::vector<TSerialPortInfo> ListSerialPorts(const TSystemRoots&) {
  std::vector<TPortRecord> records;
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return {};
  SP_DEVINFO_DATA device{};
  // SetupAPI refuses the structure unless its size is set before the first call.
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    TPortRecord record;
    record.PortName = PortNameOf(set, device);
    record.FriendlyName = Property(set, device, SPDRP_FRIENDLYNAME);
    record.Description = Property(set, device, SPDRP_DEVICEDESC);
    record.Manufacturer = Property(set, device, SPDRP_MFG);
    record.Service = Property(set, device, SPDRP_SERVICE);
    record.HardwareIds = MultiProperty(set, device, SPDRP_HARDWAREID);
    record.InstanceId = InstanceId(device.DevInst);
    DEVINST parent = 0;
    // Without a parent the field stays empty and the record is still kept.
    if (CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
      record.ParentInstanceId = InstanceId(parent);
    }
    records.push_back(std::move(record));
  }
  // Only after the loop: the property reads above work on this set.
  SetupDiDestroyDeviceInfoList(set);
  return PortInfosFromRecords(records);
}
