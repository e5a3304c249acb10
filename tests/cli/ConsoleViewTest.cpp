// The console view is driven through the calls the engine makes, in the
// engine's order, and judged by its exit code and what it printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ConsoleView.h"
#include "cli/TextFormat.h"
#include "link/WriteGeometry.h"
#include "platform/Clock.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

// A final newline adds no empty entry, so a count of lines is a count of printed lines. An
// unfinished last line is returned like the others. Text without any line gives an empty vector,
// on which back() or front() must not be called, so print something first or assert the size.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fixture owns what the view reads and writes: clock, terminal width, port holders, group
// standing and both output streams. A test builds a view with Make, drives it through engine
// calls, then compares out_, err_ and finished_. The settings callbacks capture the fixture and
// read its fields when called, so a test may change those fields after Make.
class ConsoleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands still unless a test moves now_, which keeps rates, time left and redraw pauses
    // exact and independent of the machine's speed.
    SetTickCountSource([this] { return now_; });
  }
  // The installed source captures this fixture, so it has to be removed before the fixture is
  // destroyed, or a later tick read would go through a dangling pointer.
  void TearDown() override { SetTickCountSource(nullptr); }

  // Plain, Json and Quiet leave the progress style at its default. DumbBar is the same bar as Bar
  // but with escape codes turned off.
  enum TMode { Plain, Json, Quiet, Bar, DumbBar, PlainLines };
  // Replaces view_, so a reference from an earlier Make dangles once this returns. The streams,
  // finished_ and the clock carry over, and a test that calls Make twice clears the streams it
  // compares.
  TConsoleView& Make(TMode mode) {
    TConsoleSettings s;
    s.Json = mode == Json;
    s.Quiet = mode == Quiet;
    if (mode == Bar || mode == DumbBar) s.Progress = TProgressStyle::Bar;
    if (mode == PlainLines) s.Progress = TProgressStyle::Lines;
    s.Escapes = mode != DumbBar;
    // A callback rather than a number, so a test can resize the terminal under a view that already
    // exists.
    s.Columns = [this] { return columns_; };
    // Fixed wall clock: 1797328385 s is 20802 days and 35585 s after the epoch, which is
    // 2026-12-15 at 09:53:05, plus 123 ms. kTime spells out the same moment, so the two must be
    // changed together.
    s.NowMs = [] { return std::int64_t{1797328385123}; };
    s.Port = "Com 3";
    // The device asked about is ignored; whatever the test put in holders_ is the answer for any
    // port.
    s.Holders = [this](const std::string&) { return holders_; };
    s.GroupStanding = [this](const std::string&) { return standing_; };
    view_ = std::make_unique<TConsoleView>(s, out_, err_);
    view_->SetImage("/p/Doru.enc");
    view_->SetDevice("/dev/ttyUSB0");
    // 256 bytes are exactly one image page. The expected outputs speak of two pages because the
    // parity page is counted as well.
    view_->SetImageFactsSource([] { return TImageFacts{256, "ab01"}; });
    // Collecting the codes in a vector lets one comparison with a single-element list check both
    // the code and that the end was announced exactly once.
    view_->OnFinished = [this](int code) { finished_.push_back(code); };
    return *view_;
  }

  // Identification as the engine reports it: gauge steps and the two texts.
  static void Identify(TConsoleView& v) {
    // The gauge steps and texts interleave as in a real identification: text 1 is the serial
    // number, text 2 the production date. The serial carries a newline and trailing blanks on
    // purpose, to show that the blanks are cut and the newline survives as data.
    v.GaugeProgress(1);
    v.StatusText(1, "SIM\n01  ");
    v.GaugeProgress(2);
    v.StatusText(2, "2026-12-15");
    v.GaugeProgress(3);
    v.GaugeProgress(4);
    // This call, not the gauge reaching 4, marks the point after which the controller may hold a
    // partial program.
    v.PageWriteStarted();
  }

  // One image page: gauge maximum 24, the write as the engine reports it.
  void CompleteOnePageWrite(TConsoleView& v) {
    // 24 is 4 identification steps plus 2 pages of 10 subpages each. The second page is the parity
    // page.
    v.GaugeStarted(24, 2);
    v.RunStateChanged(true);
    v.ClickReturned(true);
    Identify(v);
    for (int page = 0; page < 2; ++page) {
      for (int sub = 0; sub < 10; ++sub) {
        // 100 ms a subpage makes 20 subpages last 2 s. Two pages of 256 bytes are 512 bytes, hence
        // the 256 B/s expected by the progress tests.
        now_ += 100;
        // Runs from 5 (page 0, subpage 0) to 24 (page 1, subpage 9: 4 + 10 + 9 + 1), so the last
        // confirmation lands exactly on the gauge maximum. The gauge moves before the
        // confirmation, so the progress printed for a subpage already includes it.
        v.GaugeProgress(4 + page * 10 + sub + 1);
        v.SubpageConfirmed(page, sub, 2);
      }
    }
    // The gauge goes away and the run state drops before the end is reported. WriteEnded comes
    // last because it carries the outcome.
    v.GaugeHidden();
    v.RunStateChanged(false);
    v.WriteEnded(TWriteEnd::Completed, "", 0);
  }

  std::uint32_t now_ = 1000;
  int columns_ = 80;
  std::vector<TPortHolder> holders_;
  // The group's name, whether the user is listed in it, and whether this login already has it. The
  // default describes a user outside the group, which brings out the usermod hint.
  TGroupStanding standing_{"dialout", false, false};
  std::ostringstream out_;
  std::ostringstream err_;
  // Declared after the two streams it writes to, so it is destroyed before them.
  std::unique_ptr<TConsoleView> view_;
  std::vector<int> finished_;
};

// The time field as it appears in the JSON lines the tests compare whole, equal to the fixed NowMs
// of the fixture.
constexpr const char* kTime = R"("time":"2026-12-15T09:53:05.123Z")";

