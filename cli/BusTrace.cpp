/*
 * Turns what happens on the bus into running counts and, when a trace is open, into text or JSON
 * lines. The reporting calls only queue events with their time; Idle, which Counts and End also
 * run, works through the queue in order and flushes the file. Sent telegrams are remembered so
 * that they can be recognised when they come back. Received bytes go through the frame reader,
 * whose cut observer leads back into OnCut, where each piece is counted and written. The counts
 * are kept even with no trace open.
 */
#include "cli/BusTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/JsonLine.h"
#include "link/BusAddresses.h"

namespace {

// Bytes delivered this soon after DTR dropped were waiting in the driver
// while it was up.
constexpr std::int64_t kHeldWindowUs = 1000;
// Our telegrams watched for coming back, and the received bytes searched.
constexpr std::size_t kEchoCandidates = 4;
constexpr std::size_t kRecentBytes = 128;
constexpr std::size_t kHeaderSize = 5;
// The header, the control byte and the register.
constexpr std::size_t kThroughRegister = 8;

std::string Hex(std::span<const std::uint8_t> bytes, bool spaced) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::uint8_t byte : bytes) {
    if (spaced && !text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// Splits microseconds into whole seconds, padded to ten places, and a six-digit fraction, so the
// times line up in a column: 1234567 becomes 1.234567 behind nine spaces.
std::string Seconds(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%10lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return text;
}

std::string Register(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

}  // namespace

// --- the file ---------------------------------------------------------------

TTraceFile::~TTraceFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TTraceFile::Open(const std::string& path, std::string& error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// Writes one line unless it would take the file past the limit, newline included. With a limit of
// 100 and 90 bytes written, 9 characters still fit; 10 do not, and truncatedLine goes out in their
// place, once. From then on only forced lines are written, and they may pass the limit.
void TTraceFile::Line(const std::string& text, const std::string& truncatedLine, bool force) {
  if (file_ == nullptr) return;
  if (!force && (truncated_ || written_ + text.size() + 1 > limit_)) {
    if (truncated_) return;
    truncated_ = true;
    // Forced, so this inner call cannot come back into this branch.
    Line(truncatedLine, {}, true);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputc('\n', file_);
  written_ += text.size() + 1;
}

void TTraceFile::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

// --- the watch ----------------------------------------------------------------

TBusWatch::TBusWatch(std::function<std::optional<int>()> pageNow,
                     std::function<std::optional<TLineErrorCounts>()> lineErrors,
                     std::uint64_t traceLimit)
    : pageNow_(std::move(pageNow)),
      lineErrors_(std::move(lineErrors)),
      start_(std::chrono::steady_clock::now()),
      trace_(traceLimit) {
  // The observer holds this, so the watch must stay at the same address for as long as the reader
  // may call it.
  reader_.SetCutObserver([this](TCut cut, std::span<const std::uint8_t> bytes,
                                const TFrame* frame) { OnCut(cut, bytes, frame); });
}

// The format is set before the first Write, which already chooses by it. On failure error holds
// the system's reason and nothing is written.
bool TBusWatch::OpenTrace(const std::string& path, bool json, const std::string& header,
                          std::string& error) {
  json_ = json;
  if (!trace_.Open(path, error)) return false;
  Write("start", header, TJsonLine().Str("about", header).Text());
  trace_.Flush();
  return true;
}

std::int64_t TBusWatch::NowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

// The time is taken here, at the call, and not when the event is later processed, so a late Idle
// does not shift the trace.
void TBusWatch::Push(TKind kind, std::span<const std::uint8_t> bytes, std::string reason) {
  pending_.push_back({kind, NowUs(), {bytes.begin(), bytes.end()}, std::move(reason)});
}

void TBusWatch::DtrRaised() {
  Push(TKind::DtrUp);
}

void TBusWatch::TelegramWritten(std::span<const std::uint8_t> bytes) {
  Push(TKind::Sent, bytes);
}

void TBusWatch::DtrDropped() {
  Push(TKind::DtrDown);
}

void TBusWatch::BytesReceived(std::span<const std::uint8_t> bytes) {
  Push(TKind::Received, bytes);
}

void TBusWatch::Resent(const std::string& reason) {
  Push(TKind::Resend, {}, reason);
}

// Formatting and file output happen here and not in the reporting calls. The line errors are read
// once for the whole batch, after its events, and only if bytes came in. The callbacks run while
// the queue is being walked, so they must not report new events to this watch.
void TBusWatch::Idle() {
  if (pending_.empty()) return;
  bool received = false;
  for (const TEvent& event : pending_) {
    Process(event);
    received = received || event.Kind == TKind::Received;
  }
  pending_.clear();
  if (received) ReadLineErrors();
  trace_.Flush();
}

// Works off the queue first, so the counts include everything reported up to this call.
const TBusCounts& TBusWatch::Counts() {
  Idle();
  return counts_;
}

void TBusWatch::Process(const TEvent& event) {
  // Each line written while this event is handled carries the event's own time.
  nowUs_ = event.Us;
  switch (event.Kind) {
    case TKind::DtrUp:
      dtrUp_ = true;
      Write("dtr", "dtr up", TJsonLine().Bool("on", true).Text());
      break;
    case TKind::DtrDown:
      dtrUp_ = false;
      droppedUs_ = event.Us;
      Write("dtr", "dtr down", TJsonLine().Bool("on", false).Text());
      break;
    case TKind::Sent: {
      ++counts_.TelegramsSent;
      std::span<const std::uint8_t> frame(event.Bytes);
      // The lead byte goes before every telegram; the frame starts behind it.
      if (!frame.empty() && frame.front() != kFrameStartByte) frame = frame.subspan(1);
      if (const std::optional<TFrame> decoded = DecodeFrame(frame)) {
        WriteFrame("sent", *decoded, false);
      } else if (frame.size() > kThroughRegister) {
        // The secured wake-up write's length field counts one byte more than
        // it carries, so its length does not frame it: its bytes do.
        TFrame sent;
        sent.Header = DecodeHeader(frame.data());
        // Leaves out the eight bytes through the register and the closing sum byte: a 10-byte
        // frame gives one data byte. The size check above keeps the length from going below zero;
        // 9 bytes give none.
        sent.Data = frame.subspan(kThroughRegister, frame.size() - kThroughRegister - 1);
        sent.Bytes = frame;
        WriteFrame("sent", sent, false);
      } else {
        Write("sent", "sent | " + Hex(frame, true),
              TJsonLine().Str("bytes", Hex(frame, false)).Text());
      }
      // The minimum size also keeps out an empty frame, which std::search would find in any
      // received bytes.
      if (frame.size() >= kHeaderSize) {
        sentFrames_.emplace_back(frame.begin(), frame.end());
        if (sentFrames_.size() > kEchoCandidates) sentFrames_.pop_front();
      }
      break;
    }
    case TKind::Received: {
      counts_.BytesReceived += event.Bytes.size();
      // With DTR dropped at 5000 us, bytes delivered at 5800 us count as fallen while it was up,
      // those at 6001 us as fallen after.
      const bool held = droppedUs_ && event.Us - *droppedUs_ <= kHeldWindowUs;
      // Only the first delivery after a drop can count as held back.
      droppedUs_.reset();
      // One mark for each byte, added before the reader sees the bytes, because OnCut takes the
      // marks off again during ReceiveData.
      where_.insert(where_.end(), event.Bytes.size(),
                    dtrUp_ || held ? TWhere::DtrUp : TWhere::After);
      SeekEchoes(event.Bytes);
      // The frame callback is empty because the cut observer already gets the frames, along with
      // the pieces that are not frames.
      reader_.ReceiveData(event.Bytes, [](const TFrame&) {});
      break;
    }
    case TKind::Resend:
      Write("resend", "resend: " + event.Reason, TJsonLine().Str("reason", event.Reason).Text());
      break;
  }
}

// Takes as many marks off the front of where_ as bytes were cut. This matches marks to bytes only
// while the reader reports each received byte once and in order. The frame must be given for Frame
// and BadDataSum; the other cuts do not touch it.
void TBusWatch::OnCut(TCut cut, std::span<const std::uint8_t> bytes, const TFrame* frame) {
  std::vector<TWhere> where(where_.begin(), where_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 bytes.size(), where_.size())));
  where_.erase(where_.begin(), where_.begin() + static_cast<std::ptrdiff_t>(where.size()));
  switch (cut) {
    case TCut::Frame:
    case TCut::BadDataSum: {
      ++counts_.FramesCut;
      // A frame with a bad data sum counts as cut but is credited to no source and does not move
      // the last answer.
      if (frame->DataSumHolds) {
        ++counts_.FramesBySource[frame->Header.Source];
        if (bus::NodeOf(frame->Header.Source) == bus::kControllerAddress) {
          counts_.LastAnswerUs = nowUs_;
          counts_.LastAnswerPage = pageNow_ ? pageNow_() : std::nullopt;
        }
      } else {
        ++counts_.BadDataSums;
      }
      WriteFrame("frame", *frame, true);
      break;
    }
    case TCut::BadHeaderSum:
      ++counts_.BadHeaderSums;
      Write("frame", "frame header sum bad | " + Hex(bytes, true),
            TJsonLine().Bool("header_sum_ok", false).Str("bytes", Hex(bytes, false)).Text());
      break;
    case TCut::Unframed: {
      counts_.UnframedBytes += bytes.size();
      // One line for each run of bytes that fell alike.
      std::size_t from = 0;
      // Two bytes marked DtrUp followed by three marked After give two lines, with counts 2 and 3.
      // A byte without a mark is taken as After.
      while (from < bytes.size()) {
        const TWhere at = from < where.size() ? where[from] : TWhere::After;
        std::size_t to = from + 1;
        while (to < bytes.size() && (to < where.size() ? where[to] : TWhere::After) == at) ++to;
        const auto run = bytes.subspan(from, to - from);
        const char* fell = at == TWhere::DtrUp ? "dtr_up" : "after";
        Write("unframed",
              "unframed " + std::to_string(run.size()) + " bytes, " +
                  (at == TWhere::DtrUp ? "while DTR was up" : "after DTR dropped") + " | " +
                  Hex(run, true),
              TJsonLine()
                  .Int("count", static_cast<std::int64_t>(run.size()))
                  .Str("fell", fell)
                  .Str("bytes", Hex(run, false))
                  .Text());
        from = to;
      }
      break;
    }
  }
}

// Searches across deliveries, so a telegram that comes back in several pieces is still found. Each
// remembered telegram is matched at most once.
void TBusWatch::SeekEchoes(std::span<const std::uint8_t> bytes) {
  recent_.insert(recent_.end(), bytes.begin(), bytes.end());
  for (auto it = sentFrames_.begin(); it != sentFrames_.end();) {
    const auto found = std::search(recent_.begin(), recent_.end(), it->begin(), it->end());
    if (found == recent_.end()) {
      ++it;
      continue;
    }
    ++counts_.OwnEchoes;
    // Its lead byte came back with it.
    const bool lead = found != recent_.begin() && *(found - 1) == 0xFF;
    // A 36-byte telegram counts as 37 when 0xFF stands right before it.
    counts_.EchoBytes += it->size() + (lead ? 1 : 0);
    Write("echo", "own telegram came back, " + std::to_string(it->size()) + " bytes",
          TJsonLine().Int("count", static_cast<std::int64_t>(it->size())).Text());
    // Everything up to the end of the match goes, so the same telegram sent twice needs two
    // separate echoes to count twice.
    recent_.erase(recent_.begin(), found + static_cast<std::ptrdiff_t>(it->size()));
    it = sentFrames_.erase(it);
  }
  if (recent_.size() > kRecentBytes) {
    recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(kRecentBytes));
  }
}

// A source that gives nothing on the first reading is not asked again; once a reading has
// succeeded, a later failure is simply retried with the next batch. A line is written for the
// first reading, even if all zero, and then only when a count changes.
void TBusWatch::ReadLineErrors() {
  if (!lineErrorsKnown_ || !lineErrors_) return;
  const std::optional<TLineErrorCounts> now = lineErrors_();
  if (!now) {
    lineErrorsKnown_ = counts_.LineErrors.has_value();
    return;
  }
  if (counts_.LineErrors && *counts_.LineErrors == *now) return;
  counts_.LineErrors = now;
  Write("line_errors",
        "line errors: framing " + std::to_string(now->Framing) + ", parity " +
            std::to_string(now->Parity) + ", overrun " + std::to_string(now->Overrun) + ", break " +
            std::to_string(now->Break),
        TJsonLine()
            .Int("framing", now->Framing)
            .Int("parity", now->Parity)
            .Int("overrun", now->Overrun)
            .Int("break", now->Break)
            .Text());
}

void TBusWatch::Write(const char* event, const std::string& text, const std::string& json) {
  if (!trace_.IsOpen()) return;
  const std::string truncated =
      json_ ? "{\"t_us\":" + std::to_string(nowUs_) + ",\"event\":\"truncated\"}"
            : Seconds(nowUs_) + " truncated: the trace reached its bound; only its end follows";
  if (json_) {
    // The fields come as an object of their own; the time and the event go first.
    std::string line = "{\"t_us\":" + std::to_string(nowUs_) + ",\"event\":" + JsonString(event);
    // Cuts the opening brace and the last two characters, the closing brace and the one after it,
    // so the fields can join this object. A text of three characters or fewer has no fields, and
    // adding the comma would break the JSON.
    if (json.size() > 3) line += "," + json.substr(1, json.size() - 3);
    line += '}';
    // The diagnosis and the end are forced, so they reach the file even after truncation.
    trace_.Line(line, truncated,
                std::strcmp(event, "end") == 0 || std::strcmp(event, "diagnosis") == 0);
  } else {
    trace_.Line(Seconds(nowUs_) + " " + text, truncated,
                std::strcmp(event, "end") == 0 || std::strcmp(event, "diagnosis") == 0);
  }
}

// The text line leaves out zero flags and an empty payload or trailer, while the JSON line always
// has these fields. The sums are given only for received frames. The early return spares building
// both texts when no trace is open.
void TBusWatch::WriteFrame(const char* event, const TFrame& frame, bool withSums) {
  if (!trace_.IsOpen()) return;
  const TReplyHeader& h = frame.Header;
  const auto payload = frame.Payload();
  const auto trailer = frame.Trailer();
  std::string text = std::string(event) + " to " + std::to_string(h.Destination) + " from " +
                     std::to_string(h.Source) + (h.WriteFlag ? " write" : " read") + " mode " +
                     std::to_string(h.Mode) + " register " + Register(h.Register) + " count " +
                     std::to_string(h.Count);
  if (h.LengthFlags != 0) text += " flags " + std::to_string(h.LengthFlags);
  if (!payload.empty()) text += " payload " + Hex(payload, false);
  if (!trailer.empty()) text += " trailer " + Hex(trailer, false);
  if (withSums) {
    text += frame.DataSumHolds ? " | header sum ok, data sum ok" : " | header sum ok, data sum bad";
  }
  text += " | " + Hex(frame.Bytes, true);
  TJsonLine json;
  json.Int("to", h.Destination)
      .Int("from", h.Source)
      .Bool("write", h.WriteFlag)
      .Int("mode", h.Mode)
      .Int("register", h.Register)
      .Int("count", h.Count)
      .Int("flags", h.LengthFlags)
      .Str("payload", Hex(payload, false))
      .Str("trailer", Hex(trailer, false));
  if (withSums)
    json.Bool("header_sum_ok", frame.HeaderSumHolds).Bool("data_sum_ok", frame.DataSumHolds);
  json.Str("bytes", Hex(frame.Bytes, false));
  Write(event, text, json.Text());
}

void TBusWatch::End(const std::string& result, int exitCode,
                    const std::optional<TDiagnosis>& diagnosis) {
  // Queued events must go out first: they set nowUs_ to their own times, and the closing lines
  // need the present one.
  Idle();
  nowUs_ = NowUs();
  if (diagnosis) {
    Write("diagnosis",
          "diagnosis " + diagnosis->Code + ": " + diagnosis->Text + "; check " + diagnosis->Check +
              " (" + CountsText(counts_) + ")",
          TJsonLine()
              .Str("verdict", diagnosis->Code)
              .Str("reason", diagnosis->Text)
              .Str("check", diagnosis->Check)
              .Text());
  }
  Write("end", "end " + result + ", exit code " + std::to_string(exitCode),
        TJsonLine().Str("result", result).Int("exit_code", exitCode).Text());
  trace_.Flush();
}
