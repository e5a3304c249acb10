/*
 * Maps results, port errors and refusals to the fixed words and exit codes that scripts read. The
 * functions keep no state, and the returned literals stay valid for the whole run. Changing a word
 * or a number here changes what callers of the program see.
 */
#include "cli/RunResult.h"

// The switch has no default, so a compiler can warn when a new result is left out; the return
// after it catches a value outside the enumeration.
const char* ResultName(TCliResult result) {
  switch (result) {
    case TCliResult::Written:
      return "written";
    case TCliResult::Checked:
      return "checked";
    case TCliResult::Cancelled:
      return "cancelled";
    case TCliResult::NoAnswer:
      return "no_answer";
    case TCliResult::StoppedPartWay:
      return "stopped_part_way";
    case TCliResult::ImageRefused:
      return "image_refused";
    case TCliResult::PortUnavailable:
      return "port_unavailable";
    case TCliResult::LogUnavailable:
      return "log_unavailable";
    case TCliResult::RecordUnavailable:
      return "record_unavailable";
    case TCliResult::TraceUnavailable:
      return "trace_unavailable";
    case TCliResult::BrokenInstallation:
      return "broken_installation";
    case TCliResult::Usage:
      return "usage";
  }
  return "unknown";
}

// Several results share a code: Checked exits like Written, and the log, record and trace failures
// exit alike. Only ResultName tells them apart.
int ExitCodeOf(TCliResult result) {
  switch (result) {
    case TCliResult::Written:
    case TCliResult::Checked:
      return kExitWritten;
    case TCliResult::Cancelled:
      return kExitCancelled;
    case TCliResult::NoAnswer:
      return kExitNoAnswer;
    case TCliResult::StoppedPartWay:
      return kExitStoppedPartWay;
    case TCliResult::ImageRefused:
      return kExitImageRefused;
    case TCliResult::PortUnavailable:
      return kExitPortUnavailable;
    case TCliResult::LogUnavailable:
    case TCliResult::RecordUnavailable:
    case TCliResult::TraceUnavailable:
      return kExitLogUnavailable;
    case TCliResult::BrokenInstallation:
      return kExitBrokenInstallation;
    case TCliResult::Usage:
      return kExitUsage;
  }
  return kExitUsage;
}

const char* PortErrorCode(TPortError error) {
  switch (error) {
    case TPortError::NotFound:
      return "not_found";
    case TPortError::Busy:
      return "busy";
    case TPortError::Permission:
      return "permission";
    case TPortError::Lost:
      return "lost";
    // Takes in each port error not listed above, so a newly added one is reported as "other"
    // without a compiler warning.
    default:
      return "other";
  }
}

std::string RefusalCode(const TWriteRefusal& refusal) {
  switch (refusal.Kind) {
    case TRefusalKind::NoPort:
      return "no_port";
    case TRefusalKind::ImageMissing:
      return "image_missing";
    case TRefusalKind::ImageWrongSize:
      return "image_wrong_size";
    case TRefusalKind::ImageEmpty:
      return "image_empty";
    case TRefusalKind::ImageInaccessible:
    case TRefusalKind::ImageUnreadable:
      return "image_unreadable";
    case TRefusalKind::PortUnavailable:
      // A port that did not open is reported by its own cause, such as "busy"; refusal.PortError
      // is read for this kind alone.
      return PortErrorCode(refusal.PortError);
  }
  return "other";
}
