/*
 * Turns the argument list into either an accepted set of options or a refusal with its reason, and
 * builds the help texts. ParseCliOptions first tries the forms that stand alone; when none fits,
 * it walks the arguments and looks each one up in two constant tables, one for options with a
 * value and one for switches. An entry of the value table checks and stores its own value, so the
 * loop only decides what the value is. The first refusal ends the parsing, and rules that span
 * several options wait until the loop is done.
 */
#include "cli/CliOptions.h"

#include "cli/CliSystem.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The parts marked %...% differ between systems (CliSystem.h).
constexpr const char* kUsageTemplate =
    "Usage: dazeduzaro-cli --port N|PATH [--image FILE] [--timeout SECONDS] [--json] [--quiet]\n"
    "                      [--dry-run] [--require-log] [--max-rewrites N] [--max-restarts N]\n"
    "                      [--record FILE [--station TEXT] [--operator TEXT]] [--trace FILE]\n"
    "       dazeduzaro-cli --list-ports [--json]\n"
    "       dazeduzaro-cli --map-port N=DEVICE\n"
    "       dazeduzaro-cli -V|-v|--version\n"
    "       dazeduzaro-cli -h|--help\n"
    "\n"
    "Writes the firmware image into the controller over a serial port.\n"
    "\n"
    "%PORT%"
    "  --image FILE       image to write (default: the default image below)\n"
    "  --timeout SECONDS  give up after that many seconds without a new confirmation\n"
    "                     from the controller (an identification block read or a\n"
    "                     subpage confirmed; default 30; 0 waits for ever)\n"
    "  --max-rewrites N   stop when a subpage's echo still differs after it was\n"
    "                     written again N times, N + 1 writes in all (default 10;\n"
    "                     0 writes it again for ever)\n"
    "  --max-restarts N   stop when the controller starts over (answers as after its\n"
    "                     start, the write begins again) more than N times\n"
    "                     (default 3; 0 allows any number)\n"
    "  --json             one JSON object a line on standard output\n"
    "  --quiet            print errors only\n"
    "  --dry-run          check the image and the port, open and close the port,\n"
    "                     send nothing\n"
    "  --require-log      refuse to start unless the log can be appended and its\n"
    "                     disk has room for the write's lines\n"
    "  --record FILE      append one JSON line per write attempt to FILE (the unit's\n"
    "                     serial, the image's SHA-256, the result...; see the manual)\n"
    "  --station TEXT     the station named in the record (--station=TEXT for a\n"
    "                     name that begins with -)\n"
    "  --operator TEXT    the operator named in the record (likewise)\n"
    "  --trace FILE       write every bus event to FILE as it happens (DTR, telegrams\n"
    "                     decoded, frames with their sums, stray bytes, line errors,\n"
    "                     resends), microseconds since the start; JSON lines when FILE\n"
    "                     ends in .jsonl or with --json\n"
    "%PORTLIST%"
    "  -V, -v, --version  print the version\n"
    "  -h, --help         print this help\n"
    "\n"
    "Exit codes: 0 written, 2 usage, 3 image refused, 4 port cannot be opened,\n"
    "            5 no controller answered (nothing written),\n"
    "            6 stopped part-way (the controller holds an incomplete program: write again),\n"
    "              after 5, 6 or a timeout a diagnosis says what the bus showed,\n"
    "%BROKENINSTALL%"
    "            8 log cannot be appended with --require-log, the record with\n"
    "              --record, or the trace with --trace (checked before anything\n"
    "              is sent),\n"
    "            9 written, but the unit's --record line could not be appended\n"
    "              (the controller holds the new program; its record is missing),\n"
    "            130 cancelled (%CANCEL%)\n";

}  // namespace

