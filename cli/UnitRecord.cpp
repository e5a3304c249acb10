#include "cli/UnitRecord.h"

#include <cerrno>
#include <cstring>

#include "cli/JsonLine.h"
#include "cli/TextFormat.h"
#include "driver/WriteDriver.h"
#include "funkce/funkce.h"

std::string RecordLine(const TUnitRecord& r) {
  return TJsonLine()
      .Str("tool", "dazeduzaro-cli")
      .Str("version", TWriteDriver::kVersion)
      .Str("start", FormatIsoTimestamp(r.StartMs))
      .Str("end", FormatIsoTimestamp(r.EndMs))
      .Str("station", r.Station)
      .Str("operator", r.Operator)
      .Str("port", r.Port)
      .Str("device", r.Device)
      .Str("usb_vid", r.UsbVid)
      .Str("usb_pid", r.UsbPid)
      .Str("usb_serial", r.UsbSerial)
      .Str("image", r.Image)
      .Int("image_size", r.ImageSize)
      .Str("image_sha256", r.ImageSha256)
      .Str("serial", r.Serial)
      .Str("production_date", r.ProductionDate)
      .Str("result", r.Result)
      .Int("exit_code", r.ExitCode)
      .Int("pages", r.Pages)
      .Int("subpages", r.Subpages)
      .Int("rewrites", r.Rewrites)
      .Int("resends", r.Resends)
      .Str("verdict", r.Verdict)
      .Int("duration_ms", r.EndMs - r.StartMs)
      .Text();
}

void AddUsbIdentity(TUnitRecord& record, const TSystemRoots& roots) {
  if (record.Device.empty()) return;
  for (const TSerialPortInfo& port : ListSerialPorts(roots)) {
    if (port.Device != record.Device && !SameDevice(port.Device, record.Device)) continue;
    record.UsbVid = port.Vid;
    record.UsbPid = port.Pid;
    record.UsbSerial = port.Serial;
    return;
  }
}

bool AppendRecord(const std::string& path, const std::string& line, std::chrono::milliseconds wait,
                  std::string& reason) {
  if (line.size() > 0xFFFF) {
    reason = path + ": the line is too long";
    return false;
  }
  // Never for ever: a reader that keeps the lock costs this run its line,
  // not the production line its station. Missing folders are made, as for
  // the log, which the check at the start counted on.
  int error = 0;
  if (AppendToFile(path, reinterpret_cast<const std::uint8_t*>(line.data()),
                   static_cast<std::uint16_t>(line.size()), false, &error, wait)) {
    return true;
  }
  reason = path + ": " +
           (error == EWOULDBLOCK
                ? "another program held its lock for " + std::to_string(wait.count()) + " ms"
                : std::string(std::strerror(error)));
  return false;
}
