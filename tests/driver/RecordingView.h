/*
 * Turns the calls the driver makes on its view into entries in public lists and steps of counters,
 * so that a test can check what was reported and how often. Texts and refusals are stored as
 * copies and can be read after the call has ended. Nothing is ever cleared, so a second write adds
 * to what the first one left. Order is kept within a list but not between lists.
 */
#pragma once
// A view that records what the driver reports.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/WriteView.h"

class RecordingView : public IWriteView {
 public:
  void RunStateChanged(bool running) override { runStates.push_back(running); }
  // Both lists grow together: entry i of each belongs to the same start.
  void GaugeStarted(int maximum, int pageCount) override {
    gaugeMaximum.push_back(maximum);
    pageCounts.push_back(pageCount);
  }
  void GaugeProgress(int progress) override { gaugeSteps.push_back(progress); }
  void GaugeHidden() override { ++gaugeHidden; }
  void StatusText(int panel, const std::string& text) override {
    statusTexts.emplace_back(panel, text);
  }
  void PageWriteStarted() override { ++pageWritesStarted; }
  void SubpageConfirmed(int page, int subpage, int pageCount) override {
    confirmed.emplace_back(page, subpage, pageCount);
  }
  void EchoMismatch(int page, int subpage) override { mismatches.emplace_back(page, subpage); }
  // The end and its system error go into two lists in step, so ends[i] and endErrors[i] describe
  // the same end.
  void WriteEnded(TWriteEnd end, const std::string& reason, int systemError) override {
    ends.emplace_back(end, reason);
    endErrors.push_back(systemError);
  }
  void WriteRefused(const TWriteRefusal& refusal) override { refusals.push_back(refusal); }
  void LogWriteFailed(const std::string& reason) override { logFailures.push_back(reason); }

  // The kinds of the refusals, in order.
  std::vector<TRefusalKind> RefusalKinds() const {
    std::vector<TRefusalKind> kinds;
    for (const TWriteRefusal& r : refusals) kinds.push_back(r.Kind);
    return kinds;
  }

  std::vector<bool> runStates;
  std::vector<int> gaugeMaximum;
  std::vector<int> pageCounts;
  std::vector<int> gaugeSteps;
  int gaugeHidden = 0;
  int pageWritesStarted = 0;
  std::vector<std::pair<int, std::string>> statusTexts;
  std::vector<std::tuple<int, int, int>> confirmed;
  std::vector<std::pair<int, int>> mismatches;
  std::vector<std::pair<TWriteEnd, std::string>> ends;
  std::vector<int> endErrors;  // the system's error each end carried
  std::vector<TWriteRefusal> refusals;
  std::vector<std::string> logFailures;
};
