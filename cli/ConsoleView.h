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
#include "cli/Diagnosis.h"
#include "cli/JsonReport.h"
#include "cli/PortTrouble.h"
#include "cli/ProgressDisplay.h"
#include "cli/RunResult.h"
#include "cli/TextFormat.h"
#include "driver/WriteView.h"
#include "platform/PortError.h"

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

class TConsoleView : public IWriteView {
 public:
  TConsoleView(TConsoleSettings settings, std::ostream& out, std::ostream& err);

  // The image path and the device path, for the start line.
  void SetImage(std::string path) { image_ = std::move(path); }
  void SetDevice(std::string path) { device_ = std::move(path); }
  void SetImageFactsSource(std::function<TImageFacts()> source) { imageFacts_ = std::move(source); }
  void SetCountsSource(std::function<TWriteCounts()> source) { counts_ = std::move(source); }
  // What the bus showed; a write that did not complete gets a diagnosis from it.
  void SetBusCountsSource(std::function<TBusCounts()> source) { busCounts_ = std::move(source); }
  const std::optional<TDiagnosis>& Diagnosis() const { return diagnosis_; }
  // The first subpage went out.
  bool PageWritingStarted() const { return pageWriteStarted_; }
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
  std::optional<TCliResult> Result() const { return result_; }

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
  std::int64_t NowMs() const;
  TRunTarget Target() const { return {settings_.Port, device_, image_}; }
  // A line for the user: stdout for information, stderr for errors.
  void Say(const std::string& text, bool error);
  TProgressFigures Figures(std::uint32_t now) const;
  // What the controller holds of this write, on the gauge's scale: the
  // identification blocks, then the subpages confirmed since page writing last
  // started. The gauge counts on when the controller starts the write over.
  int ShownProgress() const;
  void ReportIdentification();
  void Stopped(TStopCause cause, const std::string& reason);
  // The diagnosis: a JSON event, and two or three lines for a person.
  void ReportDiagnosis(const TDiagnosis& diagnosis, const TBusCounts& bus);

  TConsoleSettings settings_;
  std::ostream& out_;
  std::ostream& err_;
  TJsonReport json_;
  TProgressDisplay display_;
  std::string image_;
  std::string device_;
  std::function<TImageFacts()> imageFacts_;
  std::function<TWriteCounts()> counts_;
  std::function<TBusCounts()> busCounts_;
  std::optional<TDiagnosis> diagnosis_;
  std::optional<TImageFacts> loadedImage_;
  int subpagesConfirmed_ = 0;  // since page writing last started
  std::optional<int> exitCode_;
  std::optional<TCliResult> result_;
  std::optional<TWriteRefusal> refusal_;
  // The first subpage went out: the controller's old program is gone.
  bool pageWriteStarted_ = false;
  int gaugeMaximum_ = 0;
  int gaugeProgress_ = 0;
  int pageCount_ = 0;
  int pagesWritten_ = 0;
  std::int64_t bytesConfirmed_ = 0;
  std::uint32_t startTick_ = 0;
  std::optional<std::string> serial_;
  std::optional<std::string> productionDate_;
  bool identificationReported_ = false;
  std::string cause_;  // "timeout", "port_lost" or "unconfirmed" for a write that stopped
};
