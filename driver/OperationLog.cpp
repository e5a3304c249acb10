/*
 * Stamps and encodes a log line, then appends it with one call, turning a failure at either stage
 * into a reason.
 */
#include "driver/OperationLog.h"

#include <cstdint>
#include <cstring>

#include "funkce/funkce.h"
#include "platform/Cp1250.h"
#include "platform/LogStamp.h"

bool AppendLogLine(const std::string& logFile, const std::string& text, std::string& reason) {
  std::string line;
  try {
    line = Utf8ToCp1250(LogStamp() + " " + text + "\r\n");
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
  // The length is cast to 16 bits below: 65536 bytes would become 0.
  if (line.size() > 0xFFFF) {
    reason = "the line is too long";
    return false;
  }
  int error = 0;
  if (AppendToFile(logFile, reinterpret_cast<const std::uint8_t*>(line.data()),
                   static_cast<std::uint16_t>(line.size()), false, &error)) {
    return true;
  }
  // With error still 0, strerror would describe success.
  reason = logFile + ": " + (error != 0 ? std::strerror(error) : "the file cannot be written");
  return false;
}
