// The console view is driven through the calls the engine makes, in the
// engine's order, and judged by its exit code and what it printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ConsoleView.h"
#include "platform/Clock.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ConsoleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTickCountSource([this] { return now_; });
  }
  void TearDown() override { SetTickCountSource(nullptr); }

  enum TMode { Plain, Json, Quiet, Bar };
  TConsoleView& Make(TMode mode) {
    TConsoleSettings s;
    s.Json = mode == Json;
    s.Quiet = mode == Quiet;
    s.ProgressBar = mode == Bar;
    s.Port = "Com 3";
    view_ = std::make_unique<TConsoleView>(s, out_, err_);
    view_->SetImage("/p/Doru.enc");
    view_->SetDevice("/dev/ttyUSB0");
    view_->OnFinished = [this](int code) { finished_.push_back(code); };
    return *view_;
  }

  // One image page: gauge maximum 24, the write as the engine reports it.
  void CompleteOnePageWrite(TConsoleView& v) {
    v.GaugeStarted(24, 2);
    v.RunStateChanged(true);
    v.ClickReturned(true);
    v.GaugeProgress(1);
    v.StatusText(1, "SIM\n01");
    v.GaugeProgress(2);
    v.StatusText(2, "2026-12-15");
    v.GaugeProgress(3);
    v.GaugeProgress(4);
    for (int page = 0; page < 2; ++page) {
      for (int sub = 0; sub < 10; ++sub) {
        now_ += 100;
        v.GaugeProgress(4 + page * 10 + sub + 1);
        v.SubpageConfirmed(page, sub, 2);
      }
    }
    v.GaugeHidden();
    v.RunStateChanged(false);
    v.WriteEnded(TWriteEnd::Completed, "");
  }

  std::uint32_t now_ = 1000;
  std::ostringstream out_;
  std::ostringstream err_;
  std::unique_ptr<TConsoleView> view_;
  std::vector<int> finished_;
};

TEST_F(ConsoleViewTest, CompletedWriteGivesZeroAndTheJsonStory) {
  TConsoleView& v = Make(Json);
  CompleteOnePageWrite(v);

  EXPECT_EQ(v.ExitCode(), 0);
  EXPECT_EQ(finished_, std::vector<int>{0});
  const auto lines = Lines(out_.str());
  ASSERT_EQ(lines.size(), 1u + 2u + 20u + 1u);
  EXPECT_EQ(lines[0],
            R"({"event":"start","port":"Com 3","device":"/dev/ttyUSB0","image":"/p/Doru.enc",)"
            R"("pages":2})");
  EXPECT_EQ(lines[1], R"({"event":"identification","panel":1,"text":"SIM\n01"})");
  EXPECT_EQ(lines[3], R"({"event":"progress","page":0,"subpage":0,"pages":2,"percent":20})");
  EXPECT_EQ(lines[22], R"({"event":"progress","page":1,"subpage":9,"pages":2,"percent":100})");
  EXPECT_EQ(lines[23], R"({"event":"finished","result":"written","exit_code":0})");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConsoleViewTest, HumanOutputEscapesControllerText) {
  TConsoleView& v = Make(Plain);
  CompleteOnePageWrite(v);
  const std::string out = out_.str();
  EXPECT_NE(out.find("Identification 1: SIM\\x0A01\n"), std::string::npos) << out;
  EXPECT_NE(out.find("to Com 3 (/dev/ttyUSB0)"), std::string::npos) << out;
  EXPECT_NE(out.find("The image was written and every subpage confirmed.\n"), std::string::npos);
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
  EXPECT_EQ(err.front(), '\r');
  EXPECT_NE(err.find("100% [########################] pages 2/2  256 B/s  0:00 left"),
            std::string::npos)
      << err;
  // Exactly one line end: the bar's own, after its last drawing.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST_F(ConsoleViewTest, ProgressBarMakesRoomForPrintedLines) {
  TConsoleView& v = Make(Bar);
  v.GaugeStarted(24, 2);
  v.ClickReturned(true);
  v.EchoMismatch(0, 3);
  const std::string err = err_.str();
  const std::string line = "Chyba zápisu (stránka/podstránka):0000/3\n";
  const auto text = err.find(line);
  ASSERT_NE(text, std::string::npos) << err;
  EXPECT_EQ(err.substr(text - 4, 4), "\r\x1b[K");             // bar wiped first
  EXPECT_EQ(err.substr(text + line.size(), 1), "\r") << err;  // and drawn again
}

TEST_F(ConsoleViewTest, EchoMismatchIsReportedWithThePagesOfTheLog) {
  TConsoleView& v = Make(Json);
  v.GaugeStarted(34, 3);
  v.ClickReturned(true);
  v.EchoMismatch(1, 3);
  EXPECT_EQ(Lines(out_.str()).back(), R"({"event":"echo_mismatch","page":1,"subpage":3})");
  EXPECT_FALSE(v.ExitCode());
}

struct TEndRow {
  const char* Name;
  void (*Drive)(TConsoleView&);
  int Exit;
  const char* Result;
  const char* Stderr;  // a part of standard error
};

class EndsOfAWrite : public ConsoleViewTest, public ::testing::WithParamInterface<TEndRow> {};

