#include "cli/ConsoleView.h"

#include <algorithm>
#include <cstdio>

#include "cli/JsonLine.h"
#include "cli/TextFormat.h"
#include "engine/LogTexts.h"
#include "engine/WriteCore.h"
#include "link/WriteGeometry.h"
#include "platform/Clock.h"

namespace {
constexpr std::uint32_t kRedrawMs = 100;
constexpr int kPageSize = geometry::kPageSize;
}  // namespace

const char* ResultName(TCliResult result) {
  switch (result) {
    case TCliResult::Written:
      return "written";
    case TCliResult::Cancelled:
      return "cancelled";
    case TCliResult::Timeout:
      return "timeout";
    case TCliResult::PortLost:
      return "port_lost";
    case TCliResult::ImageRefused:
      return "image_refused";
    case TCliResult::PortUnavailable:
      return "port_unavailable";
    case TCliResult::Unconfirmed:
      return "unconfirmed";
    case TCliResult::BrokenInstallation:
      return "broken_installation";
  }
  return "unknown";
}

int ExitCodeOf(TCliResult result) {
  switch (result) {
    case TCliResult::Written:
      return kExitWritten;
    case TCliResult::Cancelled:
      return kExitCancelled;
    case TCliResult::Timeout:
    case TCliResult::PortLost:
      return kExitNoAnswer;
    case TCliResult::ImageRefused:
      return kExitImageRefused;
    case TCliResult::PortUnavailable:
      return kExitPortUnavailable;
    case TCliResult::Unconfirmed:
      return kExitStoppedPartWay;
    case TCliResult::BrokenInstallation:
      return kExitBrokenInstallation;
  }
  return kExitUsage;
}

TConsoleView::TConsoleView(TConsoleSettings settings, std::ostream& out, std::ostream& err)
    : settings_(std::move(settings)), out_(out), err_(err) {}

void TConsoleView::Json(const std::string& line) {
  if (settings_.Json) out_ << line << std::flush;
}

void TConsoleView::Say(const std::string& text, bool error) {
  const bool redraw = barShown_;
  ClearBar();
  (error ? err_ : out_) << text << '\n' << std::flush;
  if (redraw) DrawBar(true);
}

void TConsoleView::ClearBar() {
  if (!barShown_) return;
  err_ << "\r\x1b[K" << std::flush;
  barShown_ = false;
}

void TConsoleView::DrawBar(bool force) {
  if (!settings_.ProgressBar || !gaugeVisible_) return;
  const std::uint32_t now = GetTickCount();
  if (!force && barShown_ && now - lastDrawTick_ < kRedrawMs) return;
  lastDrawTick_ = now;

  TProgressFigures f;
  f.Progress = gaugeProgress_;
  f.Maximum = gaugeMaximum_;
  // From the gauge, so pages and percent never disagree on the screen.
  f.PagesDone =
      std::max(0, gaugeProgress_ - geometry::kIdentificationSteps) / geometry::kSubpagesPerPage;
  f.PageCount = pageCount_;
  const double seconds = (now - startTick_) / 1000.0;
  if (seconds > 0) f.BytesPerSecond = static_cast<double>(bytesConfirmed_) / seconds;
  if (f.BytesPerSecond > 0) {
    const auto left = static_cast<double>(std::int64_t{pageCount_} * kPageSize - bytesConfirmed_);
    f.SecondsLeft = static_cast<std::int64_t>(left / f.BytesPerSecond + 0.5);
  }
  err_ << '\r' << FormatProgressLine(f) << "\x1b[K" << std::flush;
  barShown_ = true;
}

void TConsoleView::RunStateChanged(bool /*running*/) {}

void TConsoleView::GaugeStarted(int maximum, int pageCount) {
  gaugeMaximum_ = maximum;
  gaugeProgress_ = 0;
  pageCount_ = pageCount;
  bytesConfirmed_ = 0;
  startTick_ = GetTickCount();
  gaugeVisible_ = true;
  Json(TJsonLine("start")
           .Str("port", settings_.Port)
           .Str("device", device_)
           .Str("image", image_)
           .Int("pages", pageCount_)
           .Text());
  if (Human()) {
    std::string port = EscapeControlChars(settings_.Port);
    if (device_ != settings_.Port) port += " (" + EscapeControlChars(device_) + ")";
    Say("Writing " + EscapeControlChars(image_) + ": " + std::to_string(pageCount_) +
            " pages with the parity page, to " + port,
        false);
  }
  DrawBar(true);
}

void TConsoleView::GaugeProgress(int progress) {
  gaugeProgress_ = progress;
  DrawBar(false);
}

void TConsoleView::GaugeHidden() {
  if (barShown_) {
    DrawBar(true);
    err_ << '\n' << std::flush;
    barShown_ = false;
  }
  gaugeVisible_ = false;
}

void TConsoleView::StatusText(int panel, const std::string& text) {
  Json(TJsonLine("identification").Int("panel", panel).Str("text", text).Text());
  if (Human())
    Say("Identification " + std::to_string(panel) + ": " + EscapeControlChars(text), false);
}

