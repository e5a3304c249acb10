#include "cli/ConsoleView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/WriteCore.h"
#include "link/WriteGeometry.h"
#include "platform/Clock.h"

namespace {

constexpr std::uint32_t kRedrawMs = 100;
constexpr int kDefaultColumns = 80;
constexpr const char* kPrefix = "dazeduzaro-cli: ";
constexpr const char* kWiringHint = "Check the A/B wires, the bus termination and the port.";

// The system's own texts are quoted, so a reader sees where they begin and end.
std::string Quoted(const std::string& text) {
  return "\"" + EscapeControlChars(text) + "\"";
}

}  // namespace

const char* ResultName(TCliResult result) {
  switch (result) {
    case TCliResult::Written:
      return "written";
    case TCliResult::Checked:
      return "checked";
    case TCliResult::Cancelled:
      return "cancelled";
    case TCliResult::NoAnswer:
      return "no_answer";
    case TCliResult::StoppedPartWay:
      return "stopped_part_way";
    case TCliResult::ImageRefused:
      return "image_refused";
    case TCliResult::PortUnavailable:
      return "port_unavailable";
    case TCliResult::LogUnavailable:
      return "log_unavailable";
    case TCliResult::RecordUnavailable:
      return "record_unavailable";
    case TCliResult::BrokenInstallation:
      return "broken_installation";
    case TCliResult::Usage:
      return "usage";
  }
  return "unknown";
}

int ExitCodeOf(TCliResult result) {
  switch (result) {
    case TCliResult::Written:
    case TCliResult::Checked:
      return kExitWritten;
    case TCliResult::Cancelled:
      return kExitCancelled;
    case TCliResult::NoAnswer:
      return kExitNoAnswer;
    case TCliResult::StoppedPartWay:
      return kExitStoppedPartWay;
    case TCliResult::ImageRefused:
      return kExitImageRefused;
    case TCliResult::PortUnavailable:
      return kExitPortUnavailable;
    case TCliResult::LogUnavailable:
    case TCliResult::RecordUnavailable:
      return kExitLogUnavailable;
    case TCliResult::BrokenInstallation:
      return kExitBrokenInstallation;
    case TCliResult::Usage:
      return kExitUsage;
  }
  return kExitUsage;
}

const char* PortErrorCode(TPortError error) {
  switch (error) {
    case TPortError::NotFound:
      return "not_found";
    case TPortError::Busy:
      return "busy";
    case TPortError::Permission:
      return "permission";
    case TPortError::Lost:
      return "lost";
    default:
      return "other";
  }
}

std::string RefusalCode(const TWriteRefusal& refusal) {
  switch (refusal.Kind) {
    case TRefusalKind::NoPort:
      return "no_port";
    case TRefusalKind::ImageMissing:
      return "image_missing";
    case TRefusalKind::ImageWrongSize:
      return "image_wrong_size";
    case TRefusalKind::ImageEmpty:
      return "image_empty";
    case TRefusalKind::ImageInaccessible:
    case TRefusalKind::ImageUnreadable:
      return "image_unreadable";
    case TRefusalKind::PortUnavailable:
      return PortErrorCode(refusal.PortError);
  }
  return "other";
}

TConsoleView::TConsoleView(TConsoleSettings settings, std::ostream& out, std::ostream& err)
    : settings_(std::move(settings)), out_(out), err_(err) {}

std::int64_t TConsoleView::NowMs() const {
  return settings_.NowMs ? settings_.NowMs()
                         : std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
}

TJsonLine TConsoleView::Event(const char* name) const {
  TJsonLine line(name);
  line.Str("time", FormatIsoTimestamp(NowMs()));
  return line;
}

void TConsoleView::Emit(const TJsonLine& line) {
  if (settings_.Json) out_ << line.Text() << std::flush;
}

void TConsoleView::Say(const std::string& text, bool error) {
  const bool redraw = barShown_;
  ClearBar();
  (error ? err_ : out_) << text << '\n' << std::flush;
  if (redraw) DrawBar(true);
}

void TConsoleView::ClearBar() {
  if (!barShown_) return;
  if (settings_.Escapes) {
    err_ << "\r\x1b[K";
  } else {
    err_ << '\r' << std::string(barLength_, ' ') << '\r';
  }
  err_ << std::flush;
  barShown_ = false;
  barLength_ = 0;
}

