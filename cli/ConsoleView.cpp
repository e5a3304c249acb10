/*
 * Turns the events of one write into text, a progress bar, JSON lines and a single exit code.
 * Gauge, status and subpage events update counters that the bar, the JSON progress and the final
 * summary read. A refusal is only stored until ClickReturned; a started write ends through
 * WriteEnded, TimedOut or RestartedTooOften, with Stopped choosing the wording for failures. These
 * paths meet in Finish, where the first result stands and later ones are ignored.
 */
#include "cli/ConsoleView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/WriteCore.h"
#include "link/WriteGeometry.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kPrefix = "dazeduzaro-cli: ";
constexpr const char* kWiringHint = "Check the A/B wires, the bus termination and the port.";

// The system's own texts are quoted, so a reader sees where they begin and end.
std::string Quoted(const std::string& text) {
  return "\"" + EscapeControlChars(text) + "\"";
}

}  // namespace

// settings_ is declared first in the class, so json_ and display_ can be built from it here. Their
// callbacks hold this, so the view must stay at one address while they live.
TConsoleView::TConsoleView(TConsoleSettings settings, std::ostream& out, std::ostream& err)
    : settings_(std::move(settings)),
      out_(out),
      err_(err),
      json_(settings_.Json, out, [this] { return NowMs(); }),
      display_(settings_.Progress, {settings_.Escapes, settings_.Columns}, err,
               [this](std::uint32_t now) { return Figures(now); }) {}

std::int64_t TConsoleView::NowMs() const {
  return settings_.NowMs ? settings_.NowMs()
                         : std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
}

void TConsoleView::Say(const std::string& text, bool error) {
  display_.Print(error ? err_ : out_, text);
}

// Before page writing the gauge's own count is shown, capped at the identification steps.
// Afterwards only confirmations move the value: 16 confirmed subpages give kIdentificationSteps +
// 16, whatever the gauge has reached.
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
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512
  // ms. With no time passed there is no rate, and with no rate no estimate, so nothing is divided
  // by zero.
  const double seconds = (now - startTick_) / 1000.0;
  if (seconds > 0) f.BytesPerSecond = static_cast<double>(bytesConfirmed_) / seconds;
  if (f.BytesPerSecond > 0) {
    // The estimate is the unconfirmed bytes over the average rate since GaugeStarted. With 100
    // pages of 256 bytes and 6400 bytes confirmed in 10 s, 19200 bytes at 640 a second leave 30 s;
    // the 0.5 rounds to the nearest second.
    const auto left =
        static_cast<double>(std::int64_t{pageCount_} * geometry::kPageSize - bytesConfirmed_);
    f.SecondsLeft = static_cast<std::int64_t>(left / f.BytesPerSecond + 0.5);
  }
  return f;
}

void TConsoleView::RunStateChanged(bool /*running*/) {}

void TConsoleView::GaugeStarted(int maximum, int pageCount) {
  gaugeMaximum_ = maximum;
  gaugeProgress_ = 0;
  pageCount_ = pageCount;
  pagesWritten_ = 0;
  pageWriteStarted_ = false;
  bytesConfirmed_ = 0;
  startTick_ = GetTickCount();
  subpagesConfirmed_ = 0;
  const TImageFacts facts = imageFacts_ ? imageFacts_() : TImageFacts{};
  loadedImage_ = facts;
  json_.Start(Target(), facts, pageCount_);
  if (Human()) {
    std::string port = EscapeControlChars(settings_.Port);
    if (device_ != settings_.Port) port += " (" + EscapeControlChars(device_) + ")";
    Say("Writing " + EscapeControlChars(image_) + " (" + std::to_string(facts.Size) +
            " bytes, SHA-256 " + facts.Sha256 + "): " + std::to_string(pageCount_) +
            " pages with the parity page, to " + port,
        false);
  }
  display_.Start();
}

void TConsoleView::GaugeProgress(int progress) {
  gaugeProgress_ = progress;
  // Once pages go out, the confirmation that follows moves the bar.
  if (!pageWriteStarted_) display_.UpdateBar();
}

void TConsoleView::GaugeHidden() {
  display_.Hide();
}

void TConsoleView::StatusText(int panel, const std::string& text) {
  // Panel 1 shows the first identification block, the serial number; panel 2
  // the second, the production date.
  if (panel == 1) serial_ = TrimPadding(text);
  // The second panel is the signal to report, as the serial number is expected before it. If it
  // does not come, Finish reports what has arrived.
  if (panel == 2) {
    productionDate_ = TrimPadding(text);
    ReportIdentification();
  }
}

