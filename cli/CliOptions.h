#pragma once
// Command-line options of dazeduzaro-cli. Parsing is pure: it reads only the
// argument list, so every accepted and refused form can be tested.
#include <optional>
#include <string>
#include <vector>

#include "funkce/ProgramFiles.h"

// Exit codes; scripts on production lines depend on them.
enum TExitCode : int {
  kExitWritten = 0,
  kExitUsage = 2,
  kExitImageRefused = 3,
  kExitPortUnavailable = 4,
  kExitNoAnswer = 5,            // no controller answered; nothing of the image went out
  kExitStoppedPartWay = 6,      // subpages went out, the write did not end: write again
  kExitBrokenInstallation = 7,  // the Windows-1250 code converter is missing; nothing sent
  // --require-log and the log, --record and the record, or --trace and the
  // trace cannot be written; nothing sent.
  kExitLogUnavailable = 8,
  // The controller was written, but its --record line could not be appended.
  kExitRecordLost = 9,
  kExitCancelled = 130,
};

enum class TCliMode { Write, ListPorts, MapPort, Version, Help };

struct TCliOptions {
  TCliMode Mode = TCliMode::Write;
  int PortNumber = 0;    // 1..25 when the port was given as a number, else 0
  std::string PortPath;  // the device path when it was not a number
  std::optional<std::string> ImagePath;
  int TimeoutSeconds = 30;  // 0 waits for ever
  // Rewrites of a subpage after differing echoes before the write stops; 0
  // rewrites for ever, as the window does.
  int MaxRewrites = 10;
  // Restarts of the controller (it answers as after its start once more)
  // before the write stops; 0 allows any number.
  int MaxRestarts = 3;
  bool Json = false;
  bool Quiet = false;
  // --map-port N=DEVICE
  int MapNumber = 0;
  std::string MapDevice;
  bool DryRun = false;      // check image, settings and port; send nothing
  bool RequireLog = false;  // refuse to start when the log cannot be appended
  // --record FILE: one JSON line per write attempt appended there, naming the
  // --station and the --operator when given.
  std::optional<std::string> RecordPath;
  std::string Station;
  std::string Operator;
  // --trace FILE: every bus event of the write, one line each; JSON lines
  // when FILE ends in .jsonl or with --json.
  std::optional<std::string> TracePath;
};

// True when the trace goes out as JSON lines.
bool TraceAsJson(const TCliOptions& options);

struct TCliParse {
  bool Ok = false;
  TCliOptions Options;
  std::string Error;  // why the arguments were refused; empty when Ok
};

inline constexpr int kMaxPortNumber = 25;
// The timeout is compared with a 32-bit millisecond tick difference.
inline constexpr int kMaxTimeoutSeconds = 2000000;
inline constexpr int kMaxRewritesLimit = 1000000;
inline constexpr int kMaxRestartsLimit = 1000000;

// Parses the arguments after the program name. Options take their value as
// the next argument or after "=". --list-ports (with or without --json),
// --map-port N=DEVICE, --version (-V) and --help (-h) stand alone.
TCliParse ParseCliOptions(const std::vector<std::string>& args);

// The usage and help text, ending in a newline.
const char* UsageText();

// What a refused command line prints: the reason and where to look, two lines.
std::string UsageErrorText(const std::string& error);

// The files in use and why there, for the end of the help.
std::string FilesText(const TProgramFiles& files);