int TConsoleView::ShownProgress() const {
  if (!pageWriteStarted_) return std::min(gaugeProgress_, geometry::kIdentificationSteps);
  return geometry::kIdentificationSteps + subpagesConfirmed_;
}

TProgressFigures TConsoleView::Figures(std::uint32_t now) const {
  TProgressFigures f;
  f.Progress = ShownProgress();
  f.Maximum = gaugeMaximum_;
  // From the same count, so pages and percent never disagree on the screen.
  f.PagesDone =
      std::max(0, f.Progress - geometry::kIdentificationSteps) / geometry::kSubpagesPerPage;
  f.PageCount = pageCount_;
  const double seconds = (now - startTick_) / 1000.0;
  if (seconds > 0) f.BytesPerSecond = static_cast<double>(bytesConfirmed_) / seconds;
  if (f.BytesPerSecond > 0) {
    const auto left =
        static_cast<double>(std::int64_t{pageCount_} * geometry::kPageSize - bytesConfirmed_);
    f.SecondsLeft = static_cast<std::int64_t>(left / f.BytesPerSecond + 0.5);
  }
  return f;
}

void TConsoleView::DrawBar(bool force) {
  if (settings_.Progress != TProgressStyle::Bar || !gaugeVisible_) return;
  const std::uint32_t now = GetTickCount();
  if (!force && barShown_ && now - lastDrawTick_ < kRedrawMs) return;
  lastDrawTick_ = now;

  const int columns = settings_.Columns ? settings_.Columns() : kDefaultColumns;
  const std::string line = FormatProgressLine(Figures(now), columns);
  err_ << '\r' << line;
  if (settings_.Escapes) {
    err_ << "\x1b[K";
  } else if (line.size() < barLength_) {
    err_ << std::string(barLength_ - line.size(), ' ');
  }
  err_ << std::flush;
  barShown_ = true;
  barLength_ = std::max(barLength_, line.size());
}

void TConsoleView::PrintProgressLine() {
  if (settings_.Progress != TProgressStyle::Lines || !gaugeVisible_) return;
  const int tenths = ProgressPercent(ShownProgress(), gaugeMaximum_) / 10;
  if (tenths <= printedTenths_) return;
  printedTenths_ = tenths;
  err_ << FormatPlainProgress(Figures(GetTickCount())) << '\n' << std::flush;
}

void TConsoleView::RunStateChanged(bool /*running*/) {}

void TConsoleView::GaugeStarted(int maximum, int pageCount) {
  gaugeMaximum_ = maximum;
  gaugeProgress_ = 0;
  pageCount_ = pageCount;
  pagesWritten_ = 0;
  pageWriteStarted_ = false;
  printedTenths_ = 0;
  bytesConfirmed_ = 0;
  startTick_ = GetTickCount();
  gaugeVisible_ = true;
  subpagesConfirmed_ = 0;
  const TImageFacts facts = imageFacts_ ? imageFacts_() : TImageFacts{};
  loadedImage_ = facts;
  Emit(Event("start")
           .Str("port", settings_.Port)
           .Str("device", device_)
           .Str("image", image_)
           .Int("size", facts.Size)
           .Str("sha256", facts.Sha256)
           .Int("pages", pageCount_));
  if (Human()) {
    std::string port = EscapeControlChars(settings_.Port);
    if (device_ != settings_.Port) port += " (" + EscapeControlChars(device_) + ")";
    Say("Writing " + EscapeControlChars(image_) + " (" + std::to_string(facts.Size) +
            " bytes, SHA-256 " + facts.Sha256 + "): " + std::to_string(pageCount_) +
            " pages with the parity page, to " + port,
        false);
  }
  DrawBar(true);
}

void TConsoleView::GaugeProgress(int progress) {
  gaugeProgress_ = progress;
  // Once pages go out, the confirmation that follows moves the bar.
  if (!pageWriteStarted_) DrawBar(false);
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
  // Panel 1 shows the first identification block, the serial number; panel 2
  // the second, the production date.
  if (panel == 1) serial_ = TrimPadding(text);
  if (panel == 2) {
    productionDate_ = TrimPadding(text);
    ReportIdentification();
  }
}

void TConsoleView::ReportIdentification() {
  if (identificationReported_ || (!serial_ && !productionDate_)) return;
  identificationReported_ = true;
  const std::string serial = serial_.value_or("");
  const std::string date = productionDate_.value_or("");
  Emit(Event("identification").Str("serial", serial).Str("production_date", date));
  if (Human()) {
    Say("Controller: serial number " + Quoted(serial) + ", production date " + Quoted(date), false);
  }
}