TEST_F(ConsoleViewTest, CompletedWriteGivesZeroAndTheJsonStory) {
  TConsoleView& v = Make(Json);
  CompleteOnePageWrite(v);

  EXPECT_EQ(v.ExitCode(), 0);
  EXPECT_EQ(finished_, std::vector<int>{0});
  const auto lines = Lines(out_.str());
  // One start, one identification, 20 subpage progress lines and one finished line. The four
  // identification steps of the gauge give no progress lines of their own.
  ASSERT_EQ(lines.size(), 1u + 1u + 20u + 1u);
  EXPECT_EQ(lines[0], std::string(R"({"event":"start",)") + kTime +
                          R"(,"port":"Com 3","device":"/dev/ttyUSB0","image":"/p/Doru.enc",)"
                          R"("size":256,"sha256":"ab01","pages":2})");
  // The serial's trailing blanks are gone and its newline is written as the two characters
  // backslash and n, so the event stays on one line.
  EXPECT_EQ(lines[1], std::string(R"({"event":"identification",)") + kTime +
                          R"(,"serial":"SIM\n01","production_date":"2026-12-15"})");
  // The first subpage brings the gauge to 5 of 24, which is 20.8 % and is cut to 20, not rounded
  // up.
  EXPECT_EQ(lines[2], std::string(R"({"event":"progress",)") + kTime +
                          R"(,"page":0,"subpage":0,"pages":2,"percent":20})");
  // Index 21 is the twentieth progress line: two lines precede them, and the subpages take indexes
  // 2 to 21.
  EXPECT_EQ(lines[21], std::string(R"({"event":"progress",)") + kTime +
                           R"(,"page":1,"subpage":9,"pages":2,"percent":100})");
  EXPECT_EQ(lines[22],
            std::string(R"({"event":"finished",)") + kTime +
                R"(,"result":"written","exit_code":0,"pages_written":2,"rewrites":0,"resends":0})");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConsoleViewTest, HumanOutputIsEnglishWithTheControllersTextAsData) {
  TConsoleView& v = Make(Plain);
  CompleteOnePageWrite(v);
  const std::string out = out_.str();
  // In the human text the serial stands in quotes and its newline is shown as \x0A, so text from
  // the controller cannot break the line or pass for the program's own words.
  EXPECT_NE(out.find("Controller: serial number \"SIM\\x0A01\", production date \"2026-12-15\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("(256 bytes, SHA-256 ab01)"), std::string::npos) << out;
  EXPECT_NE(out.find("to Com 3 (/dev/ttyUSB0)"), std::string::npos) << out;
  EXPECT_NE(out.find("Written: 2 pages with the parity page"), std::string::npos) << out;
  // A piece of non-English text that must not slip into the English output.
  EXPECT_EQ(out.find("nahrán"), std::string::npos) << out;
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConsoleViewTest, QuietPrintsNothingOnSuccess) {
  TConsoleView& v = Make(Quiet);
  CompleteOnePageWrite(v);
  EXPECT_EQ(v.ExitCode(), 0);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConsoleViewTest, ProgressBarIsRedrawnInPlaceAndEndsWithANewline) {
  TConsoleView& v = Make(Bar);
  CompleteOnePageWrite(v);
  const std::string err = err_.str();
  // Drawing starts by returning to the first column, the first one included. The bar goes to
  // standard error, which leaves standard output to the messages.
  EXPECT_EQ(err.front(), '\r');
  EXPECT_NE(
      err.find("100% [########################################] pages 2/2  256 B/s  0:00 left"),
      std::string::npos)
      << err;
  // Exactly one line end: the bar's own, after its last drawing.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // Together with the count of one, this shows that the newline closes the bar and that nothing
  // follows it on standard error.
  EXPECT_EQ(err.back(), '\n');
}

TEST_F(ConsoleViewTest, ProgressBarFollowsTheTerminalsWidth) {
  TConsoleView& v = Make(Bar);
  // Narrowed after Make, so the test passes only if the width is asked for again when drawing
  // instead of being remembered from construction.
  columns_ = 30;
  v.GaugeStarted(24, 2);
  v.ClickReturned(true);
  Identify(v);
  now_ += 200;  // past the redraw pause
  // Gauge 5 of 24 is the state the expected drawing shows: 20 %, and no page counted yet because
  // page 0 has only one of its ten subpages.
  v.GaugeProgress(5);
  v.SubpageConfirmed(0, 0, 2);
  const std::string err = err_.str();
  // The bar is drawn several times into the same stream. The last carriage return starts the
  // latest drawing, the only one this test judges.
  const std::size_t last = err.rfind('\r');
  ASSERT_NE(last, std::string::npos);
  // The drawing takes 29 of the 30 columns: 12 cells inside the brackets, of which 2 are filled
  // (20 % of 12 is 2.4), and no rate or time left. The closing escape code erases to the end of
  // the line, so the rest of a longer earlier bar does not stay behind.
  EXPECT_EQ(err.substr(last), "\r 20% [##          ] pages 0/2\x1b[K") << err;
}

TEST_F(ConsoleViewTest, ProgressBarMakesRoomForPrintedLines) {
  TConsoleView& v = Make(Bar);
  v.GaugeStarted(24, 2);
  v.ClickReturned(true);
  v.EchoMismatch(0, 3);
  const std::string err = err_.str();
  const std::string line =
      "dazeduzaro-cli: the echo of page 0, subpage 3 differed; writing it again\n";
  const auto text = err.find(line);
  ASSERT_NE(text, std::string::npos) << err;
  // The wiping sequence is four bytes: carriage return, escape, bracket and K. It has to come
  // directly before the message, or the message would be mixed with the old bar.
  EXPECT_EQ(err.substr(text - 4, 4), "\r\x1b[K");             // bar wiped first
  EXPECT_EQ(err.substr(text + line.size(), 1), "\r") << err;  // and drawn again
}

TEST_F(ConsoleViewTest, DumbTerminalGetsTheBarWithoutEscapeCodes) {
  TConsoleView& v = Make(DumbBar);
  v.GaugeStarted(24, 2);
  v.ClickReturned(true);
  v.EchoMismatch(0, 3);
  // After the single message a whole write runs on the same view, so the search for escape codes
  // covers redraws and the closing of the bar as well.
  CompleteOnePageWrite(v);
  const std::string err = err_.str();
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  // Wiped with blanks instead: as long as the bar that stood there.
  const std::string bar = FormatProgressLine(TProgressFigures{0, 24, 0, 2, 0, std::nullopt}, 80);
  // Without an erase code the bar is overwritten by exactly as many blanks, and a second carriage
  // return brings the message back to the first column. Fewer blanks would leave the tail of the
  // bar visible. The expected bar comes from FormatProgressLine at the fixture's 80 columns, with
  // nothing done yet.
  EXPECT_NE(err.find("\r" + bar + "\r" + std::string(bar.size(), ' ') + "\r"), std::string::npos)
      << err;
}

TEST_F(ConsoleViewTest, OffATerminalAPlainLineEveryTenPercent) {
  TConsoleView& v = Make(PlainLines);
  CompleteOnePageWrite(v);
  const auto lines = Lines(err_.str());
  // A line appears when the percentage enters a new ten. Gauge 5 gives 20, 6 and 7 give 25 and 29
  // and stay silent, 8 gives 33. Identification prints nothing even though gauge 3 is already 12
  // %, because the lines come with confirmed subpages.
  std::vector<int> percents;
  for (const std::string& line : lines) {
    // An assertion, because the parsing below relies on this prefix: std::stoi would throw on a
    // line that does not start this way.
    ASSERT_EQ(line.rfind("progress ", 0), 0u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    // 9 is the length of "progress " with its blank. std::stoi then stops at the percent sign.
    percents.push_back(std::stoi(line.substr(9)));
  }
  // Gauge 24: 4 identification steps, then 20 subpages of about 4 % each.
  EXPECT_EQ(percents, (std::vector<int>{20, 33, 41, 50, 62, 70, 83, 91, 100}));
  // 512 bytes in the 2 s of the fake clock, the same figures that the bar shows at its end.
  EXPECT_EQ(lines.back(), "progress 100%: pages 2/2, 256 B/s, 0:00 left");
}

// A controller that answers as after its start mid-write gets the pages from
// the first again. The engine's gauge counts on; what the view shows, counts
// and records goes back with the pages, so it never claims more than the
// controller holds.
TEST_F(ConsoleViewTest, WriteStartedOverCountsFromTheFirstPageAgain) {
  for (const TMode mode : {PlainLines, Json}) {
    SCOPED_TRACE(mode == Json ? "json" : "lines");
    // Make keeps the streams, so without clearing them the second mode would be searched together
    // with the output of the first.
    out_.str("");
    err_.str("");
    TConsoleView& v = Make(mode);
    v.GaugeStarted(24, 2);
    v.RunStateChanged(true);
    Identify(v);
    // Page 0 is confirmed completely, gauge 5 to 14, so at this moment one page counts as written.
    // The restart below has to take that back.
    for (int sub = 0; sub < 10; ++sub) {
      v.GaugeProgress(4 + sub + 1);
      v.SubpageConfirmed(0, sub, 2);
    }
    v.GaugeProgress(15);
    v.SubpageConfirmed(1, 0, 2);
    // Identification again, then the pages from the first.
    for (int step = 16; step <= 19; ++step) v.GaugeProgress(step);
    // The second PageWriteStarted within one write is what reveals the restart; the gauge alone
    // just keeps climbing.
    v.PageWriteStarted();
    // The raw gauge of 20 would be 83 % of 24. The restart came after 15, so 20 - 15 = 5 steps
    // belong to the new attempt, and 5 of 24 gives the 20 % expected below.
    v.GaugeProgress(20);
    v.SubpageConfirmed(0, 0, 2);
    v.GaugeHidden();
    v.RunStateChanged(false);
    // Ending here freezes the count: page 0 was complete before the restart but has one subpage
    // since, so the finished line must say 0 pages written.
    v.WriteEnded(TWriteEnd::Cancelled, "", 0);

    if (mode == PlainLines) {
      const auto lines = Lines(err_.str());
      const auto over = std::find(lines.begin(), lines.end(),
                                  "dazeduzaro-cli: the controller started over; writing from the "
                                  "first page again");
      ASSERT_NE(over, lines.end()) << err_.str();
      // The notice must not be the last line, since the next check dereferences the entry after
      // it.
      ASSERT_NE(over + 1, lines.end()) << err_.str();
      // Progress lines are due by tens, and 20 % was already printed before the restart. That it
      // appears again shows the steps were set back along with the pages.
      EXPECT_EQ((over + 1)->rfind("progress 20%: pages 0/2", 0), 0u) << *(over + 1);
    } else {
      const std::string out = out_.str();
      EXPECT_NE(out.find(R"("code":"started_over")"), std::string::npos) << out;
      EXPECT_NE(out.find(R"("page":0,"subpage":0,"pages":2,"percent":20})"), std::string::npos)
          << out;
      EXPECT_NE(out.find(R"("pages_written":0)"), std::string::npos) << out;
    }
  }
}

TEST_F(ConsoleViewTest, EchoMismatchIsReportedWithThePagesOfTheLog) {
  TConsoleView& v = Make(Json);
  // Three pages: 4 + 3 * 10 = 34. Page and subpage numbers go into the event as passed, counted
  // from 0.
  v.GaugeStarted(34, 3);
  v.ClickReturned(true);
  v.EchoMismatch(1, 3);
  EXPECT_EQ(Lines(out_.str()).back(),
            std::string(R"({"event":"echo_mismatch",)") + kTime + R"(,"page":1,"subpage":3})");
  // A differing echo is written again, so it does not end the run and no exit code is set.
  EXPECT_FALSE(v.ExitCode());
}

TEST_F(ConsoleViewTest, FailedLogLineWarnsEvenWhenQuietAndTheWriteGoesOn) {
  for (const TMode mode : {Quiet, Json}) {
    out_.str("");
    err_.str("");
    TConsoleView& v = Make(mode);
    v.GaugeStarted(24, 2);
    v.ClickReturned(true);
    v.LogWriteFailed("/p/DazeDuzaro.log: Read-only file system");
    // The warning goes to standard error in both modes. JSON mode adds an event on standard output
    // rather than replacing the text.
    EXPECT_EQ(err_.str(),
              "dazeduzaro-cli: warning: a log line could not be written: /p/DazeDuzaro.log: "
              "Read-only file system\n");
    EXPECT_FALSE(v.ExitCode());
    if (mode == Json) {
      EXPECT_EQ(Lines(out_.str()).back() + "\n",
                std::string(R"({"event":"warning",)") + kTime +
                    R"(,"code":"log_write_failed",)"
                    R"("reason":"/p/DazeDuzaro.log: Read-only file system"})"
                    "\n");
    }
  }
}

struct TEndRow {
  // Becomes part of the test's name, so it has to be unique within the suite and made of letters,
  // digits and underscores only, as GoogleTest requires.
  const char* Name;
  // A plain function pointer, so the lambdas in the rows cannot capture anything; they reach the
  // fixture only through the view they are given.
  void (*Drive)(TConsoleView&);
  int Exit;
  // Begins inside the opening quote of the result value and runs to the closing brace. It is
  // compared as a whole, so a new field in the finished line changes every row.
  const char* Result;  // the end of the finished line after "result"
  const char* Stderr;  // a part of standard error
};

// What the driver reports up to the first subpage going out (gauge 4 of 24),
// which it tells apart with PageWriteStarted.
void StartAndIdentify(TConsoleView& v, int steps) {
  v.GaugeStarted(24, 2);
  v.ClickReturned(true);
  for (int i = 1; i <= steps; ++i) v.GaugeProgress(i);
  // With fewer steps the page write is never announced, and the rows expect exit 5 for a lost port
  // or a timeout. With the full count the same causes give exit 6, because a subpage may already
  // have gone out.
  if (steps == geometry::kIdentificationSteps) v.PageWriteStarted();
}

class EndsOfAWrite : public ConsoleViewTest, public ::testing::WithParamInterface<TEndRow> {};

TEST_P(EndsOfAWrite, DecideTheExitCode) {
  TConsoleView& v = Make(Json);
  GetParam().Drive(v);
  EXPECT_EQ(v.ExitCode(), GetParam().Exit);
  // Also proves that OnFinished fired just once, which matters for the rows that report a second
  // end.
  EXPECT_EQ(finished_, std::vector<int>{GetParam().Exit});
  const std::string last = Lines(out_.str()).back();
  EXPECT_EQ(last,
            std::string(R"({"event":"finished",)") + kTime + R"(,"result":")" + GetParam().Result)
      << last;
  EXPECT_NE(err_.str().find(GetParam().Stderr), std::string::npos) << err_.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cli, EndsOfAWrite,
    ::testing::Values(
        TEndRow{"MissingImage",
                [](TConsoleView& v) {
                  // A refused start is two calls: the refusal with its details, then the click
                  // returning false. Neither the gauge nor WriteEnded takes part.
                  v.WriteRefused({TRefusalKind::ImageMissing, "", TPortError::None, ""});
                  v.ClickReturned(false);
                },
                3, R"(image_refused","exit_code":3,"pages_written":0,"rewrites":0,"resends":0})",
                "dazeduzaro-cli: the image does not exist (/p/Doru.enc); nothing was sent\n"},
        TEndRow{"EmptyImage",
                [](TConsoleView& v) {
                  // The last field is the size found. An empty file has a message of its own
                  // instead of the wrong-size text, although the exit code is the same.
                  v.WriteRefused({TRefusalKind::ImageEmpty, "", TPortError::None, "", "", 0});
                  v.ClickReturned(false);
                },
                3, R"(image_refused","exit_code":3,"pages_written":0,"rewrites":0,"resends":0})",
                "the image (/p/Doru.enc) holds no page (0 bytes); nothing was sent"},
        TEndRow{"WrongSizeNamesTheFileAndTheSizeFound",
                [](TConsoleView& v) {
                  // 300 is 256 + 44, so not a whole number of pages. The limit quoted in the
                  // message is 159 * 256 = 40704 bytes.
                  v.WriteRefused({TRefusalKind::ImageWrongSize, "", TPortError::None, "", "", 300});
                  v.ClickReturned(false);
                },
                3, R"(image_refused","exit_code":3,"pages_written":0,"rewrites":0,"resends":0})",
                "dazeduzaro-cli: the image (/p/Doru.enc) is 300 bytes, not a whole number of "
                "256-byte pages, at most 159 pages (40704 bytes); nothing was sent\n"},
        TEndRow{"UnreadableImageNamesTheReason",
                [](TConsoleView& v) {
                  v.WriteRefused(
                      {TRefusalKind::ImageUnreadable, "Permission denied", TPortError::None, ""});
                  v.ClickReturned(false);
                },
                3, R"(image_refused","exit_code":3,"pages_written":0,"rewrites":0,"resends":0})",
                "the image cannot be read (/p/Doru.enc): Permission denied; nothing was sent"},
        TEndRow{"ImageInAFolderWithoutSearchPermissionIsNotCalledMissing",
                [](TConsoleView& v) {
                  // Shares exit code 3 with the missing image but has different wording: a folder
                  // that cannot be searched does not tell whether the file exists.
                  v.WriteRefused(
                      {TRefusalKind::ImageInaccessible, "Permission denied", TPortError::None, ""});
                  v.ClickReturned(false);
                },
                3, R"(image_refused","exit_code":3,"pages_written":0,"rewrites":0,"resends":0})",
                "dazeduzaro-cli: the image cannot be reached (/p/Doru.enc): Permission denied; "
                "nothing was sent\n"},
        TEndRow{"CodeConverterMissing",
                [](TConsoleView& v) {
                  // Finish ends a run without any engine call before it. The text given is printed
                  // after the program's name, and the result alone decides the exit code.
                  v.Finish(TCliResult::BrokenInstallation, "broken installation: no CP1250");
                },
                7,
                R"(broken_installation","exit_code":7,"pages_written":0,"rewrites":0,"resends":0})",
                "dazeduzaro-cli: broken installation: no CP1250\n"},
        TEndRow{"PortRefusedWithTheReasonAndTheGroupHint",
                [](TConsoleView& v) {
                  // The last field tells where the device path came from and gets a line of its
                  // own. The group hint after it follows from the fixture's default standing.
                  v.WriteRefused({TRefusalKind::PortUnavailable, "Permission denied",
                                  TPortError::Permission, "/dev/ttyUSB0",
                                  "key Com3 in /opt/dz/DazeDuzaro.ini"});
                  v.ClickReturned(false);
                },
                4, R"(port_unavailable","exit_code":4,"pages_written":0,"rewrites":0,"resends":0})",
                "dazeduzaro-cli: cannot open /dev/ttyUSB0: Permission denied\n"
                "Device source: key Com3 in /opt/dz/DazeDuzaro.ini\n"
                "The device belongs to the group dialout"},
        TEndRow{
            "PortLostBeforeTheFirstSubpage",
            [](TConsoleView& v) {
              // Three of the four identification steps: the page write was not announced, so the
              // advice is about wiring and not about an incomplete program.
              StartAndIdentify(v, 3);
              v.GaugeHidden();
              v.WriteEnded(TWriteEnd::PortLost, "Input/output error", 0);
            },
            5,
            R"(no_answer","cause":"port_lost","exit_code":5,"pages_written":0,"rewrites":0,"resends":0})",
            "the port was lost (Input/output error); nothing was written. Check the A/B "
            "wires, the bus termination and the port.\n"},
        TEndRow{
            "PortLostAfterTheFirstSubpageWentOut",
            [](TConsoleView& v) {
              // Same cause as the row before, one step later. No subpage was confirmed, so
              // pages_written is 0, yet the controller may hold part of a program and exit 6 says
              // so.
              StartAndIdentify(v, 4);
              v.GaugeHidden();
              v.WriteEnded(TWriteEnd::PortLost, "Input/output error", 0);
            },
            6,
            R"(stopped_part_way","cause":"port_lost","exit_code":6,"pages_written":0,"rewrites":0,"resends":0})",
            "the write stopped part-way: the port was lost (Input/output error). The "
            "controller holds an incomplete program; write it again.\n"},
        TEndRow{
            "SubpageNeverConfirmed",
            [](TConsoleView& v) {
              StartAndIdentify(v, 4);
              v.GaugeHidden();
              // The reason text names the page and subpage, and it is placed in the message as
              // given.
              v.WriteEnded(TWriteEnd::Unconfirmed, "0000/3", 0);
            },
            6,
            R"(stopped_part_way","cause":"unconfirmed","exit_code":6,"pages_written":0,"rewrites":0,"resends":0})",
            "the write stopped part-way: subpage 0000/3 was not confirmed in 11 writes. "
            "The controller holds an incomplete program; write it again.\n"},
        TEndRow{
            "TimeoutBeforeTheFirstSubpage",
            [](TConsoleView& v) {
              // Only the start was reported. A timeout ends the run by itself, with neither
              // GaugeHidden nor WriteEnded before it.
              StartAndIdentify(v, 0);
              v.TimedOut();
            },
            5,
            R"(no_answer","cause":"timeout","exit_code":5,"pages_written":0,"rewrites":0,"resends":0})",
            "no new confirmation from the controller for 30 s; nothing was written. Check the "
            "A/B wires"},
        TEndRow{
            "TimeoutMidWrite",
            [](TConsoleView& v) {
              // Ten confirmed subpages complete page 0, hence pages_written 1. The gauge values 5
              // to 14 continue after the four identification steps.
              StartAndIdentify(v, 4);
              for (int sub = 0; sub < 10; ++sub) {
                v.GaugeProgress(5 + sub);
                v.SubpageConfirmed(0, sub, 2);
              }
              v.TimedOut();
            },
            6,
            R"(stopped_part_way","cause":"timeout","exit_code":6,"pages_written":1,"rewrites":0,"resends":0})",
            "the write stopped part-way: no new confirmation from the controller for 30 s. The "
            "controller holds an incomplete program; write it again.\n"},
        TEndRow{
            "RestartedTooOften",
            [](TConsoleView& v) {
              StartAndIdentify(v, 4);
              v.RestartedTooOften();
            },
            6,
            R"(stopped_part_way","cause":"restarts","exit_code":6,"pages_written":0,"rewrites":0,"resends":0})",
            "the write stopped part-way: the controller started over more than 3 times "
            "(--max-restarts). The controller holds an incomplete program; write it again.\n"},
        TEndRow{"Cancelled",
                [](TConsoleView& v) {
                  // 130 is the shell's convention for a program ended by Ctrl+C: 128 plus signal
                  // number 2.
                  StartAndIdentify(v, 2);
                  v.GaugeHidden();
                  v.WriteEnded(TWriteEnd::Cancelled, "", 0);
                },
                130, R"(cancelled","exit_code":130,"pages_written":0,"rewrites":0,"resends":0})",
                ""},
        TEndRow{"OnlyTheFirstEndCounts",
                [](TConsoleView& v) {
                  // The timeout arrives after the cancel and is ignored. If it counted, two
                  // identification steps would turn the end into exit 5.
                  StartAndIdentify(v, 2);
                  v.WriteEnded(TWriteEnd::Cancelled, "", 0);
                  v.TimedOut();
                },
                130, R"(cancelled","exit_code":130,"pages_written":0,"rewrites":0,"resends":0})",
                ""},
        TEndRow{"LogRequiredButUnwritable",
                [](TConsoleView& v) {
                  v.Finish(TCliResult::LogUnavailable, "the log cannot be appended: x");
                },
                8, R"(log_unavailable","exit_code":8,"pages_written":0,"rewrites":0,"resends":0})",
                "dazeduzaro-cli: the log cannot be appended: x\n"},
        TEndRow{
            "GaugePastIdentificationWithoutASubpageSentIsNoAnswer",
            [](TConsoleView& v) {
              // Spelled out instead of calling StartAndIdentify, which would announce the page
              // write at the last step. The gauge gets through identification here without that
              // call, and the end must still count as nothing written.
              v.GaugeStarted(24, 2);
              v.ClickReturned(true);
              for (int i = 1; i <= geometry::kIdentificationSteps; ++i) v.GaugeProgress(i);
              v.GaugeHidden();
              v.WriteEnded(TWriteEnd::PortLost, "Input/output error", 0);
            },
            5,
            R"(no_answer","cause":"port_lost","exit_code":5,"pages_written":0,"rewrites":0,"resends":0})",
            "nothing was written"},
        TEndRow{"DryRunChecked",
                [](TConsoleView& v) {
                  // A dry run ends through Checked alone. It counts as success, but no page was
                  // written.
                  v.Checked(TImageFacts{256, "ab01"}, 1);
                },
                0, R"(checked","exit_code":0,"pages_written":0,"rewrites":0,"resends":0})", ""}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(ConsoleViewTest, LostPortIsReportedOnceAndFinishedStaysLast) {
  TConsoleView& v = Make(Json);
  StartAndIdentify(v, 4);
  v.GaugeHidden();
  v.WriteEnded(TWriteEnd::PortLost, "Input/output error", 0);
  // A failed log line reported after the end changes nothing.
  v.LogWriteFailed("/p/DazeDuzaro.log: No space left on device");
  const std::string err = err_.str();
  EXPECT_EQ(Lines(err).size(), 1u) << err;
  const auto lines = Lines(out_.str());
  // Start, error and finished. No identification line, because StartAndIdentify moves the gauge
  // without sending any status text.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], std::string(R"({"event":"error",)") + kTime +
                          R"(,"code":"lost","reason":"Input/output error",)"
                          R"("device":"/dev/ttyUSB0"})");
  EXPECT_EQ(lines[2].rfind(R"({"event":"finished")", 0), 0u) << lines[2];
}

