#pragma once
// The record a production line keeps of every unit: one JSON line per write
// attempt (--record FILE), appended whole under a lock so that many writers
// can share one file.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/PortNaming.h"

struct TUnitRecord {
  std::int64_t StartMs = 0;  // milliseconds since 1970, UTC
  std::int64_t EndMs = 0;
  std::string Station;
  std::string Operator;
  std::string Host;    // the machine's name
  std::string Port;    // as given: "Com 3" or the path
  std::string Device;  // the device that port is
  // The USB adapter's identity from sysfs; empty when not USB or not known.
  std::string UsbVid;
  std::string UsbPid;
  std::string UsbSerial;
  std::string Image;           // absolute
  std::int64_t ImageSize = 0;  // the bytes loaded, 0 when the image was not loaded
  std::string ImageSha256;     // of those bytes; empty when not loaded
  // The controller's identification (status panels 1 and 2); empty when not read.
  std::string Serial;
  std::string ProductionDate;
  // Identification blocks C and D as read, in hex; empty when not read.
  std::string IdentificationC;
  std::string IdentificationD;
  std::string Result;  // as in the finished event
  std::string Cause;   // as in the finished event: how a write stopped; empty otherwise
  // The diagnosis of a write that did not complete ("silent", "stopped"...);
  // empty for the others.
  std::string Verdict;
  int ExitCode = 0;
  int Pages = 0;     // pages confirmed, the parity page included
  int Subpages = 0;  // subpages confirmed
  // The subpage in hand when a write stopped after page writing began; -1 otherwise.
  int StopPage = -1;
  int StopSubpage = -1;
  int Rewrites = 0;
  int Resends = 0;
  int Restarts = 0;  // the controller started over
};

// The record as one JSON object and its newline.
std::string RecordLine(const TUnitRecord& record);

// The longest line AppendRecord takes.
inline constexpr std::size_t kMaxRecordLine = 0xFFFF;

// Lower-case hex of the bytes.
std::string HexOf(const std::string& bytes);

// Fills in the USB identity of the adapter behind device, where sysfs has it.
void AddUsbIdentity(TUnitRecord& record, const TSystemRoots& roots = {});

// How long a writer waits for another's lock before it gives up.
inline constexpr std::chrono::milliseconds kRecordLockWait{5000};

// Appends the line to the file (created with its folders when missing) under an exclusive
// flock, waited for at most `wait`; a line that does not fit whole is taken
// out again. False with the reason when the line is not in the file.
bool AppendRecord(const std::string& path, const std::string& line, std::chrono::milliseconds wait,
                  std::string& reason);