void TConsoleView::SubpageConfirmed(int page, int subpage, int pageCount) {
  pageCount_ = pageCount;
  bytesConfirmed_ = BytesConfirmed(page, subpage);
  ++subpagesConfirmed_;
  if (subpage == geometry::kSubpagesPerPage - 1) pagesWritten_ = page + 1;
  Emit(Event("progress")
           .Int("page", page)
           .Int("subpage", subpage)
           .Int("pages", pageCount)
           .Int("percent", ProgressPercent(ShownProgress(), gaugeMaximum_)));
  DrawBar(false);
  PrintProgressLine();
}

void TConsoleView::EchoMismatch(int page, int subpage) {
  Emit(Event("echo_mismatch").Int("page", page).Int("subpage", subpage));
  if (Human()) {
    Say(kPrefix + std::string("the echo of page ") + std::to_string(page) + ", subpage " +
            std::to_string(subpage) + " differed; writing it again",
        true);
  }
}

void TConsoleView::LogWriteFailed(const std::string& reason) {
  if (exitCode_) return;
  Emit(Event("warning").Str("code", "log_write_failed").Str("reason", reason));
  Say(kPrefix + std::string("warning: a log line could not be written: ") +
          EscapeControlChars(reason),
      true);
}

void TConsoleView::PageWriteStarted() {
  if (pageWriteStarted_) {
    // The controller answered as after its start, and the pages go out from
    // the first again: what it confirmed before counts no longer.
    subpagesConfirmed_ = 0;
    pagesWritten_ = 0;
    bytesConfirmed_ = 0;
    printedTenths_ = 0;
    const std::string reason = "the controller started over; writing from the first page again";
    Emit(Event("warning").Str("code", "started_over").Str("reason", reason));
    if (Human()) Say(kPrefix + reason, true);
  }
  pageWriteStarted_ = true;
}

void TConsoleView::WriteEnded(TWriteEnd end, const std::string& reason, int) {
  switch (end) {
    case TWriteEnd::Completed:
      Finish(TCliResult::Written);
      break;
    case TWriteEnd::Cancelled:
      Finish(TCliResult::Cancelled);
      break;
    case TWriteEnd::PortLost:
      Stopped(TStopCause::PortLost, reason);
      break;
    case TWriteEnd::Unconfirmed:
      Stopped(TStopCause::Unconfirmed, reason);
      break;
  }
}

void TConsoleView::WriteRefused(const TWriteRefusal& refusal) {
  refusal_ = refusal;
}

void TConsoleView::TimedOut() {
  Stopped(TStopCause::Timeout, "");
}

void TConsoleView::RestartedTooOften() {
  Stopped(TStopCause::Restarts, "");
}

void TConsoleView::ConsoleRefused(const std::string& console) {
  if (exitCode_) return;
  const std::string reason = "it is an active system console (" + console +
                             "): telegrams there would go onto the console line";
  Emit(Event("error").Str("code", "console").Str("reason", reason).Str("device", device_));
  Finish(TCliResult::PortUnavailable,
         "cannot use " + device_ + ": " + reason + "; nothing was sent");
  Say("Map the port to the controller's adapter, e.g. 'dazeduzaro-cli --map-port 1=/dev/serial/"
      "by-id/...', or give --port PATH; see 'dazeduzaro-cli --list-ports'.",
      true);
}

void TConsoleView::Stopped(TStopCause cause, const std::string& reason) {
  if (exitCode_) return;
  std::string why;
  switch (cause) {
    case TStopCause::PortLost:
      cause_ = "port_lost";
      Emit(Event("error")
               .Str("code", PortErrorCode(TPortError::Lost))
               .Str("reason", reason)
               .Str("device", device_));
      why = "the port was lost";
      if (!reason.empty()) why += " (" + reason + ")";
      break;
    case TStopCause::Timeout:
      cause_ = "timeout";
      why = "no new confirmation from the controller for " +
            std::to_string(settings_.TimeoutSeconds) + " s";
      break;
    case TStopCause::Restarts:
      cause_ = "restarts";
      why = "the controller started over more than " + std::to_string(settings_.MaxRestarts) +
            " times (--max-restarts)";
      break;
    case TStopCause::Unconfirmed:
      cause_ = "unconfirmed";
      why = "subpage " + reason + " was not confirmed in " +
            std::to_string(settings_.MaxRewrites + 1) + " writes";
      break;
  }
  // A subpage that never took went out, so it always stops part-way.
  if (pageWriteStarted_ || cause == TStopCause::Unconfirmed) {
    Finish(TCliResult::StoppedPartWay,
           "the write stopped part-way: " + why +
               ". The controller holds an incomplete program; write it again.");
  } else {
    Finish(TCliResult::NoAnswer, why + "; nothing was written. " + kWiringHint);
  }
}

