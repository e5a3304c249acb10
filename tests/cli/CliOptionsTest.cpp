/*
 * Checks the command-line parser and the help texts of dazeduzaro-cli against tables of arguments.
 * A row runs through ParseCliOptions and is either accepted, with its option fields compared, or
 * refused with a non-empty error. Limits are covered from both sides: the largest accepted value
 * stands in one table or test and the next higher one among the refused rows. The mapping rows and
 * the help checks differ between Windows and other systems, so a change to either has to be made
 * in both branches.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/CliOptions.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

// One accepted command line and the options it must give. Rows are filled by position, so a new
// field belongs at the end with a default, like the last two; otherwise the values of existing
// rows shift.
struct TGoodRow {
  const char* Name;
  std::vector<std::string> Args;
  TCliMode Mode;
  int PortNumber;
  const char* PortPath;
  const char* Image;  // nullptr: not given
  int Timeout;
  bool Json;
  bool Quiet;
  bool DryRun = false;
  bool RequireLog = false;
};

class GoodArguments : public ::testing::TestWithParam<TGoodRow> {};

// Every field is compared in every row, so a row also proves that the options it does not give
// keep their defaults, such as the 30 second timeout.
TEST_P(GoodArguments, AreAccepted) {
  const TGoodRow& row = GetParam();
  const TCliParse r = ParseCliOptions(row.Args);
  // Stops here on a refusal and shows the parser's reason, since the options would mean nothing
  // then.
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Options.Mode, row.Mode);
  // A port is held either as a number with an empty path or as a path with number 0. Modes that
  // need no port leave both that way.
  EXPECT_EQ(r.Options.PortNumber, row.PortNumber);
  EXPECT_EQ(r.Options.PortPath, row.PortPath);
  // Compares presence first, so that a missing image is told apart from a wrong name and the
  // optional is read only when the row expects one.
  EXPECT_EQ(r.Options.ImagePath.has_value(), row.Image != nullptr);
  if (row.Image) {
    EXPECT_EQ(*r.Options.ImagePath, row.Image);
  }
  EXPECT_EQ(r.Options.TimeoutSeconds, row.Timeout);
  EXPECT_EQ(r.Options.Json, row.Json);
  EXPECT_EQ(r.Options.Quiet, row.Quiet);
  EXPECT_EQ(r.Options.DryRun, row.DryRun);
  EXPECT_EQ(r.Options.RequireLog, row.RequireLog);
}

// No option asks for this mode by name: it is what a command line with a port and no other mode
// gives.
const TCliMode W = TCliMode::Write;

// A port value made of digits is a number from 1 to 25, and a leading zero is allowed, so "07"
// gives 7. Other text is a path even without a slash: "tty3" gives number 0 and path "tty3".
// Timeouts are accepted from 0 to 2000000. The function at the end names each test after its row,
// so the names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cli, GoodArguments,
    ::testing::Values(
        TGoodRow{"PortNumber", {"--port", "3"}, W, 3, "", nullptr, 30, false, false},
        TGoodRow{"LowestPort", {"--port", "1"}, W, 1, "", nullptr, 30, false, false},
        TGoodRow{"HighestPort", {"--port", "25"}, W, 25, "", nullptr, 30, false, false},
        TGoodRow{"LeadingZeroNumber", {"--port", "07"}, W, 7, "", nullptr, 30, false, false},
        TGoodRow{"DevicePath",
                 {"--port", "/dev/ttyUSB0"},
                 W,
                 0,
                 "/dev/ttyUSB0",
                 nullptr,
                 30,
                 false,
                 false},
        TGoodRow{"RelativePath", {"--port", "tty3"}, W, 0, "tty3", nullptr, 30, false, false},
        TGoodRow{"InlineValues",
                 {"--port=/tmp/l", "--image=a.enc", "--timeout=0"},
                 W,
                 0,
                 "/tmp/l",
                 "a.enc",
                 0,
                 false,
                 false},
        TGoodRow{"AllOptions",
                 {"--json", "--image", "x y.enc", "--quiet", "--timeout", "5", "--port", "2"},
                 W,
                 2,
                 "",
                 "x y.enc",
                 5,
                 true,
                 true},
        TGoodRow{"LongestTimeout",
                 {"--port", "2", "--timeout", "2000000"},
                 W,
                 2,
                 "",
                 nullptr,
                 2000000,
                 false,
                 false},
        TGoodRow{
            "ListPorts", {"--list-ports"}, TCliMode::ListPorts, 0, "", nullptr, 30, false, false},
        TGoodRow{"ListPortsAsJson",
                 {"--list-ports", "--json"},
                 TCliMode::ListPorts,
                 0,
                 "",
                 nullptr,
                 30,
                 true,
                 false},
        TGoodRow{"Version", {"--version"}, TCliMode::Version, 0, "", nullptr, 30, false, false},
        TGoodRow{"Help", {"--help"}, TCliMode::Help, 0, "", nullptr, 30, false, false},
        TGoodRow{"ShortVersion", {"-V"}, TCliMode::Version, 0, "", nullptr, 30, false, false},
        // The window's spelling: both programs take both.
        TGoodRow{"WindowVersion", {"-v"}, TCliMode::Version, 0, "", nullptr, 30, false, false},
        TGoodRow{"ShortHelp", {"-h"}, TCliMode::Help, 0, "", nullptr, 30, false, false},
        TGoodRow{"DryRun",
                 {"--port", "4", "--dry-run"},
                 W,
                 4,
                 "",
                 nullptr,
                 30,
                 false,
                 false,
                 true,
                 false},
        TGoodRow{"RequireLog",
                 {"--require-log", "--json", "--port", "/dev/ttyUSB1"},
                 W,
                 0,
                 "/dev/ttyUSB1",
                 nullptr,
                 30,
                 true,
                 false,
                 false,
                 true}),
    [](const auto& p) { return std::string(p.param.Name); });

// A command line that must be refused. Name says why, and the test does not compare it with the
// message.
struct TBadRow {
  const char* Name;
  std::vector<std::string> Args;
};

class BadArguments : public ::testing::TestWithParam<TBadRow> {};

// Asks only for a refusal and some text, so messages can be reworded freely. The tests that care
// about wording check it themselves.
TEST_P(BadArguments, AreRefusedWithAReason) {
  const TCliParse r = ParseCliOptions(GetParam().Args);
  EXPECT_FALSE(r.Ok);
  EXPECT_FALSE(r.Error.empty());
}

// Covers the default, both spellings of the option, its place before or after the port, and the
// ends of the range. 1000000 is the largest value taken; 1000001 is among the refused rows.
TEST(CliOptions, MaxRewritesDefaultsToTenAndZeroMeansNoLimit) {
  const std::vector<std::pair<std::vector<std::string>, int>> rows = {
      {{"--port", "1"}, 10},
      {{"--port", "1", "--max-rewrites", "0"}, 0},
      {{"--max-rewrites=3", "--port", "1"}, 3},
      {{"--port", "1", "--max-rewrites", "1000000"}, 1000000}};
  for (const auto& [args, expected] : rows) {
    const TCliParse parse = ParseCliOptions(args);
    ASSERT_TRUE(parse.Ok) << parse.Error;
    EXPECT_EQ(parse.Options.MaxRewrites, expected);
  }
}

// The same cases as for rewrites, with the default 3. The two limits are separate options, and
// each is read from its own field.
TEST(CliOptions, MaxRestartsDefaultsToThreeAndZeroMeansNoLimit) {
  const std::vector<std::pair<std::vector<std::string>, int>> rows = {
      {{"--port", "1"}, 3},
      {{"--port", "1", "--max-restarts", "0"}, 0},
      {{"--max-restarts=7", "--port", "1"}, 7},
      {{"--port", "1", "--max-restarts", "1000000"}, 1000000}};
  for (const auto& [args, expected] : rows) {
    const TCliParse parse = ParseCliOptions(args);
    ASSERT_TRUE(parse.Ok) << parse.Error;
    EXPECT_EQ(parse.Options.MaxRestarts, expected);
  }
}

// A negative number is a bad number, not a missing one.
TEST(CliOptions, NegativeNumbersAreCalledBadNotMissing) {
  // The value follows as a separate argument, where a leading dash could make it look like the
  // next option. The parser must still take "-1" as the value of all three options.
  for (const char* option : {"--timeout", "--max-rewrites", "--max-restarts"}) {
    const TCliParse parse = ParseCliOptions({"--port", "1", option, "-1"});
    ASSERT_FALSE(parse.Ok) << option;
    // The message must quote the value given and must not say that the option needs one.
    EXPECT_EQ(parse.Error.find("needs"), std::string::npos) << parse.Error;
    EXPECT_NE(parse.Error.find("-1"), std::string::npos) << parse.Error;
  }
}

// Station and operator are plain texts that stay empty when not given, while the record path is an
// optional. Both names are accepted only together with --record; the refused rows hold a station
// without it.
TEST(CliOptions, RecordTakesAFileAndNamesTheStationAndTheOperator) {
  struct TRow {
    std::vector<std::string> Args;
    const char* Record;  // nullptr: none
    const char* Station;
    const char* Operator;
  };
  const std::vector<TRow> rows = {
      {{"--port", "1"}, nullptr, "", ""},
      {{"--port", "1", "--record", "/var/lib/line/units.jsonl"},
       "/var/lib/line/units.jsonl",
       "",
       ""},
      {{"--record=r.jsonl", "--station", "Line 3", "--operator=Jana Nováková", "--port", "1"},
       "r.jsonl",
       "Line 3",
       "Jana Nováková"},
      // Given with "=", a name may begin with a dash.
      {{"--port", "1", "--record", "r", "--station=-L3-", "--operator=-x"}, "r", "-L3-", "-x"}};
  // The last row gives "-L3-" and "-x" after an equals sign, where a leading dash is part of the
  // name. As a separate argument "-x" is refused, because it could be a mistyped option.
  for (const TRow& row : rows) {
    const TCliParse parse = ParseCliOptions(row.Args);
    ASSERT_TRUE(parse.Ok) << parse.Error;
    EXPECT_EQ(parse.Options.RecordPath.has_value(), row.Record != nullptr);
    if (row.Record) {
      EXPECT_EQ(*parse.Options.RecordPath, row.Record);
    }
    EXPECT_EQ(parse.Options.Station, row.Station);
    EXPECT_EQ(parse.Options.Operator, row.Operator);
  }
}

// The trace is JSON lines by its name or with --json, text otherwise.
TEST(CliOptions, TraceTakesAFileAndIsJsonLinesByItsNameOrWithJson) {
  // Json is the expected result of TraceAsJson, not whether --json was given: "bus.jsonl" gives
  // true without that option.
  struct TRow {
    std::vector<std::string> Args;
    const char* Trace;  // nullptr: none
    bool Json;
  };
  const std::vector<TRow> rows = {
      {{"--port", "1"}, nullptr, false},
      {{"--port", "1", "--trace", "bus.txt"}, "bus.txt", false},
      {{"--port", "1", "--trace=bus.jsonl"}, "bus.jsonl", true},
      {{"--port", "1", "--trace", "/var/log/line/bus.trace", "--json"},
       "/var/log/line/bus.trace",
       true},
      // Only the name's end counts, and only as the whole suffix.
      {{"--port", "1", "--trace", "bus.jsonl.txt"}, "bus.jsonl.txt", false},
      {{"--port", "1", "--trace", "jsonl"}, "jsonl", false},
      {{"--port", "1", "--trace", ".jsonl"}, ".jsonl", true}};
  // TraceAsJson works on the parsed options, so the row with "bus.trace" shows --json deciding
  // alone, and "bus.jsonl" shows the name deciding alone.
  for (const TRow& row : rows) {
    const TCliParse parse = ParseCliOptions(row.Args);
    ASSERT_TRUE(parse.Ok) << parse.Error;
    EXPECT_EQ(parse.Options.TracePath.has_value(), row.Trace != nullptr);
    if (row.Trace) {
      EXPECT_EQ(*parse.Options.TracePath, row.Trace);
    }
    // The text for a failure avoids streaming a null pointer in the row without a trace.
    EXPECT_EQ(TraceAsJson(parse.Options), row.Json) << (row.Trace ? row.Trace : "no trace");
  }
}

// The rows fall into a few rules. An option may be given once, and a switch takes no value.
// Numbers must be whole and in range: 20 nines are still a port number, too large, and do not
// become a path. An empty value is refused in both spellings. Help, version, listing and mapping
// do not mix with a port. A port may not begin with a dash even after an equals sign, unlike a
// station.
INSTANTIATE_TEST_SUITE_P(
    Cli, BadArguments,
    ::testing::Values(
        TBadRow{"Nothing", {}}, TBadRow{"NoPort", {"--image", "a.enc"}},
        TBadRow{"PortWithoutValue", {"--port"}},
        TBadRow{"PortValueIsAnOption", {"--port", "--json"}}, TBadRow{"PortZero", {"--port", "0"}},
        TBadRow{"Port26", {"--port", "26"}},
        TBadRow{"HugePortNumber", {"--port", "99999999999999999999"}},
        TBadRow{"NegativePort", {"--port", "-1"}}, TBadRow{"EmptyPort", {"--port="}},
        TBadRow{"PortTwice", {"--port", "1", "--port", "2"}},
        TBadRow{"EmptyImage", {"--port", "1", "--image", ""}},
        TBadRow{"ImageTwice", {"--port", "1", "--image", "a", "--image", "b"}},
        TBadRow{"NegativeTimeout", {"--port", "1", "--timeout", "-1"}},
        TBadRow{"InlineNegativeTimeout", {"--port", "1", "--timeout=-5"}},
        TBadRow{"WordTimeout", {"--port", "1", "--timeout", "ten"}},
        TBadRow{"FractionTimeout", {"--port", "1", "--timeout", "1.5"}},
        TBadRow{"TimeoutTooLong", {"--port", "1", "--timeout", "2000001"}},
        TBadRow{"TimeoutWithoutValue", {"--port", "1", "--timeout"}},
        TBadRow{"NegativeMaxRewrites", {"--port", "1", "--max-rewrites", "-1"}},
        TBadRow{"WordMaxRewrites", {"--port", "1", "--max-rewrites", "ten"}},
        TBadRow{"MaxRewritesTooLarge", {"--port", "1", "--max-rewrites=1000001"}},
        TBadRow{"MaxRewritesTwice", {"--port", "1", "--max-rewrites", "1", "--max-rewrites", "2"}},
        TBadRow{"NegativeMaxRestarts", {"--port", "1", "--max-restarts", "-1"}},
        TBadRow{"MaxRestartsTooLarge", {"--port", "1", "--max-restarts=1000001"}},
        TBadRow{"MaxRestartsTwice", {"--port", "1", "--max-restarts", "1", "--max-restarts=2"}},
        TBadRow{"StationValueIsAnOption", {"--port", "1", "--record", "a", "--station", "-x"}},
        TBadRow{"InlinePathStartingWithADash", {"--port=-1"}},
        TBadRow{"RecordWithoutFile", {"--port", "1", "--record"}},
        TBadRow{"RecordTwice", {"--port", "1", "--record", "a", "--record", "b"}},
        TBadRow{"EmptyStation", {"--port", "1", "--record", "a", "--station="}},
        TBadRow{"OperatorTwice",
                {"--port", "1", "--record", "a", "--operator", "x", "--operator", "y"}},
        TBadRow{"StationWithoutRecord", {"--port", "1", "--station", "Line 3"}},
        TBadRow{"RecordForListPorts", {"--list-ports", "--record", "a"}},
        TBadRow{"TraceWithoutFile", {"--port", "1", "--trace"}},
        TBadRow{"EmptyTrace", {"--port", "1", "--trace="}},
        TBadRow{"TraceTwice", {"--port", "1", "--trace", "a", "--trace=b"}},
        TBadRow{"TraceForListPorts", {"--list-ports", "--trace", "a"}},
        TBadRow{"JsonWithValue", {"--port", "1", "--json=yes"}},
        TBadRow{"UnknownOption", {"--port", "1", "--verbose"}},
        TBadRow{"StrayWord", {"--port", "1", "extra"}}, TBadRow{"SingleDash", {"-p", "1"}},
        TBadRow{"ListPortsWithPort", {"--list-ports", "--port", "1"}},
        TBadRow{"ListPortsQuiet", {"--list-ports", "--quiet"}},
        TBadRow{"MapPortWithPort", {"--port", "1", "--map-port", "3=/dev/ttyUSB0"}},
        TBadRow{"VersionWithPort", {"--port", "1", "--version"}},
        TBadRow{"HelpTwice", {"--help", "--help"}},
        TBadRow{"DryRunWithValue", {"--port", "1", "--dry-run=yes"}},
        TBadRow{"RequireLogWithValue", {"--port", "1", "--require-log=1"}},
        TBadRow{"ShortHelpWithPort", {"--port", "1", "-h"}},
        TBadRow{"ShortVersionWithPort", {"-V", "--port", "1"}},
        TBadRow{"WindowVersionWithPort", {"--port", "1", "-v"}}),
    [](const auto& p) { return std::string(p.param.Name); });

// A --map-port command line with the number and device it must give, or with number 0 and an empty
// device when it must be refused.
struct TMapRow {
  const char* Name;
  std::vector<std::string> Args;
  int Number;  // 0: refused
  const char* Device;
};

class MapPortArguments : public ::testing::TestWithParam<TMapRow> {};

TEST_P(MapPortArguments, TakeANumberAndADeviceOfTheSystem) {
  const TMapRow& row = GetParam();
  const TCliParse r = ParseCliOptions(row.Args);
  // 0 can mark a refusal because it is not a valid port number itself: the row "0=/dev/ttyUSB0" is
  // refused too. The rest of the test is for accepted rows only.
  if (row.Number == 0) {
    EXPECT_FALSE(r.Ok);
    EXPECT_FALSE(r.Error.empty());
    return;
  }
  ASSERT_TRUE(r.Ok) << r.Error;
  // A mapping is a mode of its own, so it has to replace the write mode that a port would give.
  EXPECT_EQ(r.Options.Mode, TCliMode::MapPort);
  EXPECT_EQ(r.Options.MapNumber, row.Number);
  EXPECT_EQ(r.Options.MapDevice, row.Device);
}

// The devices a mapping takes differ between systems; the numbers do not.
std::vector<TMapRow> MapRows() {
  // Built in a function because #ifdef inside the arguments of a macro such as
  // INSTANTIATE_TEST_SUITE_P is undefined. On Windows the device comes back in one form, so
  // "\\.\com7" gives "\\.\COM7", and COM1 to COM255 are the range. Elsewhere it must be an
  // absolute path, kept as typed. The text is split at the first equals sign: "1=/tmp/a=b" gives 1
  // and "/tmp/a=b". Rows after #endif hold for every system.
  return {

#ifdef _WIN32
      // A number maps to another COM port, as the settings file keeps it.
      TMapRow{"ComName", {"--map-port", "3=COM12"}, 3, "\\\\.\\COM12"},
      TMapRow{"DeviceName", {"--map-port=25=\\\\.\\com7"}, 25, "\\\\.\\COM7"},
      TMapRow{"HighestCom", {"--map-port", "1=COM255"}, 1, "\\\\.\\COM255"},
      TMapRow{"LinuxDevice", {"--map-port", "3=/dev/ttyUSB0"}, 0, ""},
      TMapRow{"ComZero", {"--map-port", "3=COM0"}, 0, ""},
      TMapRow{"Com256", {"--map-port", "3=COM256"}, 0, ""},
      TMapRow{"ComLeadingZero", {"--map-port", "3=COM012"}, 0, ""},
      TMapRow{"NotACom", {"--map-port", "3=LPT1"}, 0, ""},
#else
      TMapRow{"ByIdLink",
              {"--map-port", "3=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
              3,
              "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      TMapRow{"Inline", {"--map-port=25=/dev/ttyUSB0"}, 25, "/dev/ttyUSB0"},
      TMapRow{"EqualsInThePath", {"--map-port", "1=/tmp/a=b"}, 1, "/tmp/a=b"},
      TMapRow{"BlankInsideThePath", {"--map-port", "2=/tmp/my port"}, 2, "/tmp/my port"},
      TMapRow{"RelativeDevice", {"--map-port", "3=ttyUSB0"}, 0, ""},
      TMapRow{"LineBreakInDevice", {"--map-port", "3=/dev/x\n[Evil]"}, 0, ""},
      TMapRow{"TrailingBlank", {"--map-port", "3=/dev/ttyUSB0 "}, 0, ""},
#endif
      TMapRow{"NumberZero", {"--map-port", "0=/dev/ttyUSB0"}, 0, ""},
      TMapRow{"Number26", {"--map-port", "26=/dev/ttyUSB0"}, 0, ""},
      TMapRow{"NoNumber", {"--map-port", "=/dev/ttyUSB0"}, 0, ""},
      TMapRow{"ComWord", {"--map-port", "Com3=/dev/ttyUSB0"}, 0, ""},
      TMapRow{"NoDevice", {"--map-port", "3="}, 0, ""},
      TMapRow{"NoEquals", {"--map-port", "3"}, 0, ""},
      TMapRow{"TwoArguments", {"--map-port", "3", "/dev/ttyUSB0"}, 0, ""},
      TMapRow{"Missing", {"--map-port"}, 0, ""},
  };
}

// Takes the rows from the vector at run time, so their number may differ between systems.
INSTANTIATE_TEST_SUITE_P(Cli, MapPortArguments, ::testing::ValuesIn(MapRows()),
                         [](const auto& p) { return std::string(p.param.Name); });

// Looks for each piece of text anywhere in the help, so order and layout are free, but rewording
// one of these phrases fails here. A new option or exit code has to be added to the list by hand.
TEST(Usage, NamesEveryOptionAndExitCode) {
  const std::string usage = UsageText();
  for (const char* word : {"--port N|PATH",
                           "--image FILE",
                           "--timeout SECONDS",
                           "--json",
                           "--quiet",
                           "--list-ports",
                           "--map-port N=DEVICE",
                           "--version",
                           "--help",
                           "-V",
                           "-v",
                           "-h",
                           "--dry-run",
                           "--require-log",
                           "0 written",
                           "2 usage",
                           "3 image refused",
                           "4 port cannot be opened",
                           "5 no controller answered",
                           "6 stopped part-way",
                           "8 log cannot be appended",
                           "or the trace with --trace",
                           "a diagnosis says what the bus showed",
                           "9 written, but",
                           "--trace FILE",
                           "130 cancelled"}) {
    // Streams the phrase, since the loop would otherwise not show which one is missing.
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  // The help has to end its last line, so that a shell prompt starts on a new one.
  EXPECT_EQ(usage.back(), '\n');
}

// Each system's help speaks of its own devices, exit codes and stop requests.
TEST(Usage, SpeaksOfThisSystemOnly) {
  const std::string usage = UsageText();
#ifdef _WIN32
  // These must appear on Windows, and the next list must not. Exit code 7 is in that second list,
  // so it is described only on the other systems.
  for (const char* word : {"COM<N>", "\\\\.\\COM12", "Ctrl-C"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  for (const char* word : {"/dev", "by-id", "7 broken installation", "SIG"}) {
    EXPECT_EQ(usage.find(word), std::string::npos) << word;
  }
#else
  // The mirror image of the branch above: device paths, exit code 7 and the signal names must be
  // there.
  for (const char* word :
       {"/dev/ttyS<N-1>", "/dev/serial/by-id", "7 broken installation", "SIGINT/SIGTERM/SIGHUP"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  // "COM<" is cut short so that it matches the start of the Windows port pattern and not a mere
  // mention of COM.
  for (const char* word : {"COM<", "Ctrl-C"}) {
    EXPECT_EQ(usage.find(word), std::string::npos) << word;
  }
#endif
}

// Compares the whole text, so the program name in front, the single line for the error and the
// closing newline are all fixed.
TEST(Usage, ErrorIsOneLineAndAPointerToTheHelp) {
  EXPECT_EQ(UsageErrorText("unknown argument: --fast"),
            "dazeduzaro-cli: unknown argument: --fast\n"
            "Try 'dazeduzaro-cli --help' for more information.\n");
}

TEST(Usage, FilesTextNamesEachFileAndWhyItIsThere) {
  // Uses the files of a program that keeps everything in its own folder. The folder is passed with
  // its closing slash, and the file names follow it directly.
  const std::string beside = FilesText(ProgramFilesIn("/opt/dz/"));
  EXPECT_NE(beside.find("beside the program"), std::string::npos) << beside;
  // The labels are padded to 15 columns so that the paths line up. The newline at the end of the
  // search text makes sure that nothing follows the path.
  EXPECT_NE(beside.find("settings       /opt/dz/DazeDuzaro.ini\n"), std::string::npos) << beside;
  EXPECT_NE(beside.find("log            /opt/dz/DazeDuzaro.log\n"), std::string::npos) << beside;
  EXPECT_NE(beside.find("default image  /opt/dz/Doru.enc\n"), std::string::npos) << beside;

  // Filled by hand instead of by a lookup, so the result does not depend on the user's
  // environment. Settings and log lie in different folders, which shows that each path is printed
  // from its own field and not derived from one folder.
  const TProgramFiles user{TFilesPlace::UserFolders, "/c/dazeduzaro/DazeDuzaro.ini",
                           "/s/dazeduzaro/DazeDuzaro.log", "/c/dazeduzaro/Doru.enc"};
  const std::string text = FilesText(user);
  EXPECT_NE(text.find("installed program"), std::string::npos) << text;
  EXPECT_NE(text.find("log            /s/dazeduzaro/DazeDuzaro.log\n"), std::string::npos) << text;
}

}  // namespace