void TConsoleView::ReportIdentification() {
  // The flag is set only once something is known, so an early call with nothing leaves a later one
  // free to report. A missing half is given as an empty string.
  if (identificationReported_ || (!serial_ && !productionDate_)) return;
  identificationReported_ = true;
  const std::string serial = serial_.value_or("");
  const std::string date = productionDate_.value_or("");
  json_.Identification(serial, date);
  if (Human()) {
    Say("Controller: serial number " + Quoted(serial) + ", production date " + Quoted(date), false);
  }
}

// The byte count follows from the position, the subpage count from the number of calls. Pages
// count from 0, so the last subpage of page 4 makes pagesWritten_ 5. The counters change before
// the JSON line and the bar are updated, because both show them.
void TConsoleView::SubpageConfirmed(int page, int subpage, int pageCount) {
  pageCount_ = pageCount;
  bytesConfirmed_ = BytesConfirmed(page, subpage);
  ++subpagesConfirmed_;
  if (subpage == geometry::kSubpagesPerPage - 1) pagesWritten_ = page + 1;
  json_.Progress(page, subpage, pageCount, ProgressPercent(ShownProgress(), gaugeMaximum_));
  display_.Update(false);
}

void TConsoleView::EchoMismatch(int page, int subpage) {
  json_.EchoMismatch(page, subpage);
  if (Human()) {
    Say(kPrefix + std::string("the echo of page ") + std::to_string(page) + ", subpage " +
            std::to_string(subpage) + " differed; writing it again",
        true);
  }
}

void TConsoleView::LogWriteFailed(const std::string& reason) {
  // Once the outcome is set nothing more is said, so this warning cannot follow the finished line.
  // Before that it is printed even under Json or Quiet.
  if (exitCode_) return;
  json_.Warning("log_write_failed", reason);
  Say(kPrefix + std::string("warning: a log line could not be written: ") +
          EscapeControlChars(reason),
      true);
}