void TConsoleView::Checked(const TImageFacts& facts, int imagePages) {
  if (exitCode_) return;
  loadedImage_ = facts;
  Emit(Event("checked")
           .Str("port", settings_.Port)
           .Str("device", device_)
           .Str("image", image_)
           .Int("size", facts.Size)
           .Str("sha256", facts.Sha256)
           // As in start and progress: the parity page counts.
           .Int("pages", imagePages + 1));
  std::string port = EscapeControlChars(settings_.Port);
  if (device_ != settings_.Port) port += " (" + EscapeControlChars(device_) + ")";
  Finish(TCliResult::Checked, "Dry run: the image " + EscapeControlChars(image_) + " (" +
                                  std::to_string(facts.Size) + " bytes, " +
                                  std::to_string(imagePages) + " pages, SHA-256 " + facts.Sha256 +
                                  ") and the port " + port + " are fine; nothing was sent.");
}

namespace {

// What the command line says of a refused image: the file always, and for
// the size errors the size found.
std::string ImageRefusalText(const TWriteRefusal& refusal, const std::string& image) {
  const std::string size = std::to_string(refusal.Size) + " bytes";
  std::string text;
  switch (refusal.Kind) {
    case TRefusalKind::ImageMissing:
      text = "the image does not exist (" + image + ")";
      break;
    case TRefusalKind::ImageInaccessible:
      text = "the image cannot be reached (" + image + ")";
      break;
    case TRefusalKind::ImageUnreadable:
      text = "the image cannot be read (" + image + ")";
      break;
    case TRefusalKind::ImageWrongSize:
      text = "the image (" + image + ") ";
      text += refusal.Reason.empty()
                  ? "is " + size + ", not a whole number of 256-byte pages, at most " +
                        std::to_string(geometry::kMaxImagePages) + " pages (" +
                        std::to_string(geometry::kMaxImagePages * geometry::kPageSize) + " bytes)"
                  : "cannot be used, " + size + " read";
      break;
    case TRefusalKind::ImageEmpty:
      text = "the image (" + image + ") holds no page (" + size + ")";
      break;
    case TRefusalKind::NoPort:
    case TRefusalKind::PortUnavailable:
      break;
  }
  if (!refusal.Reason.empty()) text += ": " + refusal.Reason;
  return text + "; nothing was sent";
}

}  // namespace

void TConsoleView::ClickReturned(bool running) {
  if (running || exitCode_ || !refusal_) return;
  const TWriteRefusal& refusal = *refusal_;
  if (refusal.Kind == TRefusalKind::NoPort) {
    Emit(Event("error").Str("code", RefusalCode(refusal)));
    Finish(TCliResult::PortUnavailable, "no port was chosen; nothing was sent");
    return;
  }
  if (refusal.Kind != TRefusalKind::PortUnavailable) {
    TJsonLine error = Event("error");
    error.Str("code", RefusalCode(refusal));
    if (!refusal.Reason.empty()) error.Str("reason", refusal.Reason);
    error.Str("image", image_);
    if (refusal.Size >= 0) error.Int("size", refusal.Size);
    Emit(error);
    Finish(TCliResult::ImageRefused, ImageRefusalText(refusal, image_));
    return;
  }

  // A port that did not open: what the user can do about it follows the reason.
  std::vector<std::string> advice;
  std::vector<int> holderPids;
  switch (refusal.PortError) {
    case TPortError::NotFound:
      advice.push_back("See 'dazeduzaro-cli --list-ports' for the serial ports this system has.");
      break;
    case TPortError::Busy: {
      const std::vector<TPortHolder> holders =
          settings_.Holders ? settings_.Holders(refusal.Device) : PortHolders(refusal.Device);
      for (const TPortHolder& holder : holders) holderPids.push_back(holder.Pid);
      advice.push_back(EscapeControlChars(HoldersHint(holders)));
      break;
    }
    case TPortError::Permission: {
      const TGroupStanding standing = settings_.GroupStanding
                                          ? settings_.GroupStanding(refusal.Device)
                                          : GroupStandingOf(refusal.Device);
      if (std::string hint = GroupHint(standing); !hint.empty()) {
        advice.push_back(EscapeControlChars(hint));
      }
      break;
    }
    default:
      break;
  }
  TJsonLine error = Event("error");
  error.Str("code", RefusalCode(refusal));
  if (!refusal.Reason.empty()) error.Str("reason", refusal.Reason);
  error.Str("device", refusal.Device);
  if (!refusal.Origin.empty()) error.Str("origin", refusal.Origin);
  if (refusal.PortError == TPortError::Busy) error.Ints("held_by", holderPids);
  Emit(error);

  std::string text =
      refusal.Device.empty() ? "the port cannot be opened" : "cannot open " + refusal.Device;
  if (!refusal.Reason.empty()) text += ": " + refusal.Reason;
  Finish(TCliResult::PortUnavailable, text);
  if (!refusal.Origin.empty()) Say("Device source: " + EscapeControlChars(refusal.Origin), true);
  for (const std::string& line : advice) Say(line, true);
}