// The size test must come first: on a path shorter than six characters the unsigned subtraction
// would wrap and compare would throw. For "run.jsonl", nine characters, the comparison starts at
// index 3. It is case-sensitive, so "run.JSONL" gives text unless --json is set.
bool TraceAsJson(const TCliOptions& options) {
  const std::string& path = options.TracePath.value_or("");
  return options.Json || (path.size() >= 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0);
}

namespace {

bool AllDigits(const std::string& s) {
  // Without this an empty string would pass the loop and count as a number.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "-5": a number, refused as out of range rather than taken for a missing value.
bool IsNegativeNumber(const std::string& s) {
  // "-5" passes; a lone "-" and "--5" do not, since what follows the first dash must be digits
  // only.
  return s.size() > 1 && s[0] == '-' && AllDigits(s.substr(1));
}

// A plain decimal number within [0, limit]; false for anything else.
bool ParseBounded(const std::string& s, int limit, int& value) {
  // At most ten digits reach strtoll, so the largest value, 9999999999, fits a long long and
  // cannot overflow. Leading zeros count towards the ten.
  if (!AllDigits(s) || s.size() > 10) return false;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  // Compared while still a long long, before the cast could cut it. On every false return `value`
  // keeps what it held.
  if (v > limit) return false;
  value = static_cast<int>(v);
  return true;
}

TCliParse Accept(const TCliOptions& options) {
  TCliParse r;
  r.Ok = true;
  r.Options = options;
  return r;
}

// Everything but the mode keeps its default.
TCliParse Alone(TCliMode mode) {
  TCliOptions o;
  o.Mode = mode;
  return Accept(o);
}

// The options of a refusal are fresh defaults; values stored before the bad argument was met are
// dropped.
TCliParse Refuse(std::string why) {
  TCliParse r;
  r.Error = std::move(why);
  return r;
}

// "N=DEVICE": N 1..25 and a device this system can map a number to, as the
// settings file keeps it.
TCliParse ParseMapping(const std::string& value) {
  // The first "=" divides, so a device name may itself hold one: "3=a=b" gives number 3 and device
  // "a=b".
  const auto eq = value.find('=');
  if (eq == std::string::npos) return Refuse("--map-port needs N=DEVICE");
  const std::string number = value.substr(0, eq);
  TCliOptions o;
  o.Mode = TCliMode::MapPort;
  o.MapDevice = value.substr(eq + 1);
  // ParseBounded lets 0 through, hence the separate lower bound. An empty number, as in "=DEVICE",
  // is refused here too.
  if (!ParseBounded(number, kMaxPortNumber, o.MapNumber) || o.MapNumber < 1) {
    return Refuse("port number out of range 1-25: " + number);
  }
  std::string why;
  // An empty result is the refusal, with the reason in `why`; otherwise the returned form replaces
  // what the user typed.
  o.MapDevice = MappedDevice(o.MapDevice, why);
  if (o.MapDevice.empty()) return Refuse(why);
  return Accept(o);
}

}  // namespace

const char* UsageText() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid.
  static const std::string text = [] {
    std::string t = kUsageTemplate;
    for (const auto& [mark, part] :
         {std::pair{"%PORT%", PortHelpText()}, std::pair{"%PORTLIST%", PortListHelpText()},
          std::pair{"%BROKENINSTALL%", BrokenInstallHelpText()},
          std::pair{"%CANCEL%", CancelHelpText()}}) {
      // Each mark is replaced once and must occur in the template: for a missing one find gives
      // npos and replace throws. "%PORT%" cannot hit "%PORTLIST%", because its closing percent
      // sign has to match as well.
      t.replace(t.find(mark), std::string_view(mark).size(), part);
    }
    return t;
  }();
  return text.c_str();
}

std::string UsageErrorText(const std::string& error) {
  return "dazeduzaro-cli: " + error + "\nTry 'dazeduzaro-cli --help' for more information.\n";
}

