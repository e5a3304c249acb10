/*
 * Turns the events of a run into JSON lines on one stream. With reporting off nothing is built or
 * printed; otherwise a method takes a line from Event, which already carries the event name and
 * time, adds its own fields and hands it to Emit. Refused, Diagnosis and Finished leave out fields
 * that have nothing to tell, so a reader must test whether a key is there. No state passes from
 * one event to the next, and their order is the caller's.
 */
#include "cli/JsonReport.h"

#include <utility>

#include "cli/TextFormat.h"

namespace {

// Int takes a signed value while the counters are unsigned; a count above 2^63 - 1 would come out
// negative.
std::int64_t Count(std::uint64_t n) {
  return static_cast<std::int64_t>(n);
}

}  // namespace

TJsonReport::TJsonReport(bool enabled, std::ostream& out, std::function<std::int64_t()> nowMs)
    : enabled_(enabled), out_(out), nowMs_(std::move(nowMs)) {}

TJsonLine TJsonReport::Event(const char* name) const {
  TJsonLine line(name);
  line.Str("time", FormatIsoTimestamp(nowMs_()));
  return line;
}

void TJsonReport::Emit(const TJsonLine& line) {
  // The flush lets a script reading through a pipe see each event as it happens, not when a buffer
  // fills.
  out_ << line.Text() << std::flush;
}

void TJsonReport::Begun(const char* name, const TRunTarget& target, const TImageFacts& facts,
                        int pages) {
  if (!enabled_) return;
  Emit(Event(name)
           .Str("port", target.Port)
           .Str("device", target.Device)
           .Str("image", target.Image)
           .Int("size", facts.Size)
           .Str("sha256", facts.Sha256)
           .Int("pages", pages));
}

void TJsonReport::Start(const TRunTarget& target, const TImageFacts& facts, int pages) {
  Begun("start", target, facts, pages);
}

void TJsonReport::Checked(const TRunTarget& target, const TImageFacts& facts, int pages) {
  Begun("checked", target, facts, pages);
}

void TJsonReport::Identification(const std::string& serial, const std::string& productionDate) {
  if (!enabled_) return;
  Emit(Event("identification").Str("serial", serial).Str("production_date", productionDate));
}

void TJsonReport::Progress(int page, int subpage, int pages, int percent) {
  if (!enabled_) return;
  Emit(Event("progress")
           .Int("page", page)
           .Int("subpage", subpage)
           .Int("pages", pages)
           .Int("percent", percent));
}

void TJsonReport::EchoMismatch(int page, int subpage) {
  if (!enabled_) return;
  Emit(Event("echo_mismatch").Int("page", page).Int("subpage", subpage));
}

void TJsonReport::Warning(const std::string& code, const std::string& reason) {
  if (!enabled_) return;
  Emit(Event("warning").Str("code", code).Str("reason", reason));
}

void TJsonReport::Error(const std::string& code, const std::string& reason) {
  if (!enabled_) return;
  Emit(Event("error").Str("code", code).Str("reason", reason));
}

void TJsonReport::Error(const std::string& code, const std::string& reason,
                        const std::string& device) {
  if (!enabled_) return;
  Emit(Event("error").Str("code", code).Str("reason", reason).Str("device", device));
}

void TJsonReport::Refused(const TWriteRefusal& refusal, const std::string& image,
                          const std::vector<int>& holderPids) {
  if (!enabled_) return;
  TJsonLine error = Event("error");
  error.Str("code", RefusalCode(refusal));
  // Without a port there is nothing more to name: the event carries its code and no reason, image
  // or device.
  if (refusal.Kind == TRefusalKind::NoPort) {
    Emit(error);
    return;
  }
  if (!refusal.Reason.empty()) error.Str("reason", refusal.Reason);
  // A port that could not be used is described by its device, the other refusals by the image. A
  // negative Size drops the field, while 0 is printed.
  if (refusal.Kind != TRefusalKind::PortUnavailable) {
    error.Str("image", image);
    if (refusal.Size >= 0) error.Int("size", refusal.Size);
  } else {
    error.Str("device", refusal.Device);
    if (!refusal.Origin.empty()) error.Str("origin", refusal.Origin);
    // An empty list still prints held_by as [], so a busy port is told from other port errors even
    // when nobody could be named.
    if (refusal.PortError == TPortError::Busy) error.Ints("held_by", holderPids);
  }
  Emit(error);
}

void TJsonReport::Diagnosis(const TDiagnosis& d, const TBusCounts& bus) {
  if (!enabled_) return;
  TJsonLine event = Event("diagnosis");
  event.Str("verdict", d.Code)
      .Str("reason", d.Text)
      .Str("check", d.Check)
      .Int("telegrams_sent", Count(bus.TelegramsSent))
      .Int("bytes_received", Count(bus.BytesReceived))
      .Int("frames_cut", Count(bus.FramesCut))
      .Int("bad_header_sums", Count(bus.BadHeaderSums))
      .Int("bad_data_sums", Count(bus.BadDataSums))
      .Int("controller_frames", Count(bus.ControllerFrames()))
      .Int("other_station_frames", Count(bus.OtherStationFrames()))
      .Int("unframed_bytes", Count(bus.UnframedBytes))
      .Int("own_echoes", Count(bus.OwnEchoes));
  // Absent counts leave these four fields out, so a reader does not take errors that were not
  // counted for zero errors.
  if (bus.LineErrors) {
    event.Int("framing_errors", bus.LineErrors->Framing)
        .Int("parity_errors", bus.LineErrors->Parity)
        .Int("overruns", bus.LineErrors->Overrun)
        .Int("breaks", bus.LineErrors->Break);
  }
  // Whole milliseconds, the rest cut off: 1234567 microseconds give 1234. The page is tested on
  // its own, as an answer during identification has a time but no page.
  if (bus.LastAnswerUs) event.Int("last_answer_ms", *bus.LastAnswerUs / 1000);
  if (bus.LastAnswerPage) event.Int("last_answer_page", *bus.LastAnswerPage);
  if (d.EchoNote) event.Str("note", kEchoNote);
  Emit(event);
}

void TJsonReport::Finished(TCliResult result, const std::string& cause, int exitCode,
                           int pagesWritten, const TWriteCounts& counts,
                           const std::optional<TBusCounts>& bus) {
  if (!enabled_) return;
  TJsonLine finished = Event("finished");
  finished.Str("result", ResultName(result));
  if (!cause.empty()) finished.Str("cause", cause);
  finished.Int("exit_code", exitCode)
      .Int("pages_written", pagesWritten)
      .Int("rewrites", counts.Rewrites)
      .Int("resends", counts.Resends);
  // A bus that was not watched adds none of these fields. The comparison keeps the unsigned
  // difference from wrapping: 40 unframed bytes with 28 of echoes give 12 stray, 20 with 28 give
  // 0.
  if (bus) {
    // Our own telegrams come back on some converters: not stray, and counted apart.
    const std::uint64_t stray =
        bus->UnframedBytes > bus->EchoBytes ? bus->UnframedBytes - bus->EchoBytes : 0;
    finished.Int("bad_sums", Count(bus->BadHeaderSums + bus->BadDataSums))
        .Int("stray_bytes", Count(stray))
        .Int("own_echoes", Count(bus->OwnEchoes))
        .Int("line_errors", Count(bus->LineErrorTotal()));
  }
  Emit(finished);
}