void TConsoleView::UsageRefused(const std::string& reason) {
  if (exitCode_) return;
  Emit(Event("error").Str("code", "usage").Str("reason", reason));
  Finish(TCliResult::Usage);
}

void TConsoleView::Finish(TCliResult result, const std::string& reason) {
  if (exitCode_) return;
  if (barShown_) {
    err_ << '\n' << std::flush;
    barShown_ = false;
  }
  gaugeVisible_ = false;
  ReportIdentification();
  exitCode_ = ExitCodeOf(result);

  switch (result) {
    case TCliResult::Written:
      if (Human()) {
        Say("Written: " + std::to_string(pagesWritten_) +
                " pages with the parity page, every subpage confirmed.",
            false);
      }
      break;
    case TCliResult::Checked:
      if (Human()) Say(reason, false);
      break;
    case TCliResult::Usage:
      break;
    case TCliResult::Cancelled:
      if (Human()) {
        Say(kPrefix + (reason.empty() ? std::string("the write was cancelled; the controller "
                                                    "may hold an incomplete program.")
                                      : reason + "."),
            true);
      }
      break;
    default:
      if (!reason.empty()) Say(kPrefix + EscapeControlChars(reason), true);
  }
  if (result == TCliResult::LogUnavailable || result == TCliResult::RecordUnavailable) {
    Emit(Event("error").Str("code", ResultName(result)).Str("reason", reason));
  }
  const TWriteCounts counts = counts_ ? counts_() : TWriteCounts{};
  int code = ExitCodeOf(result);
  if (OnRecord) {
    TRunSummary summary;
    summary.Result = result;
    summary.ExitCode = code;
    summary.EndMs = NowMs();
    summary.Image = loadedImage_;
    summary.Serial = serial_.value_or("");
    summary.ProductionDate = productionDate_.value_or("");
    summary.PagesWritten = pagesWritten_;
    summary.SubpagesConfirmed = subpagesConfirmed_;
    summary.Counts = counts;
    summary.Cause = cause_;
    summary.PageWriteStarted = pageWriteStarted_;
    if (const std::string why = OnRecord(summary); !why.empty()) {
      if (code == kExitWritten && result == TCliResult::Written) {
        // A script that reads only the exit code must not take a unit
        // without its record line for a finished one.
        code = kExitRecordLost;
        exitCode_ = code;
        Emit(Event("error").Str("code", "record_write_failed").Str("reason", why));
        Say(kPrefix + std::string("the controller was written, but its record line was lost: ") +
                EscapeControlChars(why),
            true);
      } else {
        Emit(Event("warning").Str("code", "record_write_failed").Str("reason", why));
        Say(kPrefix + std::string("warning: the record could not be written: ") +
                EscapeControlChars(why),
            true);
      }
    }
  }
  TJsonLine finished = Event("finished");
  finished.Str("result", ResultName(result));
  if (!cause_.empty()) finished.Str("cause", cause_);
  Emit(finished.Int("exit_code", code)
           .Int("pages_written", pagesWritten_)
           .Int("rewrites", counts.Rewrites)
           .Int("resends", counts.Resends));
  if (OnFinished) OnFinished(code);
}
