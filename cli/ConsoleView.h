#pragma once
// The command line's face of the write engine: messages on standard error,
// progress as a bar on a terminal or as plain lines elsewhere, JSON lines for
// scripts, and the exit code.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "cli/CliOptions.h"
#include "cli/JsonLine.h"
#include "cli/PortTrouble.h"
#include "cli/TextFormat.h"
#include "driver/WriteView.h"
#include "platform/CommPortDriver.h"

enum class TCliResult {
  Written,
  Checked,             // --dry-run found image, settings and port fit
  Cancelled,           // SIGINT/SIGTERM/SIGHUP, through the engine's cancel
  NoAnswer,            // ended before the first subpage went out
  StoppedPartWay,      // ended after subpages went out: the program is incomplete
  ImageRefused,        // missing, wrong size, unreadable or empty image
  PortUnavailable,     // the port did not open
  LogUnavailable,      // --require-log and the log cannot be appended
  RecordUnavailable,   // --record and the record cannot be appended
  BrokenInstallation,  // the Windows-1250 code converter is missing
  Usage,               // the command line was refused
};

// "written", "checked", "cancelled", "no_answer", "stopped_part_way",
// "image_refused", "port_unavailable", "log_unavailable", "record_unavailable",
// "broken_installation", "usage".
const char* ResultName(TCliResult result);
int ExitCodeOf(TCliResult result);

// How a write that did not complete was stopped.
enum class TStopCause { Timeout, Restarts, PortLost, Unconfirmed };

// "not_found", "busy", "permission", "lost", else "other".
const char* PortErrorCode(TPortError error);
// The JSON error code of a refused start: "no_port", "image_missing",
// "image_wrong_size", "image_empty", "image_unreadable", or the port's code.
std::string RefusalCode(const TWriteRefusal& refusal);

enum class TProgressStyle {
  None,
  Bar,    // redrawn in place on a terminal
  Lines,  // a plain line every 10 %, for pipes and files
};

struct TConsoleSettings {
  bool Json = false;
  bool Quiet = false;
  TProgressStyle Progress = TProgressStyle::None;
  bool Escapes = true;           // the terminal takes escape codes (TERM is not dumb)
  std::function<int()> Columns;  // the terminal's width; 80 when unset
  // Milliseconds since 1970 for the JSON time stamps; the system clock when unset.
  std::function<std::int64_t()> NowMs;
  std::string Port;  // "Com <n>" or the path given
  int TimeoutSeconds = 30;
  int MaxRewrites = 10;
  int MaxRestarts = 3;
  // Who holds a busy device and the user's standing with its group; the
  // system's (/proc, the group database) when unset.
  std::function<std::vector<TPortHolder>(const std::string& device)> Holders;
  std::function<TGroupStanding(const std::string& device)> GroupStanding;
};

// The image as the engine loaded it, without the parity page.
struct TImageFacts {
  std::int64_t Size = 0;
  std::string Sha256;  // lower-case hex
};

// What the write counted: rewrites after differing echoes, resends by the
// resend timer.
struct TWriteCounts {
  int Rewrites = 0;
  int Resends = 0;
  int Restarts = 0;  // the controller started over
};

// How a run ended, for the record of the unit.
struct TRunSummary {
  TCliResult Result = TCliResult::Written;
  int ExitCode = 0;
  std::int64_t EndMs = 0;
  std::optional<TImageFacts> Image;  // none when the image was not loaded
  std::string Serial;                // the controller's, "" when not read
  std::string ProductionDate;
  int PagesWritten = 0;  // the parity page included
  int SubpagesConfirmed = 0;
  TWriteCounts Counts;
  std::string Cause;              // as in the finished event; empty when none
  bool PageWriteStarted = false;  // the first subpage went out
};

class TConsoleView : public IWriteView {
 public:
  TConsoleView(TConsoleSettings settings, std::ostream& out, std::ostream& err);

