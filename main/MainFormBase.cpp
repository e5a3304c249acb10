#include "main/MainFormBase.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "funkce/funkce.h"
#include "main/WindowBoxes.h"
#include "platform/CommPortDriver.h"

namespace {

constexpr const char* kSettingsSection = "ComPort";
constexpr const char* kSettingsKey = "Cislo";

}  // namespace

TMainFormBase::TMainFormBase(TProgramFiles files) : files_(std::move(files)) {}

TMainFormBase::~TMainFormBase() = default;

void TMainFormBase::Btn_ZapsatProgramClick() {
  driver_->Btn_ZapsatProgramClick(PortIndex() + 1);
}

void TMainFormBase::Btn_PrerusitClick() {
  driver_->Btn_PrerusitClick();
}

std::string TMainFormBase::Caption() {
  return std::string(kCaptionPrefix) + TWriteDriver::kVersion;
}

void TMainFormBase::CreateDriver() {
  port_ = std::make_unique<TCommPortDriver>();
  driver_ = std::make_unique<TWriteDriver>(*this, files_, port_.get());

  const TSettingValue saved =
      ReadSetting(files_.SettingsFile, kSettingsSection, kSettingsKey, std::int32_t{1}, skInteger);
  const int index = std::get<std::int32_t>(saved) - 1;
  if (index >= 0 && index < kPortItemCount) SetPortIndex(index);
}

void TMainFormBase::FormClose() {
  // The resend timer must not fire into the link that the release destroys.
  driver_->StopResendTimer();
  const bool wasRunning = driver_->Running();
  driver_->ReleaseResources();
  DisableButtons();
  try {
    WriteSetting(files_.SettingsFile, kSettingsSection, kSettingsKey, std::int32_t{PortIndex() + 1},
                 skInteger);
  } catch (const ESettingsError& e) {
    // The window closes all the same: its port is gone.
    QueueBox(SettingsErrorBox(e.what()));
  }
  if (wasRunning) driver_->Abandon();
}

void TMainFormBase::DestroyDriver() {
  driver_.reset();
  port_.reset();
}

void TMainFormBase::QueueBox(const TBox& box) {
  waitingBoxes_.push_back(box);
  if (boxOpen_) return;
  boxOpen_ = true;
  while (!waitingBoxes_.empty()) {
    const TBox next = waitingBoxes_.front();
    waitingBoxes_.pop_front();
    ShowBox(next);
  }
  boxOpen_ = false;
}

// The log carries the mismatch; the window shows nothing of it.
void TMainFormBase::EchoMismatch(int, int) {}

// The gauge and the LED show the page write; nothing more to say.
void TMainFormBase::PageWriteStarted() {}

void TMainFormBase::WriteEnded(TWriteEnd end, const std::string& reason, int systemError) {
  if (const std::optional<TBox> box = EndBox(end, reason, systemError)) QueueBox(*box);
}

void TMainFormBase::WriteRefused(const TWriteRefusal& refusal) {
  QueueBox(RefusalBox(refusal, driver_->Port().LastErrno()));
}

void TMainFormBase::LogWriteFailed(const std::string&) {
  QueueBox(LogWriteFailedBox());
}
