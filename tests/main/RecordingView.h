/*
 * Stands in for the window in engine tests: each report is stored with its arguments instead of
 * being shown, so a test can drive the engine and then compare what it was told. Every kind of
 * report has its own list in call order, repeats included, which means the order between different
 * kinds is not kept. Nothing here empties the lists, so they cover the view's whole life.
 */
#pragma once
// A view that records what the engine reports; its boxes return at once.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "main/WriteView.h"

class RecordingView : public IWriteView {
 public:
  void RunStateChanged(bool running) override { runStates.push_back(running); }
  void GaugeStarted(int maximum) override { gaugeMaximum.push_back(maximum); }
  void GaugeProgress(int progress) override { gaugeSteps.push_back(progress); }
  void GaugeHidden() override { ++gaugeHidden; }
  void StatusText(int panel, const std::string& text) override {
    statusTexts.emplace_back(panel, text);
  }
  void SubpageConfirmed(int page, int subpage, int pageCount) override {
    confirmed.emplace_back(page, subpage, pageCount);
  }
  void EchoMismatch(int page, int subpage) override { mismatches.emplace_back(page, subpage); }
  void WriteEnded(TWriteEnd end, const std::string& reason) override {
    ends.emplace_back(end, reason);
  }
  void WriteRefused(TWriteRefusal refusal, const std::string& reason) override {
    refusals.emplace_back(refusal, reason);
  }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowWarning(const std::string& text) override { warnings.push_back(text); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  std::vector<bool> runStates;
  std::vector<int> gaugeMaximum;
  std::vector<int> gaugeSteps;
  // A count is enough, as the report has no arguments.
  int gaugeHidden = 0;
  std::vector<std::pair<int, std::string>> statusTexts;
  // Each entry holds page, subpage and page count, in that order.
  std::vector<std::tuple<int, int, int>> confirmed;
  std::vector<std::pair<int, int>> mismatches;
  std::vector<std::pair<TWriteEnd, std::string>> ends;
  std::vector<std::pair<TWriteRefusal, std::string>> refusals;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> messages;
};
