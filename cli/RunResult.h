#pragma once
// How a run of the command line ended: its result, the exit code, the JSON
// codes scripts read, and the facts its reports and record carry.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/CliOptions.h"
#include "driver/WriteView.h"

enum class TCliResult {
  Written,
  Checked,             // --dry-run found image, settings and port fit
  Cancelled,           // SIGINT/SIGTERM/SIGHUP, through the engine's cancel
  NoAnswer,            // ended before the first subpage went out
  StoppedPartWay,      // ended after subpages went out: the program is incomplete
  ImageRefused,        // missing, wrong size, unreadable or empty image
  PortUnavailable,     // the port did not open
  LogUnavailable,      // --require-log and the log cannot be appended
  RecordUnavailable,   // --record and the record cannot be appended
  TraceUnavailable,    // --trace and the trace file cannot be written
  BrokenInstallation,  // the Windows-1250 code converter is missing
  Usage,               // the command line was refused
};

// "written", "checked", "cancelled", "no_answer", "stopped_part_way",
// "image_refused", "port_unavailable", "log_unavailable", "record_unavailable",
// "trace_unavailable", "broken_installation", "usage".
const char* ResultName(TCliResult result);
int ExitCodeOf(TCliResult result);

// How a write that did not complete was stopped.
enum class TStopCause { Timeout, Restarts, PortLost, Unconfirmed };

// "not_found", "busy", "permission", "lost", else "other".
const char* PortErrorCode(TPortError error);
// The JSON error code of a refused start: "no_port", "image_missing",
// "image_wrong_size", "image_empty", "image_unreadable", or the port's code.
std::string RefusalCode(const TWriteRefusal& refusal);

// The image as the engine loaded it, without the parity page.
struct TImageFacts {
  std::int64_t Size = 0;
  std::string Sha256;  // lower-case hex
};

// What the write counted: rewrites after differing echoes, resends by the
// resend timer.
struct TWriteCounts {
  int Rewrites = 0;
  int Resends = 0;
  int Restarts = 0;  // the controller started over
};

// How a run ended, for the record of the unit.
struct TRunSummary {
  TCliResult Result = TCliResult::Written;
  int ExitCode = 0;
  std::int64_t EndMs = 0;
  std::optional<TImageFacts> Image;  // none when the image was not loaded
  std::string Serial;                // the controller's, "" when not read
  std::string ProductionDate;
  int PagesWritten = 0;  // the parity page included
  int SubpagesConfirmed = 0;
  TWriteCounts Counts;
  std::string Cause;              // as in the finished event; empty when none
  bool PageWriteStarted = false;  // the first subpage went out
  std::string Verdict;            // the diagnosis's code; empty when there is none
};