  // The image path and the device path, for the start line.
  void SetImage(std::string path) { image_ = std::move(path); }
  void SetDevice(std::string path) { device_ = std::move(path); }
  void SetImageFactsSource(std::function<TImageFacts()> source) { imageFacts_ = std::move(source); }
  void SetCountsSource(std::function<TWriteCounts()> source) { counts_ = std::move(source); }
  // Called once at the end, before the finished line, to record the run;
  // returns why the record could not be written, empty when it was.
  std::function<std::string(const TRunSummary&)> OnRecord;
  // Called once, with the exit code, when the outcome is known.
  std::function<void(int exitCode)> OnFinished;

  // The start click has returned. Without a running write the outcome is
  // the refusal the engine reported.
  void ClickReturned(bool running);
  // No new confirmation within --timeout; the write was abandoned.
  void TimedOut();
  // The controller started over more often than --max-restarts allows; the
  // write was abandoned.
  void RestartedTooOften();
  // The device is an active system console (named console); nothing is opened.
  void ConsoleRefused(const std::string& console);
  // The dry run found the image and the port fit; nothing was sent.
  void Checked(const TImageFacts& facts, int imagePages);
  // The command line was refused: under --json the error and finished lines
  // (the reason itself goes to standard error with the usage pointer).
  void UsageRefused(const std::string& reason);
  // Ends the run from outside the engine; ignored once the outcome is known.
  void Finish(TCliResult result, const std::string& reason = {});
  std::optional<int> ExitCode() const { return exitCode_; }

  void RunStateChanged(bool running) override;
  void GaugeStarted(int maximum, int pageCount) override;
  void GaugeProgress(int progress) override;
  void GaugeHidden() override;
  void StatusText(int panel, const std::string& text) override;
  void SubpageConfirmed(int page, int subpage, int pageCount) override;
  void EchoMismatch(int page, int subpage) override;
  void PageWriteStarted() override;
  // The system's words in reason name a lost port's error; its number adds nothing.
  void WriteEnded(TWriteEnd end, const std::string& reason, int systemError) override;
  void WriteRefused(const TWriteRefusal& refusal) override;
  void LogWriteFailed(const std::string& reason) override;

 private:
  bool Human() const { return !settings_.Json && !settings_.Quiet; }
  // A JSON event with its time stamp; Emit prints it under --json.
  TJsonLine Event(const char* name) const;
  std::int64_t NowMs() const;
  void Emit(const TJsonLine& line);
  // A line for the user: stdout for information, stderr for errors; the bar
  // is taken off the screen first and put back afterwards.
  void Say(const std::string& text, bool error);
  void DrawBar(bool force);
  void ClearBar();
  void PrintProgressLine();
  TProgressFigures Figures(std::uint32_t now) const;
  // What the controller holds of this write, on the gauge's scale: the
  // identification blocks, then the subpages confirmed since page writing last
  // started. The gauge counts on when the controller starts the write over.
  int ShownProgress() const;
  void ReportIdentification();
  void Stopped(TStopCause cause, const std::string& reason);

  TConsoleSettings settings_;
  std::ostream& out_;
  std::ostream& err_;
  std::string image_;
  std::string device_;
  std::function<TImageFacts()> imageFacts_;
  std::function<TWriteCounts()> counts_;
  std::optional<TImageFacts> loadedImage_;
  int subpagesConfirmed_ = 0;  // since page writing last started
  std::optional<int> exitCode_;
  std::optional<TWriteRefusal> refusal_;
  // The first subpage went out: the controller's old program is gone.
  bool pageWriteStarted_ = false;
  bool gaugeVisible_ = false;
  int gaugeMaximum_ = 0;
  int gaugeProgress_ = 0;
  int pageCount_ = 0;
  int pagesWritten_ = 0;
  int printedTenths_ = 0;
  std::int64_t bytesConfirmed_ = 0;
  std::uint32_t startTick_ = 0;
  std::uint32_t lastDrawTick_ = 0;
  bool barShown_ = false;
  std::size_t barLength_ = 0;
  std::optional<std::string> serial_;
  std::optional<std::string> productionDate_;
  bool identificationReported_ = false;
  std::string cause_;  // "timeout", "port_lost" or "unconfirmed" for a write that stopped
};
