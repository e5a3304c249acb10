#pragma once
// What a write puts into the unit's record (--record): the line's fields at
// the start, the check that the line will fit at the end, and the end's fields.
#include <string>

#include "cli/CliOptions.h"
#include "cli/RunResult.h"
#include "cli/UnitRecord.h"
#include "engine/WriteCore.h"
#include "funkce/ProgramFiles.h"

// The fields known before anything is sent; port as the start line names it.
TUnitRecord RecordAtStart(const TCliOptions& options, const TProgramFiles& files,
                          const std::string& port);

// Why the record could not take this run's line at the end, found before
// anything is sent: the same checks the append makes, its room and the line's
// length. Empty when it can.
std::string RecordProblem(const std::string& path, const TUnitRecord& start,
                          const TProgramFiles& files, const std::string& image);

// The line of a run that ended as summary says; core: the engine that wrote,
// none when the run ended before it was made.
TUnitRecord RecordAtEnd(const TUnitRecord& start, const TRunSummary& summary,
                        const TWriteCore* core);
