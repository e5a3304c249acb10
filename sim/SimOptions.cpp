/*
 * Turns the command line into simulator options, or into a help request, a version request or an
 * error text. One pass goes from left to right: each argument is split at its equals sign, tried
 * as a switch, then as an option with a value, whose text is parsed and range-checked on the spot.
 * The first bad argument ends the pass. Rules that depend on more than one option wait until the
 * pass is over, so the order of options does not matter to them.
 */
#include "sim/SimOptions.h"

#include <charconv>
#include <cmath>

namespace {

// The whole text must be the number: from_chars stops at the first character it can't use, so
// "10ms" leaves the end pointer short and is refused. Leading blanks, a plus sign and values too
// large for T are refused as well. After a failure value may already be changed, as "10ms" stores
// 10, so callers must not use it then.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// from_chars also reads "inf" and "nan" into a double, hence the isfinite test. Both ends count: 0
// never happens, 1 happens every time.
bool ParseRate(std::string_view text, double& rate) {
  return ParseNumber(text, rate) && std::isfinite(rate) && rate >= 0 && rate <= 1;
}

// PAGE/SUB: a page the page area can hold (parity included) and a subpage 0..9.
bool ParseMismatch(std::string_view text, TMismatchAt& at) {
  // Splits at the first slash, so "12/3" gives page 12, subpage 3, while "1/2/3" fails because
  // "2/3" is not a number.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  return ParseNumber(text.substr(0, slash), at.Page) &&
         ParseNumber(text.substr(slash + 1), at.Subpage) && at.Page >= 0 && at.Page <= 159 &&
         at.Subpage >= 0 && at.Subpage <= 9;
}

// Only the error is filled in; options gathered before the bad argument are dropped with the
// caller's local copy.
TSimParse Fail(std::string error) {
  TSimParse parse;
  parse.Error = std::move(error);
  return parse;
}

}  // namespace

// A repeated option overwrites its earlier value.
TSimParse ParseSimOptions(std::span<const std::string_view> arguments) {
  TSimOptions options;
  bool turnaroundGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> inlineValue;
    // Only names with two dashes are split, at the first equals sign, so "--link=a=b" gives the
    // value "a=b". The value is taken before name is cut, since the cut drops it.
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != name.npos) {
      inlineValue = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    // Points at the field a switch sets, or is null when the name is no switch; the code below
    // tells the cases apart by that.
    bool* flag = name == "--pace"                      ? &options.Pace
                 : name == "--split"                   ? &options.Faults.Split
                 : name == "--silent"                  ? &options.Faults.Silent
                 : name == "--once"                    ? &options.Once
                 : name == "--verbose"                 ? &options.Verbose
                 : name == "--answer-writes-with-data" ? &options.Style.DataForWrites
                 : name == "--high-destination"        ? &options.Style.HighDestination
                 : name == "--inverted"                ? &options.Faults.Inverted
                 : name == "--wrong-speed"             ? &options.Faults.WrongSpeed
                 : name == "--chatter"                 ? &options.Faults.Chatter
                 : name == "--echo-writer"             ? &options.EchoWriter
                                                       : nullptr;
    const bool help = name == "--help" || name == "-h";
    // As the command line takes them: -V, -v, --version.
    const bool version = name == "--version" || name == "-V" || name == "-v";
    // Help and version return at once, so they work without --link and later arguments are not
    // looked at. An error in an earlier argument still comes first.
    if (flag != nullptr || help || version) {
      if (inlineValue) return Fail(std::string(name) + " takes no value");
      if (flag == nullptr) {
        TSimParse parse;
        parse.Help = help;
        parse.Version = version;
        return parse;
      }
      *flag = true;
      continue;
    }

    // Each name here needs its own branch below. The last branch has no test and parses whatever
    // is left as the seed, so a name added only to this list would be read as one.
    static constexpr std::string_view kValued[] = {
        "--link",          "--serial", "--date",     "--turnaround",      "--drop",
        "--corrupt",       "--noise",  "--mismatch", "--mismatch-always", "--echo-extra",
        "--wake-up-every", "--dump",   "--seed",     "--stop-at-page"};
    bool valued = false;
    for (std::string_view known : kValued) valued = valued || name == known;
    if (!valued) return Fail("unknown argument: " + std::string(arguments[i]));

    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < arguments.size()) {
      // Takes the next argument whatever it looks like, even with leading dashes, and moves i past
      // it. So "--turnaround -5" reaches the range check and is refused there.
      value = arguments[++i];
    } else {
      return Fail(std::string(name) + " needs a value");
    }
    const std::string bad = "bad value for " + std::string(name) + ": " + std::string(value);

    if (name == "--link") {
      if (value.empty()) return Fail(bad);
      options.Link = value;
    } else if (name == "--serial") {
      options.Serial = value;
    } else if (name == "--date") {
      options.Date = value;
    } else if (name == "--turnaround") {
      if (!ParseNumber(value, options.TurnaroundMs) || options.TurnaroundMs < 0 ||
          options.TurnaroundMs > 60000) {
        return Fail(bad);
      }
      // Remembers that a value was given, since an explicit 0 must be told apart from the default
      // when --pace is applied.
      turnaroundGiven = true;
    } else if (name == "--drop") {
      if (!ParseRate(value, options.Faults.Drop)) return Fail(bad);
    } else if (name == "--corrupt") {
      if (!ParseRate(value, options.Faults.Corrupt)) return Fail(bad);
    } else if (name == "--noise") {
      if (!ParseRate(value, options.Faults.Noise)) return Fail(bad);
    } else if (name == "--mismatch" || name == "--mismatch-always") {
      TMismatchAt at;
      if (!ParseMismatch(value, at)) return Fail(bad);
      // Both spellings share one place and one repeat setting, so the last one given wins:
      // "--mismatch-always 1/2 --mismatch 3/4" changes only the first echo of 3/4.
      options.Faults.Mismatch = at;
      options.Faults.MismatchEvery = name == "--mismatch-always";
    } else if (name == "--wake-up-every") {
      // 0 is refused here although the field uses it for "never"; leaving the option out gives
      // that.
      if (!ParseNumber(value, options.Faults.WakeUpEvery) || options.Faults.WakeUpEvery < 1) {
        return Fail(bad);
      }
    } else if (name == "--echo-extra") {
      // The limit keeps an echo within a frame: 26 data bytes plus 3 make the 29 it can carry.
      if (!ParseNumber(value, options.Style.EchoExtraBytes) || options.Style.EchoExtraBytes < 0 ||
          options.Style.EchoExtraBytes > 3) {
        return Fail(bad);
      }
    } else if (name == "--stop-at-page") {
      int page = 0;
      // Parsed into a local first, so the optional is set only by a valid page. Page 0 is valid
      // and silences the controller from its first echo on.
      if (!ParseNumber(value, page) || page < 0 || page > 159) return Fail(bad);
      options.Faults.StopAtPage = page;
    } else if (name == "--dump") {
      if (value.empty()) return Fail(bad);
      options.Dump = value;
    } else {
      // An unsigned target makes from_chars refuse a minus sign.
      std::uint64_t seed = 0;
      if (!ParseNumber(value, seed)) return Fail(bad);
      options.Seed = seed;
    }
  }
  if (options.Link.empty()) return Fail("--link PATH is required");
  // Done after the loop so that --pace and --turnaround may come in either order: "--turnaround 0
  // --pace" keeps 0, and --pace alone gets the paced default.
  if (options.Pace && !turnaroundGiven) options.TurnaroundMs = kPacedTurnaroundMs;
  TSimParse parse;
  parse.Options = std::move(options);
  return parse;
}

