#include "cli/CliOptions.h"

#include "cli/CliSystem.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The parts marked %...% differ between systems (CliSystem.h).
constexpr const char* kUsageTemplate =
    "Usage: dazeduzaro-cli --port N|PATH [--image FILE] [--timeout SECONDS] [--json] [--quiet]\n"
    "                      [--dry-run] [--require-log] [--max-rewrites N] [--max-restarts N]\n"
    "                      [--record FILE [--station TEXT] [--operator TEXT]]\n"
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
    "%PORTLIST%"
    "  -V, -v, --version  print the version\n"
    "  -h, --help         print this help\n"
    "\n"
    "Exit codes: 0 written, 2 usage, 3 image refused, 4 port cannot be opened,\n"
    "            5 no controller answered (nothing written),\n"
    "            6 stopped part-way (the controller holds an incomplete program: write again),\n"
    "%BROKENINSTALL%"
    "            8 log cannot be appended with --require-log, or the record with\n"
    "              --record (checked before anything is sent),\n"
    "            9 written, but the unit's --record line could not be appended\n"
    "              (the controller holds the new program; its record is missing),\n"
    "            130 cancelled (%CANCEL%)\n";

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "-5": a number, refused as out of range rather than taken for a missing value.
bool IsNegativeNumber(const std::string& s) {
  return s.size() > 1 && s[0] == '-' && AllDigits(s.substr(1));
}

// A plain decimal number within [0, limit]; false for anything else.
bool ParseBounded(const std::string& s, int limit, int& value) {
  if (!AllDigits(s) || s.size() > 10) return false;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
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

TCliParse Alone(TCliMode mode) {
  TCliOptions o;
  o.Mode = mode;
  return Accept(o);
}

TCliParse Refuse(std::string why) {
  TCliParse r;
  r.Error = std::move(why);
  return r;
}

// "N=DEVICE": N 1..25 and a device this system can map a number to, as the
// settings file keeps it.
TCliParse ParseMapping(const std::string& value) {
  const auto eq = value.find('=');
  if (eq == std::string::npos) return Refuse("--map-port needs N=DEVICE");
  const std::string number = value.substr(0, eq);
  TCliOptions o;
  o.Mode = TCliMode::MapPort;
  o.MapDevice = value.substr(eq + 1);
  if (!ParseBounded(number, kMaxPortNumber, o.MapNumber) || o.MapNumber < 1) {
    return Refuse("port number out of range 1-25: " + number);
  }
  std::string why;
  o.MapDevice = MappedDevice(o.MapDevice, why);
  if (o.MapDevice.empty()) return Refuse(why);
  return Accept(o);
}

}  // namespace