void TConsoleView::SubpageConfirmed(int page, int subpage, int pageCount) {
  pageCount_ = pageCount;
  bytesConfirmed_ = BytesConfirmed(page, subpage);
  Json(TJsonLine("progress")
           .Int("page", page)
           .Int("subpage", subpage)
           .Int("pages", pageCount)
           .Int("percent", ProgressPercent(gaugeProgress_, gaugeMaximum_))
           .Text());
  DrawBar(false);
}

void TConsoleView::EchoMismatch(int page, int subpage) {
  Json(TJsonLine("echo_mismatch").Int("page", page).Int("subpage", subpage).Text());
  if (Human()) Say(EchoMismatchText(page, subpage), true);
}

void TConsoleView::WriteEnded(TWriteEnd end, const std::string& reason) {
  switch (end) {
    case TWriteEnd::Completed:
      Finish(TCliResult::Written);
      break;
    case TWriteEnd::Cancelled:
      Finish(TCliResult::Cancelled);
      break;
    case TWriteEnd::PortLost:
      Finish(TCliResult::PortLost, reason);
      break;
    case TWriteEnd::Unconfirmed:
      Finish(TCliResult::Unconfirmed, reason);
      break;
  }
}

void TConsoleView::PageWriteStarted() {}

void TConsoleView::WriteRefused(const TWriteRefusal& refusal) {
  refusal_ = refusal;
}

void TConsoleView::LogWriteFailed(const std::string& reason) {
  Json(TJsonLine("warning")
           .Str("text", "the log could not be written")
           .Str("reason", reason)
           .Text());
  Say("dazeduzaro-cli: the log could not be written: " + EscapeControlChars(reason), true);
}

void TConsoleView::ClickReturned(bool running) {
  if (running || exitCode_ || !refusal_) return;
  struct TRefusalRow {
    TRefusalKind Kind;
    TCliResult Result;
    const char* Text;
  };
  static constexpr TRefusalRow kRows[] = {
      {TRefusalKind::NoPort, TCliResult::PortUnavailable, "no port was chosen"},
      {TRefusalKind::ImageMissing, TCliResult::ImageRefused, "the image does not exist"},
      {TRefusalKind::ImageWrongSize, TCliResult::ImageRefused,
       "the image is not a whole number of 256-byte pages, at most 159"},
      {TRefusalKind::ImageEmpty, TCliResult::ImageRefused,
       "the image holds no page; nothing was written"},
      {TRefusalKind::ImageUnreadable, TCliResult::ImageRefused, "the image cannot be read"},
      {TRefusalKind::PortUnavailable, TCliResult::PortUnavailable, "the port cannot be opened"},
  };
  for (const TRefusalRow& row : kRows) {
    if (row.Kind != refusal_->Kind) continue;
    std::string text = row.Text;
    if (row.Kind == TRefusalKind::ImageMissing || row.Kind == TRefusalKind::ImageWrongSize ||
        row.Kind == TRefusalKind::ImageUnreadable) {
      text += " (" + image_ + ")";
    }
    if (row.Kind == TRefusalKind::PortUnavailable && !refusal_->Device.empty()) {
      text = "cannot open " + refusal_->Device;
    }
    if (!refusal_->Reason.empty()) text += ": " + refusal_->Reason;
    Finish(row.Result, text);
    if (!refusal_->Origin.empty())
      Say("Device source: " + EscapeControlChars(refusal_->Origin), true);
    if (refusal_->PortError == TPortError::Permission) {
      Say("The user may need to be in the dialout group (sudo usermod -aG dialout $USER,"
          " then log in again).",
          true);
    }
    return;
  }
}

void TConsoleView::Finish(TCliResult result, const std::string& reason) {
  if (exitCode_) return;
  if (barShown_) {
    err_ << '\n' << std::flush;
    barShown_ = false;
  }
  gaugeVisible_ = false;
  const int code = ExitCodeOf(result);
  exitCode_ = code;

  std::string text;
  switch (result) {
    case TCliResult::Timeout:
      text = "No answer from the controller for " + std::to_string(settings_.TimeoutSeconds) +
             " s; the write was abandoned.";
      break;
    case TCliResult::PortLost:
      text = "The port was lost during the write";
      if (!reason.empty()) text += ": " + reason;
      break;
    case TCliResult::Cancelled:
      if (Human()) text = "The write was cancelled.";
      break;
    case TCliResult::Written:
      if (Human()) Say("The image was written and every subpage confirmed.", false);
      break;
    case TCliResult::Unconfirmed:
      text = "subpage " + reason + " was not confirmed after " +
             std::to_string(TWriteCore::kMaxUnconfirmedRounds) +
             " rewrites; the controller holds an incomplete program: write again";
      break;
    default:
      text = reason;
  }
  if (!text.empty()) Say("dazeduzaro-cli: " + EscapeControlChars(text), true);
  Json(TJsonLine("finished").Str("result", ResultName(result)).Int("exit_code", code).Text());
  if (OnFinished) OnFinished(code);
}