// The names, defaults and ranges in this text are typed by hand, so a change to the parser's
// limits or to kPacedTurnaroundMs has to be repeated here.
std::string SimUsage() {
  return R"(usage: dazeduzaro-sim --link PATH [options]

The controller (bus address 8) on a pseudo-terminal: PATH becomes a symlink to
it for the writer to open. Answers the wake-up read, the identification reads,
subpage writes and echo requests, and checks the image once the parity page's
last subpage has been echoed.

  --link PATH       symlink to create (an existing symlink is replaced,
                    anything else is refused); removed at exit
  --serial TEXT     serial number returned at register 0 (default SIM00001)
  --date TEXT       date returned at register 16 (default 2026-12-15);
                    both are sent in Windows-1250, cut or blank-padded to 15
  --pace            take 4800-baud 8N1 line time for every byte both ways,
                    half-duplex: an answer starts no earlier than the
                    request's line time after its first byte, plus the
                    turnaround
  --turnaround MS   wait between a request and its answer (default 10 with
                    --pace, else 0)
  --drop RATE       probability 0..1 that an answer is not sent
  --corrupt RATE    probability that an answer gets one byte flipped
  --noise RATE      probability of random bytes sent ahead of an answer
  --split           send answers in small chunks with short pauses
  --mismatch P/S    change one byte of the first echo of page P subpage S;
                    pages count in the order they are first written, which
                    is the writer's page index (the parity page is last)
  --mismatch-always P/S
                    change a byte of every echo of page P subpage S
  --answer-writes-with-data
                    answer a subpage write with the 26 bytes stored, as a
                    read answer, in place of the acknowledgement
  --high-destination
                    send answers to the writer's address with the top bit
                    set (191 for 63), with length flags 4
  --echo-extra N    add N (0..3) bytes behind the 26 of every echo
  --wake-up-every N answer every Nth echo request with the wake-up answer
                    (length flags 4), which starts a writer over
  --silent          never answer
  --stop-at-page P  answer until the first echo of page P (counted as for
                    --mismatch), then never again: a controller that reset
  --inverted        invert every bit of the answers (A and B swapped)
  --wrong-speed     send the answers at 9600 baud, as a 4800-baud receiver
                    reads them
  --chatter         another station (address 20) sends a telegram to a
                    display (address 60) in place of every answer
  --echo-writer     send every byte of the writer back to it as it arrives,
                    as a converter whose receiver DTR does not switch off
  --once            end after one complete write: exit 0 when the image
                    checks out, 1 when not
  --dump FILE       write the image pages (parity page left out) after each
                    complete write
  --seed N          seed of the fault injection, to repeat a run
  --verbose         report every telegram that gets no answer
  --help            this text
  -V, -v, --version print the version

"ready PATH" goes to standard error once the link exists. Exit codes: 0 done,
1 image failed (--once), 2 usage, 3 pseudo-terminal or link failed,
130 interrupted before the write finished (--once).
)";
}