const char* UsageText() {
  static const std::string text = [] {
    std::string t = kUsageTemplate;
    for (const auto& [mark, part] :
         {std::pair{"%PORT%", PortHelpText()}, std::pair{"%PORTLIST%", PortListHelpText()},
          std::pair{"%BROKENINSTALL%", BrokenInstallHelpText()},
          std::pair{"%CANCEL%", CancelHelpText()}}) {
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
  std::string text = files.Place == TFilesPlace::ProgramFolder
                         ? "Files (beside the program, a copy in a folder of your own):\n"
                         : "Files (the user's folders, as for an installed program):\n";
  text += "  settings       " + files.SettingsFile + "\n";
  text += "  log            " + files.LogFile + "\n";
  text += "  default image  " + files.ImageFile + "\n";
  return text;
}

TCliParse ParseCliOptions(const std::vector<std::string>& args) {
  if (args.empty()) return Refuse("no arguments");

  if (args.size() == 2 && args[0] == "--map-port") return ParseMapping(args[1]);
  if (args.size() == 1 && args[0].starts_with("--map-port=")) {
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

  TCliOptions o;
  bool havePort = false, haveImage = false, haveTimeout = false, haveRewrites = false;
  bool haveRestarts = false;
  bool haveStation = false, haveOperator = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    // Takes the option's value; a following option is not taken as one, so a
    // forgotten value is reported instead of eating the next option.
    auto value = [&](std::string& out, bool dashInline = false) -> bool {
      // "--station=-x" says a name outright, so it may begin with a dash.
      if (inlineValue) {
        out = *inlineValue;
        return !out.empty() && (dashInline || out[0] != '-');
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return !out.empty() && out[0] != '-';
    };
    auto once = [&](bool& seen) -> bool {
      if (seen) return false;
      seen = true;
      return true;
    };

    if (name == "--port") {
      std::string v;
      if (!once(havePort)) return Refuse("--port given twice");
      if (!value(v)) return Refuse("--port needs a port number or a device path");
      if (AllDigits(v)) {
        if (!ParseBounded(v, kMaxPortNumber, o.PortNumber) || o.PortNumber < 1)
          return Refuse("port number out of range 1-25: " + v);
      } else {
        o.PortPath = v;
      }
    } else if (name == "--image") {
      std::string v;
      if (!once(haveImage)) return Refuse("--image given twice");
      if (!value(v)) return Refuse("--image needs a file name");
      o.ImagePath = v;
    } else if (name == "--timeout") {
      std::string v;
      if (!once(haveTimeout)) return Refuse("--timeout given twice");
      if (!value(v) && !IsNegativeNumber(v)) return Refuse("--timeout needs a number of seconds");
      if (!ParseBounded(v, kMaxTimeoutSeconds, o.TimeoutSeconds))
        return Refuse("bad timeout (whole seconds, 0 waits for ever): " + v);
    } else if (name == "--max-rewrites") {
      std::string v;
      if (!once(haveRewrites)) return Refuse("--max-rewrites given twice");
      if (!value(v) && !IsNegativeNumber(v)) return Refuse("--max-rewrites needs a number");
      if (!ParseBounded(v, kMaxRewritesLimit, o.MaxRewrites))
        return Refuse("bad rewrite limit (a whole number, 0 for no limit): " + v);
    } else if (name == "--max-restarts") {
      std::string v;
      if (!once(haveRestarts)) return Refuse("--max-restarts given twice");
      if (!value(v) && !IsNegativeNumber(v)) return Refuse("--max-restarts needs a number");
      if (!ParseBounded(v, kMaxRestartsLimit, o.MaxRestarts))
        return Refuse("bad restart limit (a whole number, 0 for no limit): " + v);
    } else if (name == "--record") {
      std::string v;
      if (o.RecordPath) return Refuse("--record given twice");
      if (!value(v)) return Refuse("--record needs a file name");
      o.RecordPath = v;
    } else if (name == "--station") {
      if (!once(haveStation)) return Refuse("--station given twice");
      if (!value(o.Station, true)) return Refuse("--station needs a name");
    } else if (name == "--operator") {
      if (!once(haveOperator)) return Refuse("--operator given twice");
      if (!value(o.Operator, true)) return Refuse("--operator needs a name");
    } else if (name == "--json" && !inlineValue) {
      o.Json = true;
    } else if (name == "--quiet" && !inlineValue) {
      o.Quiet = true;
    } else if (name == "--dry-run" && !inlineValue) {
      o.DryRun = true;
    } else if (name == "--require-log" && !inlineValue) {
      o.RequireLog = true;
    } else if (name == "--list-ports" || name == "--map-port" || name == "--version" ||
               name == "--help" || name == "-V" || name == "-v" || name == "-h") {
      return Refuse(name + " stands alone");
    } else {
      return Refuse("unknown argument: " + args[i]);
    }
  }
  if (!havePort) return Refuse("--port is required");
  // Named in the record only: without one they would go nowhere.
  if (!o.RecordPath && (haveStation || haveOperator)) {
    return Refuse("--station and --operator go with --record FILE");
  }
  return Accept(o);
}
