#include "fuzz/ReceiveHarness.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "link/Komunikace.h"
#include "main/WriteEngine.h"
#include "platform/Clock.h"

// Checks every report against the write it belongs to: confirmations one
// subpage after the other, a gauge that never runs past its maximum, an end
// only after the last subpage, and nothing reported once the write ended.
class TReceiveHarness::TCheckingView : public IWriteView {
 public:
  explicit TCheckingView(std::function<void(const std::string&)> violation)
      : violation_(std::move(violation)) {}

  void RunStateChanged(bool running) override { running_ = running; }
  void GaugeStarted(int maximum) override {
    gaugeMaximum_ = maximum;
    gauge_ = 0;
  }
  void GaugeProgress(int progress) override {
    if (ended_) violation_("gauge moved after the write ended");
    if (progress != gauge_ + 1 || progress > gaugeMaximum_) {
      violation_("gauge went from " + std::to_string(gauge_) + " to " + std::to_string(progress) +
                 " of " + std::to_string(gaugeMaximum_));
    }
    gauge_ = progress;
  }
  void GaugeHidden() override {}
  void StatusText(int panel, const std::string& text) override {
    if (panel != 1 && panel != 2) violation_("status text for panel " + std::to_string(panel));
    outcome_.StatusTexts.emplace_back(panel, text);
  }
  void SubpageConfirmed(int page, int subpage, int pageCount) override {
    if (ended_) violation_("subpage confirmed after the write ended");
    if (page * 10 + subpage != outcome_.Confirmed || pageCount != kWrittenPages) {
      violation_("confirmed " + std::to_string(page) + "/" + std::to_string(subpage) + " of " +
                 std::to_string(pageCount) + " after " + std::to_string(outcome_.Confirmed) +
                 " subpages");
    }
    ++outcome_.Confirmed;
  }
  void EchoMismatch(int page, int subpage) override {
    if (ended_) violation_("echo mismatch after the write ended");
    if (page * 10 + subpage != outcome_.Confirmed) {
      violation_("mismatch reported for " + std::to_string(page) + "/" + std::to_string(subpage) +
                 " after " + std::to_string(outcome_.Confirmed) + " subpages");
    }
    outcome_.Mismatches.emplace_back(page, subpage);
  }
  void WriteEnded(TWriteEnd end, const std::string& reason) override {
    if (ended_) violation_("the write ended twice");
    ended_ = true;
    if (end != TWriteEnd::Completed) {
      violation_("the write ended other than completed: " + reason);
    } else if (outcome_.Confirmed != kSubpages) {
      violation_("completed after " + std::to_string(outcome_.Confirmed) + " subpages");
    }
    if (running_) violation_("ended while still running");
    outcome_.Completed = end == TWriteEnd::Completed;
  }
  void WriteRefused(TWriteRefusal, const std::string& reason) override {
    violation_("the write was refused: " + reason);
  }
  void ShowError(const std::string& text) override { violation_("error box: " + text); }
  void ShowWarning(const std::string& text) override { violation_("warning box: " + text); }
  void ShowMessage(const std::string& text) override { outcome_.Messages.push_back(text); }

  bool Running() const { return running_; }
  TReceiveOutcome& Outcome() { return outcome_; }

 private:
  std::function<void(const std::string&)> violation_;
  TReceiveOutcome outcome_;
  bool running_ = false;
  bool ended_ = false;
  int gaugeMaximum_ = 0;
  int gauge_ = 0;
};

namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

TReceiveHarness::TReceiveHarness(bool abortOnViolation) : abortOnViolation_(abortOnViolation) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dz-receive.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  folder_ = pattern + "/";
  {
    std::ofstream image(folder_ + TWriteEngine::kImageFileName, std::ios::binary);
    for (int k = 0; k < kImagePages; ++k) {
      const std::vector<std::uint8_t> page = ImagePage(k);
      image.write(reinterpret_cast<const char*>(page.data()),
                  static_cast<std::streamsize>(page.size()));
    }
    if (!image) Fail("writing the image");
  }

  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    Fail("grantpt/unlockpt/ptsname_r");
  }
  slavePath_ = name;
  // Held open so the master never reads as hung up between two engines.
  slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slaveKeeper_ < 0) Fail("open slave");
  termios settings{};
  if (::tcgetattr(slaveKeeper_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(slaveKeeper_, TCSANOW, &settings);
  }

  // The 2 ms busy waits around DTR would bound the fuzzer to a few hundred
  // answers a second; a clock that moves on at every read ends them at once.
  SetMultimediaClockSource([] {
    static std::uint32_t now = 0;
    now += 3;
    return now;
  });
}

