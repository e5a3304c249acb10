/*
 * Turns a unit's record into one JSON line and appends it to the record file. AddUsbIdentity has
 * to run before RecordLine if the port's USB fields are to appear in the line. AppendRecord takes
 * the finished text and reports a failure in words through reason.
 */
#include "cli/UnitRecord.h"

#include <cerrno>
#include <cstring>

#include "cli/JsonLine.h"
#include "cli/TextFormat.h"
#include "driver/WriteDriver.h"
#include "funkce/funkce.h"

// RecordProblem also calls this on a record without its end, just for the length; the end time and
// duration mean nothing then.
std::string RecordLine(const TUnitRecord& r) {
  return TJsonLine()
      .Str("tool", "dazeduzaro-cli")
      .Str("version", TWriteDriver::kVersion)
      .Str("start", FormatIsoTimestamp(r.StartMs))
      .Str("end", FormatIsoTimestamp(r.EndMs))
      .Str("station", r.Station)
      .Str("operator", r.Operator)
      .Str("host", r.Host)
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
      .Str("identification_c", r.IdentificationC)
      .Str("identification_d", r.IdentificationD)
      .Str("result", r.Result)
      .Str("cause", r.Cause)
      .Str("verdict", r.Verdict)
      .Int("exit_code", r.ExitCode)
      .Int("pages", r.Pages)
      .Int("subpages", r.Subpages)
      .Int("stop_page", r.StopPage)
      .Int("stop_subpage", r.StopSubpage)
      .Int("rewrites", r.Rewrites)
      .Int("resends", r.Resends)
      .Int("restarts", r.Restarts)
      .Int("duration_ms", r.EndMs - r.StartMs)
      .Text();
}

std::string HexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up could be a negative char and index before the table;
    // 0xA5 gives "a5".
    const auto b = static_cast<unsigned char>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

void AddUsbIdentity(TUnitRecord& record, const TSystemRoots& roots) {
  if (record.Device.empty()) return;
  for (const TSerialPortInfo& port : ListSerialPorts(roots)) {
    // The names are compared first, and SameDevice is asked only when they differ. The first match
    // wins; with no match the record stays as it was.
    if (port.Device != record.Device && !SameDevice(port.Device, record.Device)) continue;
    record.UsbVid = port.Vid;
    record.UsbPid = port.Pid;
    record.UsbSerial = port.Serial;
    return;
  }
}

bool AppendRecord(const std::string& path, const std::string& line, std::chrono::milliseconds wait,
                  std::string& reason) {
  // Must come before the cast to 16 bits below, which would turn a length of 65540 into 4;
  // kMaxRecordLine therefore has to stay within 65535.
  if (line.size() > kMaxRecordLine) {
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
  // EWOULDBLOCK gets its own words, because the system's text would not mention the lock or how
  // long the run waited. On success reason is left untouched.
  reason = path + ": " +
           (error == EWOULDBLOCK
                ? "another program held its lock for " + std::to_string(wait.count()) + " ms"
                : std::string(std::strerror(error)));
  return false;
}