std::string FilesText(const TProgramFiles& files) {
  // The place changes the heading only; the three paths below are printed the same way in both
  // cases.
  std::string text = files.Place == TFilesPlace::ProgramFolder
                         ? "Files (beside the program, a copy in a folder of your own):\n"
                         : "Files (the user's folders, as for an installed program):\n";
  text += "  settings       " + files.SettingsFile + "\n";
  text += "  log            " + files.LogFile + "\n";
  text += "  default image  " + files.ImageFile + "\n";
  return text;
}

namespace {

// The modes that stand alone: the listing, the mapping, the version, the help.
std::optional<TCliParse> ParseAlone(const std::vector<std::string>& args) {
  // The argument counts are exact, so "--version --quiet" matches nothing here and is refused
  // later by the main loop.
  if (args.size() == 2 && args[0] == "--map-port") return ParseMapping(args[1]);
  if (args.size() == 1 && args[0].starts_with("--map-port=")) {
    // Only the option's own "=" is cut off; the "N=DEVICE" after it goes on whole.
    return ParseMapping(args[0].substr(std::string_view("--map-port=").size()));
  }
  if (args.size() == 2 && ((args[0] == "--list-ports" && args[1] == "--json") ||
                           (args[0] == "--json" && args[1] == "--list-ports"))) {
    TCliOptions o;
    o.Mode = TCliMode::ListPorts;
    o.Json = true;
    return Accept(o);
  }
  if (args.size() == 1) {
    if (args[0] == "--list-ports") return Alone(TCliMode::ListPorts);
    // -v as the window takes it, so either program answers both.
    if (args[0] == "--version" || args[0] == "-V" || args[0] == "-v")
      return Alone(TCliMode::Version);
    if (args[0] == "--help" || args[0] == "-h") return Alone(TCliMode::Help);
  }
  // No refusal, only a sign that the arguments are to be read as those of a write.
  return std::nullopt;
}

// A write's option that takes a value.
struct TValueOption {
  std::string_view Name;
  const char* Needs;  // the refusal of a missing value
  // A negative number is a value, refused as out of range, not a missing one.
  bool Number = false;
  // "--station=-x" says a name outright, so it may begin with a dash.
  bool DashInline = false;
  // Takes the value; the refusal when it is no such value, else empty.
  std::string (*Take)(const std::string& value, TCliOptions& o);
};

const TValueOption kValueOptions[] = {
    {"--port", "--port needs a port number or a device path", false, false,
     [](const std::string& v, TCliOptions& o) -> std::string {
       // One character that is no digit makes the value a path, leaving PortNumber at 0, which
       // later tells the two apart. "3" is port 3, while "0" and "26" are refused instead of being
       // tried as paths.
       if (!AllDigits(v)) {
         o.PortPath = v;
       } else if (!ParseBounded(v, kMaxPortNumber, o.PortNumber) || o.PortNumber < 1) {
         return "port number out of range 1-25: " + v;
       }
       return {};
     }},
    {"--image", "--image needs a file name", false, false,
     [](const std::string& v, TCliOptions& o) -> std::string {
       o.ImagePath = v;
       return {};
     }},
    {"--timeout", "--timeout needs a number of seconds", true, false,
     [](const std::string& v, TCliOptions& o) -> std::string {
       if (ParseBounded(v, kMaxTimeoutSeconds, o.TimeoutSeconds)) return {};
       return "bad timeout (whole seconds, 0 waits for ever): " + v;
     }},
    {"--max-rewrites", "--max-rewrites needs a number", true, false,
     [](const std::string& v, TCliOptions& o) -> std::string {
       if (ParseBounded(v, kMaxRewritesLimit, o.MaxRewrites)) return {};
       return "bad rewrite limit (a whole number, 0 for no limit): " + v;
     }},
    {"--max-restarts", "--max-restarts needs a number", true, false,
     [](const std::string& v, TCliOptions& o) -> std::string {
       if (ParseBounded(v, kMaxRestartsLimit, o.MaxRestarts)) return {};
       return "bad restart limit (a whole number, 0 for no limit): " + v;
     }},
    {"--record", "--record needs a file name", false, false,
     [](const std::string& v, TCliOptions& o) -> std::string {
       o.RecordPath = v;
       return {};
     }},
    {"--trace", "--trace needs a file name", false, false,
     [](const std::string& v, TCliOptions& o) -> std::string {
       o.TracePath = v;
       return {};
     }},
    {"--station", "--station needs a name", false, true,
     [](const std::string& v, TCliOptions& o) -> std::string {
       o.Station = v;
       return {};
     }},
    {"--operator", "--operator needs a name", false, true,
     [](const std::string& v, TCliOptions& o) -> std::string {
       o.Operator = v;
       return {};
     }},
};

// A write's option that is a switch.
struct TSwitchOption {
  std::string_view Name;
  bool TCliOptions::*Flag;
};

// These take no value, and repeating one is harmless since it sets the same flag again.
const TSwitchOption kSwitchOptions[] = {
    {"--json", &TCliOptions::Json},
    {"--quiet", &TCliOptions::Quiet},
    {"--dry-run", &TCliOptions::DryRun},
    {"--require-log", &TCliOptions::RequireLog},
};

// Matches whole names only, no abbreviations. The result points into the table, or is null when
// nothing matches.
template <typename TOption, std::size_t N>
const TOption* Find(const TOption (&options)[N], const std::string& name) {
  for (const TOption& option : options) {
    if (option.Name == name) return &option;
  }
  return nullptr;
}

}  // namespace