TEST_P(EndsOfAWrite, DecideTheExitCode) {
  TConsoleView& v = Make(Json);
  GetParam().Drive(v);
  EXPECT_EQ(v.ExitCode(), GetParam().Exit);
  EXPECT_EQ(finished_, std::vector<int>{GetParam().Exit});
  EXPECT_EQ(Lines(out_.str()).back(), std::string(R"({"event":"finished","result":")") +
                                          GetParam().Result + R"(","exit_code":)" +
                                          std::to_string(GetParam().Exit) + "}");
  EXPECT_NE(err_.str().find(GetParam().Stderr), std::string::npos) << err_.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cli, EndsOfAWrite,
    ::testing::Values(
        TEndRow{"MissingImage",
                [](TConsoleView& v) {
                  v.WriteRefused({TRefusalKind::ImageMissing, "", TPortError::None, ""});
                  v.ClickReturned(false);
                },
                3, "image_refused", "the image does not exist (/p/Doru.enc)\n"},
        TEndRow{"EmptyImage",
                [](TConsoleView& v) {
                  v.WriteRefused({TRefusalKind::ImageEmpty, "", TPortError::None, ""});
                  v.ClickReturned(false);
                },
                3, "image_refused", "the image holds no page"},
        TEndRow{"UnreadableImageNamesTheReason",
                [](TConsoleView& v) {
                  v.WriteRefused(
                      {TRefusalKind::ImageUnreadable, "Permission denied", TPortError::None, ""});
                  v.ClickReturned(false);
                },
                3, "image_refused", "the image cannot be read (/p/Doru.enc): Permission denied"},
        TEndRow{"CodeConverterMissing",
                [](TConsoleView& v) {
                  v.Finish(TCliResult::BrokenInstallation, "broken installation: no CP1250");
                },
                7, "broken_installation", "dazeduzaro-cli: broken installation: no CP1250\n"},
        TEndRow{"PortRefusedWithTheReasonAndTheGroupHint",
                [](TConsoleView& v) {
                  v.WriteRefused({TRefusalKind::PortUnavailable, "Permission denied",
                                  TPortError::Permission, "/dev/ttyUSB0",
                                  "key Com3 in /opt/dz/DazeDuzaro.ini"});
                  v.ClickReturned(false);
                },
                4, "port_unavailable",
                "dazeduzaro-cli: cannot open /dev/ttyUSB0: Permission denied\n"
                "Device source: key Com3 in /opt/dz/DazeDuzaro.ini\n"
                "The user may need to be in the dialout group"},
        TEndRow{"PortLost",
                [](TConsoleView& v) {
                  v.GaugeStarted(24, 2);
                  v.ClickReturned(true);
                  v.GaugeHidden();
                  v.WriteEnded(TWriteEnd::PortLost, "Input/output error");
                },
                5, "port_lost", "The port was lost during the write: Input/output error"},
        TEndRow{"SubpageNeverConfirmed",
                [](TConsoleView& v) {
                  v.GaugeStarted(24, 2);
                  v.ClickReturned(true);
                  v.GaugeHidden();
                  v.WriteEnded(TWriteEnd::Unconfirmed, "0000/3");
                },
                6, "unconfirmed",
                "subpage 0000/3 was not confirmed after 10 rewrites; the controller holds an "
                "incomplete program: write again"},
        TEndRow{"Timeout",
                [](TConsoleView& v) {
                  v.GaugeStarted(24, 2);
                  v.ClickReturned(true);
                  v.Finish(TCliResult::Timeout);
                },
                5, "timeout", "No answer from the controller for 30 s"},
        TEndRow{"Cancelled",
                [](TConsoleView& v) {
                  v.GaugeStarted(24, 2);
                  v.ClickReturned(true);
                  v.GaugeHidden();
                  v.WriteEnded(TWriteEnd::Cancelled, "");
                },
                130, "cancelled", ""},
        TEndRow{"OnlyTheFirstEndCounts",
                [](TConsoleView& v) {
                  v.GaugeStarted(24, 2);
                  v.ClickReturned(true);
                  v.WriteEnded(TWriteEnd::Cancelled, "");
                  v.Finish(TCliResult::Timeout);
                },
                130, "cancelled", ""}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(ConsoleViewTest, LogFailureDuringAWriteIsAnErrorEvenWhenQuiet) {
  TConsoleView& v = Make(Quiet);
  v.GaugeStarted(24, 2);
  v.ClickReturned(true);
  v.LogWriteFailed("No space left on device");
  EXPECT_EQ(err_.str(), "dazeduzaro-cli: the log could not be written: No space left on device\n");
  EXPECT_FALSE(v.ExitCode());
}

TEST_F(ConsoleViewTest, PortWarningWithoutPermissionProblemHasNoGroupHint) {
  TConsoleView& v = Make(Quiet);
  v.WriteRefused(
      {TRefusalKind::PortUnavailable, "Device or resource busy", TPortError::Busy, "/dev/ttyS0"});
  v.ClickReturned(false);
  EXPECT_EQ(err_.str(), "dazeduzaro-cli: cannot open /dev/ttyS0: Device or resource busy\n");
  EXPECT_EQ(v.ExitCode(), 4);
}

}  // namespace
