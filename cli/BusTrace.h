#pragma once
// The command line's watch on the bus: counts what came back for the
// diagnosis, and with --trace writes every event to a file, one line each
// (text, or JSON lines), with microseconds since the start. The driver tells
// it of each event as it happens; the work (cutting frames, formatting,
// writing) waits for Idle(), so it never stands between two steps on the wire.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/Diagnosis.h"
#include "driver/BusObserver.h"
#include "link/FrameReader.h"

// A trace file that stops growing at its bound: a line past it is replaced by
// one "truncated" line, and only the end lines follow.
class TTraceFile {
 public:
  static constexpr std::uint64_t kDefaultLimit = 8u << 20;

  explicit TTraceFile(std::uint64_t limit = kDefaultLimit) : limit_(limit) {}
  ~TTraceFile();
  TTraceFile(const TTraceFile&) = delete;
  TTraceFile& operator=(const TTraceFile&) = delete;

  // Creates or empties the file; false with the system's reason.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  // A line and its newline within the bound; `truncatedLine` goes in once
  // instead when it would pass it. `force` writes past the bound (the end).
  void Line(const std::string& text, const std::string& truncatedLine, bool force = false);
  // Hands what is buffered to the system, so a killed run keeps it.
  void Flush();
  std::uint64_t Written() const { return written_; }
  bool Truncated() const { return truncated_; }

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  bool truncated_ = false;
};

class TBusWatch : public IBusObserver {
 public:
  // pageNow: the page being written, none during identification; lineErrors:
  // the port's counts now, none where the driver keeps none.
  TBusWatch(std::function<std::optional<int>()> pageNow,
            std::function<std::optional<TLineErrorCounts>()> lineErrors,
            std::uint64_t traceLimit = TTraceFile::kDefaultLimit);

  // Starts the trace: JSON lines when json, else text. False with the reason.
  bool OpenTrace(const std::string& path, bool json, const std::string& header, std::string& error);
  // The counts up to now, pending events taken in first.
  const TBusCounts& Counts();
  // The trace's last lines: the diagnosis, when there is one, and the end.
  void End(const std::string& result, int exitCode, const std::optional<TDiagnosis>& diagnosis);

  void DtrRaised() override;
  void TelegramWritten(std::span<const std::uint8_t> bytes) override;
  void DtrDropped() override;
  void BytesReceived(std::span<const std::uint8_t> bytes) override;
  void Resent(const std::string& reason) override;
  void Idle() override;

 private:
  enum class TKind { DtrUp, DtrDown, Sent, Received, Resend };
  struct TEvent {
    TKind Kind;
    std::int64_t Us;
    std::vector<std::uint8_t> Bytes;
    std::string Reason;
  };
  // Where received bytes fell: while DTR was up (waiting in the driver till
  // it dropped) or after.
  enum class TWhere : std::uint8_t { DtrUp, After };

  std::int64_t NowUs() const;
  void Push(TKind kind, std::span<const std::uint8_t> bytes = {}, std::string reason = {});
  void Process(const TEvent& event);
  void OnCut(TCut cut, std::span<const std::uint8_t> bytes, const TFrame* frame);
  void SeekEchoes(std::span<const std::uint8_t> bytes);
  void ReadLineErrors();
  // One trace line: the event's name, its time and its fields.
  void Write(const char* event, const std::string& text, const std::string& json);
  // A frame as link decodes it; the sums' verdicts for one cut from the input.
  void WriteFrame(const char* event, const TFrame& frame, bool withSums);

  std::function<std::optional<int>()> pageNow_;
  std::function<std::optional<TLineErrorCounts>()> lineErrors_;
  bool lineErrorsKnown_ = true;  // until the driver says it keeps none
  std::chrono::steady_clock::time_point start_;
  TTraceFile trace_;
  bool json_ = false;
  TBusCounts counts_;
  std::vector<TEvent> pending_;
  TFrameReader reader_;
  std::deque<TWhere> where_;  // of each byte the reader still holds
  std::int64_t nowUs_ = 0;    // of the event being processed
  bool dtrUp_ = false;
  std::optional<std::int64_t> droppedUs_;  // the last drop, until the next delivery
  // Our telegrams not yet seen coming back, and the last bytes received.
  std::deque<std::vector<std::uint8_t>> sentFrames_;
  std::vector<std::uint8_t> recent_;
};