TCliParse ParseCliOptions(const std::vector<std::string>& args) {
  if (args.empty()) return Refuse("no arguments");
  if (std::optional<TCliParse> alone = ParseAlone(args)) return *alone;

  TCliOptions o;
  // Holds views of the table's names, which outlive the loop; a view of the local `name` would
  // dangle after its round.
  std::set<std::string_view> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only arguments with two dashes are split, at the first "=": "--image=a=b" gives the value
    // "a=b". The value is copied before the name is shortened.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    if (const TValueOption* option = Find(kValueOptions, name)) {
      if (!given.insert(option->Name).second) return Refuse(name + " given twice");
      // A following option is not taken for the value, so a forgotten value
      // is reported instead of eating the next option.
      std::string v;
      bool taken = false;
      if (inlineValue) {
        v = *inlineValue;
        // An empty value, as in "--image=", counts as missing.
        taken = !v.empty() && (option->DashInline || v[0] != '-');
      } else if (i + 1 < args.size()) {
        // Steps over the value so that the loop does not read it as an option.
        v = args[++i];
        taken = !v.empty() && v[0] != '-';
      }
      // "--timeout -5" gets past this and is refused by Take as a bad timeout, whereas "--port -5"
      // stops here with the missing-value text. With no argument left, v is empty and is refused
      // here too.
      if (!taken && !(option->Number && IsNegativeNumber(v))) return Refuse(option->Needs);
      if (std::string why = option->Take(v, o); !why.empty()) return Refuse(std::move(why));
    } else if (const TSwitchOption* flag = Find(kSwitchOptions, name); flag && !inlineValue) {
      // A switch with a value, such as "--json=1", does not get here and ends as an unknown
      // argument.
      o.*flag->Flag = true;
    } else if (name == "--list-ports" || name == "--map-port" || name == "--version" ||
               name == "--help" || name == "-V" || name == "-v" || name == "-h") {
      return Refuse(name + " stands alone");
    } else {
      // Reports the argument as typed, since `name` may have lost its "=" part.
      return Refuse("unknown argument: " + args[i]);
    }
  }
  // Checked after the loop, so the options may come in any order.
  if (!given.contains("--port")) return Refuse("--port is required");
  // Named in the record only: without one they would go nowhere.
  if (!o.RecordPath && (given.contains("--station") || given.contains("--operator"))) {
    return Refuse("--station and --operator go with --record FILE");
  }
  return Accept(o);
}
