#pragma once
// What the bus showed during a write, counted as it ran, and the one verdict
// in plain words that a write which did not complete gets from those counts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/LineErrors.h"

struct TBusCounts {
  std::uint64_t TelegramsSent = 0;
  std::uint64_t BytesReceived = 0;
  std::uint64_t FramesCut = 0;  // sound ones and those with a bad data sum
  std::uint64_t BadHeaderSums = 0;
  std::uint64_t BadDataSums = 0;
  std::uint64_t UnframedBytes = 0;              // bytes that formed no frame, echoes included
  std::uint64_t OwnEchoes = 0;                  // our own telegrams seen coming back
  std::uint64_t EchoBytes = 0;                  // the bytes of those echoes, lead bytes included
  std::map<int, std::uint64_t> FramesBySource;  // sound frames, by source byte
  // The driver's counts; none where it keeps none (a pseudo-terminal).
  std::optional<TLineErrorCounts> LineErrors;
  // The last sound frame from the controller: microseconds since the start,
  // and the page then being written (none during identification).
  std::optional<std::int64_t> LastAnswerUs;
  std::optional<int> LastAnswerPage;

  std::uint64_t ControllerFrames() const;
  std::uint64_t OtherStationFrames() const;
  std::uint64_t LineErrorTotal() const;
};

enum class TVerdict {
  Silent,         // nothing came back at all
  Garbled,        // bytes but no telegram, or line errors
  OwnEcho,        // only our own telegrams came back
  OtherStations,  // telegrams from other stations, none from the controller
  Stopped,        // the controller answered, then stopped
  EchoDiffered,   // the controller answered to the end; a subpage never took
  PortLost,       // the port went away
};

// How the write ended, as far as the verdict cares.
enum class TEndCause { Timeout, PortLost, Unconfirmed };

struct TDiagnosis {
  TVerdict Verdict = TVerdict::Silent;
  std::string Code;   // "silent", "garbled", "own_echo", "other_stations", ...
  std::string Text;   // what happened, one sentence
  std::string Check;  // what to check, one sentence
  // Our own telegrams came back beside the verdict: said once, harmless.
  bool EchoNote = false;
};

TDiagnosis Diagnose(const TBusCounts& counts, TEndCause cause);
const char* VerdictCode(TVerdict verdict);
// The counts in one line: "received 0 bytes, 0 frames (...), ...".
std::string CountsText(const TBusCounts& counts);
// The echo note's words.
extern const char* const kEchoNote;