struct TRefusalCodeRow {
  const char* Name;
  TRefusalKind Kind;
  const char* Code;
  // A negative value means that no size is expected in the event. Zero is a real size, the one of
  // an empty file.
  std::int64_t Size = -1;  // the size found, for the size errors
};

class ImageRefusalCodes : public ConsoleViewTest,
                          public ::testing::WithParamInterface<TRefusalCodeRow> {};

TEST_P(ImageRefusalCodes, NameTheKindAndTheImageInTheJsonError) {
  TConsoleView& v = Make(Json);
  v.WriteRefused({GetParam().Kind, "", TPortError::None, "", "", GetParam().Size});
  v.ClickReturned(false);
  const auto lines = Lines(out_.str());
  // Just the error and the finished line: a write refused before it began has no start event.
  ASSERT_EQ(lines.size(), 2u);
  // Tests for 0 or more, so the empty image still reports "size":0.
  const std::string size =
      GetParam().Size >= 0 ? ",\"size\":" + std::to_string(GetParam().Size) : "";
  EXPECT_EQ(lines[0], std::string(R"({"event":"error",)") + kTime + R"(,"code":")" +
                          GetParam().Code + R"(","image":"/p/Doru.enc")" + size + "}");
  EXPECT_EQ(v.ExitCode(), 3);
}

