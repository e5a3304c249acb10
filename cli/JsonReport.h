#pragma once
// The run as JSON lines on standard output, for scripts (--json): every event
// a run can print, each with its time stamp.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Diagnosis.h"
#include "cli/JsonLine.h"
#include "cli/RunResult.h"

// Where the run writes and what it writes, as start and checked name them.
struct TRunTarget {
  std::string Port;  // as given
  std::string Device;
  std::string Image;
};

class TJsonReport {
 public:
  // Silent unless enabled; nowMs gives milliseconds since 1970 for the stamps.
  TJsonReport(bool enabled, std::ostream& out, std::function<std::int64_t()> nowMs);

  // pages: the parity page included.
  void Start(const TRunTarget& target, const TImageFacts& facts, int pages);
  void Checked(const TRunTarget& target, const TImageFacts& facts, int pages);
  void Identification(const std::string& serial, const std::string& productionDate);
  void Progress(int page, int subpage, int pages, int percent);
  void EchoMismatch(int page, int subpage);
  void Warning(const std::string& code, const std::string& reason);
  void Error(const std::string& code, const std::string& reason);
  // An error of the device the run uses.
  void Error(const std::string& code, const std::string& reason, const std::string& device);
  // A start the engine refused: what was refused, and for a busy port who holds it.
  void Refused(const TWriteRefusal& refusal, const std::string& image,
               const std::vector<int>& holderPids);
  void Diagnosis(const TDiagnosis& diagnosis, const TBusCounts& bus);
  // cause: empty when the write did not stop; bus: none when the bus was not watched.
  void Finished(TCliResult result, const std::string& cause, int exitCode, int pagesWritten,
                const TWriteCounts& counts, const std::optional<TBusCounts>& bus);

 private:
  TJsonLine Event(const char* name) const;
  void Begun(const char* name, const TRunTarget& target, const TImageFacts& facts, int pages);
  void Emit(const TJsonLine& line);

  bool enabled_;
  std::ostream& out_;
  std::function<std::int64_t()> nowMs_;
};