TReceiveHarness::~TReceiveHarness() {
  engine_.reset();
  SetMultimediaClockSource(nullptr);
  if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
  if (master_ >= 0) ::close(master_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::uint8_t> TReceiveHarness::ImagePage(int k) {
  std::vector<std::uint8_t> page(256);
  for (int i = 0; i < 256; ++i) page[i] = static_cast<std::uint8_t>(k * 37 + i * 7 + 3);
  return page;
}

std::vector<std::uint8_t> TReceiveHarness::EncodeInput(const std::vector<std::uint8_t>& cuts,
                                                       const std::vector<std::uint8_t>& traffic) {
  if (cuts.size() > 7) throw std::invalid_argument("at most seven cut bytes");
  std::vector<std::uint8_t> input{static_cast<std::uint8_t>(cuts.size())};
  input.insert(input.end(), cuts.begin(), cuts.end());
  input.insert(input.end(), traffic.begin(), traffic.end());
  return input;
}

TWriteEngine& TReceiveHarness::Engine() {
  return *engine_;
}

void TReceiveHarness::Violation(const std::string& what) {
  if (abortOnViolation_) {
    std::fprintf(stderr, "receive harness: %s\n", what.c_str());
    std::abort();
  }
  view_->Outcome().Violations.push_back(what);
}

void TReceiveHarness::Begin() {
  engine_.reset();
  Drain();
  sent_.clear();
  deliveries_ = 0;
  // One log line a run would fill the disk over a long fuzzing session.
  std::error_code ignored;
  std::filesystem::remove(folder_ + TWriteEngine::kLogFileName, ignored);

  view_ = std::make_unique<TCheckingView>([this](const std::string& what) { Violation(what); });
  engine_ = std::make_unique<TWriteEngine>(*view_, folder_);
  engine_->Link().Port().OnDtrChanged = [this](bool on) { sendPending_ = sendPending_ || on; };
  engine_->Btn_ZapsatProgramClick(slavePath_);
  if (!engine_->Running()) Violation("the write did not start on " + slavePath_);
  Drain();
}

void TReceiveHarness::Deliver(const std::uint8_t* data, std::size_t size) {
  engine_->ReceiveData(data, static_cast<std::uint32_t>(size));
  ++deliveries_;
  CheckAfterDelivery();
  // The pty holds only so much; an engine that cannot write would stall.
  if (sendPending_) Drain();
}

void TReceiveHarness::CheckAfterDelivery() {
  if (engine_->ReceiveBufferSize() > kReceiveBufferLimit) {
    Violation("receive buffer holds " + std::to_string(engine_->ReceiveBufferSize()) + " bytes");
  }
  if (engine_->Running() != view_->Running()) Violation("run state differs from the view's");
  const int page = engine_->PageIndex();
  const int subpage = engine_->SubpageIndex();
  if (page < 0 || page > kWrittenPages || subpage < 0 || subpage >= 10) {
    Violation("page index " + std::to_string(page) + ", subpage index " + std::to_string(subpage));
  }
}

TReceiveOutcome TReceiveHarness::End() {
  if (engine_->Running() == view_->Outcome().Completed) {
    Violation("running and completed disagree");
  }
  TReceiveOutcome outcome = std::move(view_->Outcome());
  outcome.Running = engine_->Running();
  outcome.Deliveries = deliveries_;
  view_->Outcome() = TReceiveOutcome{};
  return outcome;
}

TReceiveOutcome TReceiveHarness::Run(const std::uint8_t* data, std::size_t size) {
  Begin();
  std::size_t cutCount = 0;
  if (size > 0) cutCount = std::min<std::size_t>(data[0] & 7, size - 1);
  const std::uint8_t* cuts = data + 1;
  std::size_t at = size > 0 ? 1 + cutCount : 0;
  for (std::size_t k = 0; at < size; ++k) {
    std::size_t cut = cutCount == 0 ? 0 : cuts[k % cutCount];
    if (cut == 0) cut = kLargestDelivery;
    const std::size_t n = std::min(cut, size - at);
    Deliver(data + at, n);
    at += n;
  }
  return End();
}

std::vector<std::uint8_t> TReceiveHarness::TakeSent() {
  Drain();
  return std::exchange(sent_, {});
}

void TReceiveHarness::Drain() {
  sendPending_ = false;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      sent_.insert(sent_.end(), buffer, buffer + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}