// The first call only sets the flag; a repeated call means a restart and takes the shown progress
// back to the end of identification.
void TConsoleView::PageWriteStarted() {
  if (pageWriteStarted_) {
    // The controller answered as after its start, and the pages go out from
    // the first again: what it confirmed before counts no longer.
    subpagesConfirmed_ = 0;
    pagesWritten_ = 0;
    bytesConfirmed_ = 0;
    display_.Restart();
    const std::string reason = "the controller started over; writing from the first page again";
    json_.Warning("started_over", reason);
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
  // The error event goes before Finish, which writes the finished line; the advice goes after it,
  // under the reason it belongs to.
  json_.Error("console", reason, device_);
  Finish(TCliResult::PortUnavailable,
         "cannot use " + device_ + ": " + reason + "; nothing was sent");
  Say("Map the port to the controller's adapter, e.g. 'dazeduzaro-cli --map-port 1=/dev/serial/"
      "by-id/...', or give --port PATH; see 'dazeduzaro-cli --list-ports'.",
      true);
}

// Puts the failure into words and a cause code, draws a diagnosis from the bus counts if there is
// a source for them, and hands over to Finish. cause_ and diagnosis_ must be set before that call,
// because Finish reads them for the record and its reports.
void TConsoleView::Stopped(TStopCause cause, const std::string& reason) {
  if (exitCode_) return;
  std::string why;
  switch (cause) {
    case TStopCause::PortLost:
      cause_ = "port_lost";
      json_.Error(PortErrorCode(TPortError::Lost), reason, device_);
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
      // MaxRewrites counts the repeats after the first write, so the default of 10 is reported as
      // 11 writes.
      why = "subpage " + reason + " was not confirmed in " +
            std::to_string(settings_.MaxRewrites + 1) + " writes";
      break;
  }
  if (busCounts_) {
    // Restarts are resets of the controller: the diagnosis reads them as a stop.
    const TEndCause end = cause == TStopCause::PortLost      ? TEndCause::PortLost
                          : cause == TStopCause::Unconfirmed ? TEndCause::Unconfirmed
                                                             : TEndCause::Timeout;
    diagnosis_ = Diagnose(busCounts_(), end);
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

// The diagnosis texts carry no full stop of their own; it is added here. Quiet does not silence
// these lines, while under Json the event alone carries them.
void TConsoleView::ReportDiagnosis(const TDiagnosis& d, const TBusCounts& bus) {
  json_.Diagnosis(d, bus);
  if (settings_.Json) return;
  Say(kPrefix + std::string("diagnosis: ") + d.Text + ".", true);
  Say("  check: " + d.Check + (d.EchoNote ? std::string(". Also ") + kEchoNote : "") + ".", true);
  Say("  " + CountsText(bus) + ".", true);
}

void TConsoleView::Checked(const TImageFacts& facts, int imagePages) {
  if (exitCode_) return;
  // Kept for the run's record, as in GaugeStarted. An image of 10 pages is then given as 11 in the
  // JSON line, but as 10 in the text.
  loadedImage_ = facts;
  // As in start and progress: the parity page counts.
  json_.Checked(Target(), facts, imagePages + 1);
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
    // An empty Reason means the size itself is at fault: 300 bytes gives "is 300 bytes, not a
    // whole number of 256-byte pages". With a Reason, the size is only what was read, and the
    // Reason is appended below.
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
    // ClickReturned deals with both port kinds itself and does not pass them here.
    case TRefusalKind::NoPort:
    case TRefusalKind::PortUnavailable:
      break;
  }
  if (!refusal.Reason.empty()) text += ": " + refusal.Reason;
  return text + "; nothing was sent";
}

}  // namespace

// Settles a run that did not start. A running write is left to its own end, and without a stored
// refusal nothing happens here. In each branch the refused event goes out before Finish writes the
// finished line.
void TConsoleView::ClickReturned(bool running) {
  if (running || exitCode_ || !refusal_) return;
  const TWriteRefusal& refusal = *refusal_;
  if (refusal.Kind == TRefusalKind::NoPort) {
    json_.Refused(refusal, image_, {});
    Finish(TCliResult::PortUnavailable, "no port was chosen; nothing was sent");
    return;
  }
  if (refusal.Kind != TRefusalKind::PortUnavailable) {
    json_.Refused(refusal, image_, {});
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
  json_.Refused(refusal, image_, holderPids);

  // The device and the reason stay raw here because Finish escapes the whole text. The origin and
  // the hints bypass Finish and are escaped separately.
  std::string text =
      refusal.Device.empty() ? "the port cannot be opened" : "cannot open " + refusal.Device;
  if (!refusal.Reason.empty()) text += ": " + refusal.Reason;
  Finish(TCliResult::PortUnavailable, text);
  if (!refusal.Origin.empty()) Say("Device source: " + EscapeControlChars(refusal.Origin), true);
  for (const std::string& line : advice) Say(line, true);
}

void TConsoleView::UsageRefused(const std::string& reason) {
  if (exitCode_) return;
  json_.Error("usage", reason);
  Finish(TCliResult::Usage);
}

// Ends the run once. The bar is stopped before any text; then come an identification not yet
// reported, the outcome, the diagnosis, the record and at last the finished line. exitCode_ is set
// early, so a second Finish or a late log warning raised from the callbacks below is dropped.
void TConsoleView::Finish(TCliResult result, const std::string& reason) {
  if (exitCode_) return;
  display_.Stop();
  ReportIdentification();
  exitCode_ = ExitCodeOf(result);
  result_ = result;

  // Success, a dry run and a cancellation are told only to a person and stay silent under Json or
  // Quiet. The default branch prints its reason to standard error in every mode.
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
  if (result == TCliResult::LogUnavailable || result == TCliResult::RecordUnavailable ||
      result == TCliResult::TraceUnavailable) {
    json_.Error(ResultName(result), reason);
  }
  // One snapshot serves both the diagnosis lines and the finished line, so their numbers agree.
  // The verdict itself was reached earlier, in Stopped.
  const std::optional<TBusCounts> bus =
      busCounts_ ? std::optional<TBusCounts>(busCounts_()) : std::nullopt;
  if (diagnosis_ && bus) ReportDiagnosis(*diagnosis_, *bus);
  const TWriteCounts counts = counts_ ? counts_() : TWriteCounts{};
  int code = ExitCodeOf(result);
  if (OnRecord) {
    TRunSummary summary;
    summary.Result = result;
    // This is the code before the record is written; if the record is lost, the code handed to
    // OnFinished may differ.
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
    if (diagnosis_) summary.Verdict = diagnosis_->Code;
    if (const std::string why = OnRecord(summary); !why.empty()) {
      // Only a completed write changes its code when the record fails; other outcomes keep theirs
      // and get a warning. exitCode_ changes along with code so that ExitCode() and OnFinished
      // agree, while result_ stays Written.
      if (code == kExitWritten && result == TCliResult::Written) {
        // A script that reads only the exit code must not take a unit
        // without its record line for a finished one.
        code = kExitRecordLost;
        exitCode_ = code;
        json_.Error("record_write_failed", why);
        Say(kPrefix + std::string("the controller was written, but its record line was lost: ") +
                EscapeControlChars(why),
            true);
      } else {
        json_.Warning("record_write_failed", why);
        Say(kPrefix + std::string("warning: the record could not be written: ") +
                EscapeControlChars(why),
            true);
      }
    }
  }
  // The code can still change while the record is written, so the finished line and the callback
  // wait until here.
  json_.Finished(result, cause_, code, pagesWritten_, counts, bus);
  if (OnFinished) OnFinished(code);
}