// An image that cannot be read and one that cannot be reached share a code here, while their human
// messages differ.
INSTANTIATE_TEST_SUITE_P(
    Cli, ImageRefusalCodes,
    ::testing::Values(
        TRefusalCodeRow{"Missing", TRefusalKind::ImageMissing, "image_missing"},
        TRefusalCodeRow{"WrongSize", TRefusalKind::ImageWrongSize, "image_wrong_size", 300},
        TRefusalCodeRow{"Empty", TRefusalKind::ImageEmpty, "image_empty", 0},
        TRefusalCodeRow{"Unreadable", TRefusalKind::ImageUnreadable, "image_unreadable"},
        TRefusalCodeRow{"Unreachable", TRefusalKind::ImageInaccessible, "image_unreadable"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(ConsoleViewTest, DryRunTellsTheImageDigestAndEndsWithFinished) {
  TConsoleView& v = Make(Json);
  // The facts come from this call and not from the fixture's image source, which would give 256
  // bytes. Two image pages plus the parity page make the 3 pages in the event.
  v.Checked(TImageFacts{512, "cd02"}, 2);
  const auto lines = Lines(out_.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(R"({"event":"checked",)") + kTime +
                          R"(,"port":"Com 3","device":"/dev/ttyUSB0","image":"/p/Doru.enc",)"
                          R"("size":512,"sha256":"cd02","pages":3})");
  EXPECT_EQ(lines[1],
            std::string(R"({"event":"finished",)") + kTime +
                R"(,"result":"checked","exit_code":0,"pages_written":0,"rewrites":0,"resends":0})");
}

struct TPortCodeRow {
  const char* Name;
  TPortError Error;
  const char* Code;
  const char* More = "";  // fields after the device
};

class PortErrorCodes : public ConsoleViewTest,
                       public ::testing::WithParamInterface<TPortCodeRow> {};

TEST_P(PortErrorCodes, NameTheKindInTheJsonError) {
  TConsoleView& v = Make(Json);
  // Uses a device other than the fixture's, which shows that the event names the device from the
  // refusal and not the one set by SetDevice.
  v.WriteRefused({TRefusalKind::PortUnavailable, "why", GetParam().Error, "/dev/ttyS0"});
  v.ClickReturned(false);
  const auto lines = Lines(out_.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(R"({"event":"error",)") + kTime + R"(,"code":")" +
                          GetParam().Code + R"(","reason":"why","device":"/dev/ttyS0")" +
                          GetParam().More + "}");
  EXPECT_EQ(v.ExitCode(), 4);
}

// Only the busy row has a held_by field, and it is present even as an empty list when no holder is
// known. A settings failure has no code of its own and becomes "other".
INSTANTIATE_TEST_SUITE_P(
    Cli, PortErrorCodes,
    ::testing::Values(TPortCodeRow{"Missing", TPortError::NotFound, "not_found"},
                      TPortCodeRow{"Busy", TPortError::Busy, "busy", R"(,"held_by":[])"},
                      TPortCodeRow{"Permission", TPortError::Permission, "permission"},
                      TPortCodeRow{"Settings", TPortError::Settings, "other"}),
    [](const auto& p) { return std::string(p.param.Name); });

// What the user can do about a port that did not open follows the reason.
struct TAdviceRow {
  const char* Name;
  TPortError Error;
  const char* Reason;
  // Process number and program name. The advice shows both, while the JSON list holds the numbers
  // only.
  std::vector<TPortHolder> Holders;
  TGroupStanding Standing;
  const char* Advice;  // the lines after the first; "" for none
  const char* Json;    // the end of the JSON error after the device
};
// CTest shows the row name instead of the row's bytes.
void PrintTo(const TAdviceRow& row, std::ostream* os) {
  *os << row.Name;
}

class PortAdvice : public ConsoleViewTest, public ::testing::WithParamInterface<TAdviceRow> {};

TEST_P(PortAdvice, SaysWhatToDo) {
  const TAdviceRow& row = GetParam();
  holders_ = row.Holders;
  standing_ = row.Standing;
  // Quiet silences success, not failure: the reason and the advice are expected in full. The
  // comparison is exact, so a row without advice also proves that nothing more was printed.
  TConsoleView& v = Make(Quiet);
  v.WriteRefused({TRefusalKind::PortUnavailable, row.Reason, row.Error, "/dev/ttyS0"});
  v.ClickReturned(false);
  EXPECT_EQ(err_.str(), std::string("dazeduzaro-cli: cannot open /dev/ttyS0: ") + row.Reason +
                            "\n" + row.Advice);
  EXPECT_EQ(v.ExitCode(), 4);

  out_.str("");
  // Destroys the view behind v, so from here on only view_ may be used.
  Make(Json);
  view_->WriteRefused({TRefusalKind::PortUnavailable, row.Reason, row.Error, "/dev/ttyS0"});
  view_->ClickReturned(false);
  const std::string error = Lines(out_.str()).front();
  // 22 is the length of the searched device field, so what is left is the part after it, closing
  // brace included. Changing the device name means changing this number.
  EXPECT_EQ(error.substr(error.find(R"(,"device":"/dev/ttyS0")") + 22), row.Json) << error;
}

// The rows follow the reason for the failure: a missing port points to the port list, a busy one
// to its holders, with "process" or "processes" by their number, and a permission error to the
// group. With a permission error the advice depends on the two flags: not listed, listed but not
// in this login, or held, where the group cannot be the cause.
INSTANTIATE_TEST_SUITE_P(
    Cli, PortAdvice,
    ::testing::Values(
        TAdviceRow{"MissingPointsToTheList",
                   TPortError::NotFound,
                   "No such file or directory",
                   {},
                   {"dialout", false, false},
                   "See 'dazeduzaro-cli --list-ports' for the serial ports this system has.\n",
                   "}"},
        TAdviceRow{"BusyNamesTheHolder",
                   TPortError::Busy,
                   "Device or resource busy",
                   {{4242, "minicom"}},
                   {"dialout", false, false},
                   "It is held by process 4242 (minicom); close it and try again.\n",
                   R"(,"held_by":[4242]})"},
        TAdviceRow{"BusyNamesEveryHolder",
                   TPortError::Busy,
                   "Device or resource busy",
                   {{17, "screen"}, {4242, "minicom"}},
                   {"dialout", false, false},
                   "It is held by processes 17 (screen), 4242 (minicom); close it and try "
                   "again.\n",
                   R"(,"held_by":[17,4242]})"},
        TAdviceRow{"BusyWithNobodyToName",
                   TPortError::Busy,
                   "Device or resource busy",
                   {},
                   {"dialout", false, false},
                   "Another program holds it; close it and try again.\n",
                   R"(,"held_by":[]})"},
        TAdviceRow{"PermissionOutsideTheGroup",
                   TPortError::Permission,
                   "Permission denied",
                   {},
                   {"dialout", false, false},
                   "The device belongs to the group dialout: sudo usermod -aG dialout "
                   "\"$USER\", then log out and in again.\n",
                   "}"},
        TAdviceRow{"PermissionListedButNotYetInThisLogin",
                   TPortError::Permission,
                   "Permission denied",
                   {},
                   {"dialout", true, false},
                   "The user is in the group dialout, but this login does not have it yet: log "
                   "out and in again.\n",
                   "}"},
        TAdviceRow{"PermissionWithTheGroupHeldSaysNothingOfIt",
                   TPortError::Permission,
                   "Permission denied",
                   {},
                   {"dialout", true, true},
                   "",
                   "}"},
        TAdviceRow{"PermissionOnADeviceOfRootsGroup",
                   TPortError::Permission,
                   "Permission denied",
                   {},
                   {"", false, false},
                   "",
                   "}"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(ConsoleViewTest, IdentificationCutShortIsStillReportedBeforeTheEnd) {
  TConsoleView& v = Make(Json);
  StartAndIdentify(v, 1);
  v.StatusText(1, "SIM00001   ");
  // Only the serial arrived, so the identification event was still waiting for the date. The end
  // of the run has to release it, between the start and finished lines.
  v.TimedOut();
  const auto lines = Lines(out_.str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], std::string(R"({"event":"identification",)") + kTime +
                          R"(,"serial":"SIM00001","production_date":""})");
}

// The record of the unit is written once, from what the write reported,
// before the finished line, which counts the rewrites and resends too.
TEST_F(ConsoleViewTest, RecordsTheRunBeforeTheFinishedLine) {
  TConsoleView& v = Make(Json);
  // 2 rewrites and 3 resends, different on purpose so that a swap in the record or in the finished
  // line shows.
  v.SetCountsSource([] { return TWriteCounts{2, 3}; });
  std::vector<TRunSummary> records;
  // The callback returns the reason why the record line could not be stored. This one reports a
  // failure although it also keeps the summary for the checks below.
  v.OnRecord = [&records](const TRunSummary& summary) {
    records.push_back(summary);
    return std::string("/line/units.jsonl: No space left on device");
  };
  CompleteOnePageWrite(v);
  ASSERT_EQ(records.size(), 1u);
  const TRunSummary& r = records[0];
  EXPECT_EQ(r.Result, TCliResult::Written);
  // The record says 0 while the run ends with 9: the summary is built before the callback runs,
  // and only its answer reveals that the line was lost.
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.EndMs, 1797328385123);
  ASSERT_TRUE(r.Image.has_value());
  EXPECT_EQ(r.Image->Size, 256);
  EXPECT_EQ(r.Image->Sha256, "ab01");
  // The record keeps the newline as it came, with just the trailing blanks cut. Escaping belongs
  // to the printed forms.
  EXPECT_EQ(r.Serial, "SIM\n01");
  EXPECT_EQ(r.ProductionDate, "2026-12-15");
  EXPECT_EQ(r.PagesWritten, 2);
  // Two pages of ten subpages, the parity page included.
  EXPECT_EQ(r.SubpagesConfirmed, 20);
  EXPECT_EQ(r.Counts.Rewrites, 2);
  EXPECT_EQ(r.Counts.Resends, 3);

  // Written, but the unit's line is lost: its own exit code, while the
  // result still says the controller was written.
  const auto lines = Lines(out_.str());
  // Guards the size - 2 index below, which would wrap around with fewer than two lines.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(
      lines[lines.size() - 2],
      std::string(R"({"event":"error",)") + kTime +
          R"(,"code":"record_write_failed","reason":"/line/units.jsonl: No space left on device"})");
  // Result and exit code disagree deliberately: a script sees from "written" that the controller
  // is done, and from 9 that the unit's line has to be added again.
  EXPECT_EQ(lines.back(), std::string(R"({"event":"finished",)") + kTime +
                              R"(,"result":"written","exit_code":9,"pages_written":2,)"
                              R"("rewrites":2,"resends":3})");
  EXPECT_EQ(v.ExitCode(), kExitRecordLost);
  EXPECT_NE(err_.str().find("the controller was written, but its record line was lost: "
                            "/line/units.jsonl: No space left on device"),
            std::string::npos);
}

// A run that failed keeps its own exit code when its record line is lost too.
TEST_F(ConsoleViewTest, RecordLostAfterAFailureKeepsTheFailuresExitCode) {
  // The same kind of lost record as in the test before, but after a failure. It becomes a warning
  // event and leaves exit 6 alone, since the stopped write is the more urgent news.
  TConsoleView& v = Make(Json);
  v.OnRecord = [](const TRunSummary&) { return std::string("/line/units.jsonl: gone"); };
  StartAndIdentify(v, 4);
  v.TimedOut();
  EXPECT_EQ(v.ExitCode(), kExitStoppedPartWay);
  EXPECT_NE(out_.str().find(R"("event":"warning")"), std::string::npos) << out_.str();
}

// A controller that kept starting over reset each time: its diagnosis is a
// stop, in the diagnosis event and the record, never a differing echo.
TEST_F(ConsoleViewTest, TooManyRestartsAreDiagnosedAsAStop) {
  TConsoleView& v = Make(Json);
  // The counts describe a bus that did answer: 30 frames from source 8, all 30 of them cut, and a
  // last answer during page 2. The verdict must nevertheless follow from the restarts that ended
  // the run.
  v.SetBusCountsSource([] {
    TBusCounts c;
    c.TelegramsSent = 40;
    c.BytesReceived = 400;
    c.FramesBySource = {{8, 30}};
    c.FramesCut = 30;
    c.LastAnswerUs = 5'000'000;
    c.LastAnswerPage = 2;
    return c;
  });
  std::vector<TRunSummary> records;
  v.OnRecord = [&records](const TRunSummary& summary) {
    records.push_back(summary);
    return std::string();
  };
  StartAndIdentify(v, 4);
  v.RestartedTooOften();
  ASSERT_EQ(records.size(), 1u);
  // The record and the diagnosis event must carry the same verdict, so both are checked.
  EXPECT_EQ(records[0].Verdict, "stopped");
  EXPECT_NE(out_.str().find(R"("event":"diagnosis")"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find(R"("verdict":"stopped")"), std::string::npos) << out_.str();
}

// An active system console is never used as the port: exit 4, the reason,
// and how to map another device.
TEST_F(ConsoleViewTest, ConsoleIsRefusedWithHowToMapAnotherDevice) {
  TConsoleView& v = Make(Json);
  // Changed after Make, as the refusal passes only the console's name and the device path in the
  // messages comes from this setting.
  v.SetDevice("/dev/ttyS0");
  v.ConsoleRefused("ttyS0");
  EXPECT_EQ(v.ExitCode(), kExitPortUnavailable);
  const auto lines = Lines(out_.str());
  // The error and the finished line, with no start event, since the port is turned down before any
  // write.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("event":"error")"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("code":"console")"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("device":"/dev/ttyS0")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("result":"port_unavailable","exit_code":4)"), std::string::npos);
  EXPECT_NE(err_.str().find("cannot use /dev/ttyS0: it is an active system console (ttyS0)"),
            std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("--map-port 1="), std::string::npos) << err_.str();
}

// A start check that refuses says so in an error event before the finished line.
TEST_F(ConsoleViewTest, UnavailableRecordLogOrTraceHasAnErrorEvent) {
  for (const TCliResult result :
       {TCliResult::RecordUnavailable, TCliResult::LogUnavailable, TCliResult::TraceUnavailable}) {
    // Three views write to the same stream in turn, and each is expected to leave exactly two
    // lines.
    out_.str("");
    TConsoleView& v = Make(Json);
    v.Finish(result, "the record cannot be appended: x");
    const auto lines = Lines(out_.str());
    ASSERT_EQ(lines.size(), 2u) << out_.str();
    // The error's code is the result's own name, so the error and finished lines use one word for
    // the same cause.
    EXPECT_EQ(lines[0], std::string(R"({"event":"error",)") + kTime + R"(,"code":")" +
                            ResultName(result) +
                            R"(","reason":"the record cannot be appended: x"})");
  }
}

TEST_F(ConsoleViewTest, RecordOfARefusedStartHasNoImage) {
  TConsoleView& v = Make(Quiet);
  std::vector<TRunSummary> records;
  v.OnRecord = [&records](const TRunSummary& summary) {
    records.push_back(summary);
    return std::string();
  };
  // A refused start is recorded too. The fixture does have an image source with a size and digest,
  // yet the record must stay without image facts, because no image was accepted.
  v.WriteRefused({TRefusalKind::ImageMissing, "", TPortError::None, ""});
  v.ClickReturned(false);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Result, TCliResult::ImageRefused);
  EXPECT_EQ(records[0].ExitCode, 3);
  EXPECT_FALSE(records[0].Image.has_value());
  EXPECT_EQ(records[0].Serial, "");
}

}  // namespace
