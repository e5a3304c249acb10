#pragma once
// The write core on its own: no port, no event loop, no clock. Its telegrams
// go straight to the scripted controller and the answers straight back, at a
// time the test sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/WriteCore.h"
#include "tests/support/ControllerScript.h"

using TBytes = std::vector<std::uint8_t>;

class CoreFixture : public ::testing::Test {
 protected:
  // Page k, byte i: a pattern that differs from page to page.
  static TPage ImagePage(int k) {
    TPage page{};
    for (int i = 0; i < 256; ++i) {
      page[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(k * 37 + i * 7 + 3);
    }
    return page;
  }
  static std::vector<TPage> Image(int pages) {
    std::vector<TPage> image;
    for (int k = 0; k < pages; ++k) image.push_back(ImagePage(k));
    return image;
  }

  // Starts a write and takes its first events; the controller hears nothing.
  void Start(int pages, std::uint32_t now = 0) {
    events_.clear();
    core_->Start(Image(pages), now);
    Take();
  }
  // Starts a write and lets the controller answer until the core falls quiet.
  void Run(int pages, std::uint32_t now = 0) {
    events_.clear();
    core_->Start(Image(pages), now);
    Converse(now);
  }
  // Converses, and when the core falls quiet during a write lets the resend
  // timer fire, as a quiet second on the line would; at most `quietSeconds` times.
  void RunWithResends(int pages, int quietSeconds = 20) {
    std::uint32_t now = 0;
    Run(pages, now);
    for (int i = 0; i < quietSeconds && core_->Running(); ++i) {
      now += TWriteCore::kResendIntervalMs + 1;
      core_->ResendTick(now);
      Converse(now);
    }
  }
  // Takes every pending event without answering.
  void Take() {
    while (auto event = core_->TakeEvent()) events_.push_back(std::move(*event));
  }
  // Hands every telegram to the controller and its answers back, until the
  // core has nothing more to say.
  void Converse(std::uint32_t now = 0) {
    while (auto event = core_->TakeEvent()) {
      events_.push_back(*event);
      if (const auto* telegram = std::get_if<write_event::Telegram>(&*event)) {
        const TBytes answers = controller_.Receive(telegram->Bytes);
        if (!answers.empty()) core_->ReceiveData(answers, now);
      }
    }
  }

  template <class T>
  std::vector<T> All() const {
    std::vector<T> found;
    for (const TWriteEvent& e : events_) {
      if (const T* event = std::get_if<T>(&e)) found.push_back(*event);
    }
    return found;
  }
  // The identification texts dispatched so far, after taking what is pending.
  std::vector<std::pair<int, std::string>> Identifications() {
    Take();
    std::vector<std::pair<int, std::string>> texts;
    for (const auto& e : All<write_event::Identification>()) texts.emplace_back(e.Panel, e.Bytes);
    return texts;
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const auto& e : All<write_event::LogLine>()) lines.push_back(e.Text);
    return lines;
  }
  std::vector<TBytes> SentTelegrams() const {
    std::vector<TBytes> sent;
    for (const auto& e : All<write_event::Telegram>()) sent.push_back(e.Bytes);
    return sent;
  }
  std::vector<write_event::Finished> Ends() const { return All<write_event::Finished>(); }

  std::unique_ptr<TWriteCore> core_ = std::make_unique<TWriteCore>();
  TControllerScript controller_;
  std::vector<TWriteEvent> events_;
};

// Names parameterised cases after the row's name field.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};
