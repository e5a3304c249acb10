#pragma once
// The command line's face of the write engine: messages on standard error,
// a progress bar on a terminal, JSON lines for scripts, and the exit code.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "cli/CliOptions.h"
#include "main/WriteView.h"
#include "platform/CommPortDriver.h"

enum class TCliResult {
  Written,
  Cancelled,        // SIGINT/SIGTERM, through the engine's cancel
  Timeout,          // no accepted answer within --timeout
  PortLost,         // the device vanished during the write
  ImageRefused,     // missing, wrong size, unreadable or empty image
  PortUnavailable,  // the port did not open
  Unconfirmed,      // a subpage never took: the controller holds an incomplete program
};

// "written", "cancelled", "timeout", "port_lost", "image_refused", "port_unavailable",
// "unconfirmed".
const char* ResultName(TCliResult result);
int ExitCodeOf(TCliResult result);

struct TConsoleSettings {
  bool Json = false;
  bool Quiet = false;
  bool ProgressBar = false;  // standard error is a terminal and not quiet
  std::string Port;          // "Com <n>" or the path given
  int TimeoutSeconds = 30;
};

// Why the port did not open, as the port component reported it.
struct TPortFailure {
  TPortError Error = TPortError::None;
  std::string Message;
  std::string Origin;  // where the device came from; empty for a path given as it is
};

class TConsoleView : public IWriteView {
 public:
  TConsoleView(TConsoleSettings settings, std::ostream& out, std::ostream& err);

  // The image path and the device path, for the start line.
  void SetImage(std::string path) { image_ = std::move(path); }
  void SetDevice(std::string path) { device_ = std::move(path); }
  void SetPortFailureSource(std::function<TPortFailure()> source) {
    portFailure_ = std::move(source);
  }
  // Called once, with the exit code, when the outcome is known.
  std::function<void(int exitCode)> OnFinished;

  // The start click has returned. Without a running write the outcome is
  // the refusal the engine reported.
  void ClickReturned(bool running);
  // Ends the run from outside the engine (timeout, or a load error thrown out
  // of the click); ignored once the outcome is known.
  void Finish(TCliResult result, const std::string& reason = {});
  std::optional<int> ExitCode() const { return exitCode_; }

  void RunStateChanged(bool running) override;
  void GaugeStarted(int maximum) override;
  void GaugeProgress(int progress) override;
  void GaugeHidden() override;
  void StatusText(int panel, const std::string& text) override;
  void SubpageConfirmed(int page, int subpage, int pageCount) override;
  void EchoMismatch(int page, int subpage) override;
  void WriteEnded(TWriteEnd end, const std::string& reason) override;
  void WriteRefused(TWriteRefusal refusal, const std::string& reason) override;
  void ShowError(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  void ShowMessage(const std::string& text) override;

 private:
  bool Human() const { return !settings_.Json && !settings_.Quiet; }
  void Json(const std::string& line);
  // A line for the user: stdout for information, stderr for errors; the bar
  // is taken off the screen first and put back afterwards.
  void Say(const std::string& text, bool error);
  void DrawBar(bool force);
  void ClearBar();

  TConsoleSettings settings_;
  std::ostream& out_;
  std::ostream& err_;
  std::string image_;
  std::string device_;
  std::function<TPortFailure()> portFailure_;
  std::optional<int> exitCode_;
  std::optional<TWriteRefusal> refusal_;
  std::string refusalReason_;
  bool gaugeVisible_ = false;
  int gaugeMaximum_ = 0;
  int gaugeProgress_ = 0;
  int pageCount_ = 0;
  std::int64_t bytesConfirmed_ = 0;
  std::uint32_t startTick_ = 0;
  std::uint32_t lastDrawTick_ = 0;
  bool barShown_ = false;
};
