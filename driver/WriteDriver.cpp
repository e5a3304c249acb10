#include "driver/WriteDriver.h"

#include <chrono>
#include <thread>
#include <variant>

#include "driver/OperationLog.h"
#include "funkce/funkce.h"
#include "link/WriteGeometry.h"
#include "platform/Clock.h"
#include "platform/CommPortDriver.h"
#include "platform/Cp1250.h"
#include "platform/PortNaming.h"
#include "platform/SuperTimer.h"

namespace {

template <class... Ts>
struct TOverloaded : Ts... {
  using Ts::operator()...;
};

// Waits until the bytes written at `started` have had their line time.
void WaitForLineTime(std::uint32_t started, std::uint32_t bytes, std::uint32_t baud) {
  if (baud == 0) return;
  // Ten bits a character: start, eight data, stop.
  const std::uint64_t lineMs = (std::uint64_t{bytes} * 10000U + baud - 1U) / baud;
  for (;;) {
    const std::uint32_t elapsed = timeGetTime() - started;
    if (elapsed >= lineMs) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(lineMs - elapsed));
  }
}

}  // namespace

TWriteDriver::TWriteDriver(IWriteView& view, TProgramFiles files, QObject* owner)
    : view_(view),
      files_(std::move(files)),
      imagePath_(files_.ImageFile),
      port_(new TCommPortDriver(owner)),
      ownsPort_(owner == nullptr) {
  port_->SetBaudRateValue(geometry::kBaudRate);
  port_->SetPort(2);

  resendTimer_ = std::make_unique<TSuperTimer>();
  resendTimer_->SetEnabled(false);
  resendTimer_->SetInterval(static_cast<int>(TWriteCore::kResendIntervalMs));
  resendTimer_->OnTimer = [this] { Tmr_SendTLGTimer(); };

  port_->OnReceiveData = [this](TCommPortDriver*, const std::uint8_t* data, std::uint32_t size) {
    ReceiveData(data, size);
  };
  const std::string settingsFile = files_.SettingsFile;
  port_->SetDeviceMapper(
      [settingsFile](int portNumber) { return MapPortNumber(settingsFile, portNumber); });
  port_->OnPortLost = [this](TCommPortDriver*, TPortError, const std::string& message) {
    OnPortLost(message);
  };
}

TWriteDriver::~TWriteDriver() {
  resendTimer_->SetEnabled(false);
  ReleaseResources();
  if (ownsPort_) delete port_;
}

// --- the operator's commands ---------------------------------------------------

void TWriteDriver::Btn_ZapsatProgramClick(int portNumber) {
  StartWrite(portNumber, nullptr);
}

void TWriteDriver::Btn_ZapsatProgramClick(const std::string& devicePath) {
  StartWrite(0, &devicePath);
}

void TWriteDriver::StartWrite(int portNumber, const std::string* devicePath) {
  if (released_) return;
  std::vector<TPage> pages;
  if (!PrepareWrite(portNumber, devicePath, pages)) return;
  core_.Start(std::move(pages), GetTickCount());
  Pump();
  if (core_.Running()) resendTimer_->SetEnabled(true);
}

bool TWriteDriver::CheckOnly(int portNumber, std::vector<TPage>& imagePages) {
  return CheckOnly(portNumber, nullptr, imagePages);
}

bool TWriteDriver::CheckOnly(const std::string& devicePath, std::vector<TPage>& imagePages) {
  return CheckOnly(0, &devicePath, imagePages);
}

bool TWriteDriver::CheckOnly(int portNumber, const std::string* devicePath,
                             std::vector<TPage>& imagePages) {
  if (released_ || core_.Running()) return false;
  const bool ready = PrepareWrite(portNumber, devicePath, imagePages);
  ClosePort();
  return ready;
}

bool TWriteDriver::PrepareWrite(int portNumber, const std::string* devicePath,
                                std::vector<TPage>& pages) {
  if (!CheckImageFile(imagePath_)) return false;
  // Numbers outside 1..25 would silently select COM2: a port nobody chose.
  if (devicePath == nullptr && (portNumber < 1 || portNumber > 25)) {
    Refuse({TRefusalKind::NoPort, "", TPortError::None, ""});
    return false;
  }

  ClosePort();
  if (devicePath != nullptr) {
    port_->SetPortName(*devicePath);
  } else {
    SelectPort(static_cast<std::uint8_t>(portNumber));
  }
  if (!OpenPort(geometry::kBaudRate)) {
    const TPortDevice device = port_->PortDevice();
    // An unusable settings file is named in the reason already.
    const bool named =
        device.Source == TDeviceSource::Path || device.Source == TDeviceSource::SettingsUnusable;
    Refuse({TRefusalKind::PortUnavailable, port_->LastErrorMessage(), port_->LastError(),
            device.Device, named ? "" : device.Origin()});
    return false;
  }
  if (!LoadImagePages(pages)) {
    ClosePort();
    return false;
  }
  return true;
}

void TWriteDriver::Refuse(TWriteRefusal refusal) {
  view_.WriteRefused(refusal);
}

void TWriteDriver::Btn_PrerusitClick() {
  if (released_) return;
  core_.Btn_PrerusitClick();
  Pump();
}

void TWriteDriver::Tmr_SendTLGTimer() {
  if (released_) return;
  core_.Tmr_SendTLGTimer(GetTickCount());
  Pump();
}

void TWriteDriver::Abandon() {
  resendTimer_->SetEnabled(false);
  core_.Abandon();
  Pump();
}

void TWriteDriver::OnPortLost(const std::string& systemMessage) {
  core_.PortLost(systemMessage);
  Pump();
}

void TWriteDriver::ReceiveData(const std::uint8_t* data, std::uint32_t size) {
  if (released_) return;
  core_.ReceiveData(std::span<const std::uint8_t>(data, size), GetTickCount());
  Pump();
}

// --- the core's events ----------------------------------------------------------

void TWriteDriver::Pump() {
  // One at a time: a view may run a nested event loop, in which a cancel
  // withdraws the telegrams still waiting here. A released port writes nothing.
  for (;;) {
    const std::optional<TWriteEvent> event = core_.TakeEvent();
    if (!event) return;
    Handle(*event);
  }
}

void TWriteDriver::Handle(const TWriteEvent& event) {
  namespace we = write_event;
  std::visit(
      TOverloaded{
          [&](const we::Telegram& e) { Transmit(e.Bytes); },
          [&](const we::Started& e) {
            view_.GaugeStarted(e.Maximum, e.PageCount);
            view_.RunStateChanged(true);
          },
          [&](const we::Progress& e) { view_.GaugeProgress(e.Value); },
          [&](const we::Identification& e) { view_.StatusText(e.Panel, Cp1250ToUtf8(e.Bytes)); },
          [&](const we::PageWriteStarted&) { view_.PageWriteStarted(); },
          [&](const we::SubpageConfirmed& e) {
            view_.SubpageConfirmed(e.Page, e.Subpage, e.PageCount);
          },
          [&](const we::EchoMismatch& e) { view_.EchoMismatch(e.Page, e.Subpage); },
          [&](const we::Stopped&) {
            view_.RunStateChanged(false);
            resendTimer_->SetEnabled(false);
            view_.GaugeHidden();
          },
          [&](const we::LogLine& e) {
            std::string reason;
            if (!AppendLogLine(files_.LogFile, e.Text, reason)) {
              view_.LogWriteFailed(reason);
            }
          },
          [&](const we::Finished& e) { view_.WriteEnded(e.End, e.Where); },
      },
      event);
}

void TWriteDriver::Transmit(std::span<const std::uint8_t> bytes) {
  SetDtr(true);
  WaitMs(2);
  const std::uint32_t written =
      port_->SendData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  // The line time counts from when the driver has the bytes, not from before
  // the write: a pause in between must not shorten it.
  const std::uint32_t handedOver = timeGetTime();
  if (written > 0) {
    port_->Drain();
    // A CH340 reports drained while its last bytes are still on the line, and
    // dropping DTR then cuts them off the bus.
    if (port_->HasModemLines()) WaitForLineTime(handedOver, written, port_->BaudRateValue());
  }
  WaitMs(2);
  SetDtr(false);
}

void TWriteDriver::WaitMs(std::uint32_t milliseconds) {
  std::uint32_t start = timeGetTime();
  for (;;) {
    const std::uint32_t now = timeGetTime();
    if (now < start) {
      start = now;  // the clock wrapped: count from here
    } else if (now - start > milliseconds) {
      return;
    }
  }
}

// --- closing ----------------------------------------------------------------

void TWriteDriver::StopResendTimer() {
  resendTimer_->SetEnabled(false);
}

void TWriteDriver::ReleaseResources() {
  if (released_) return;
  released_ = true;
  // The port may outlive the driver under its Qt owner: it must not call back.
  port_->OnReceiveData = nullptr;
  port_->OnPortLost = nullptr;
  port_->Disconnect();
  core_.FreePages();
}

// --- port -------------------------------------------------------------------

void TWriteDriver::SelectPort(std::uint8_t portNumber) {
  if (port_->Connected()) return;
  port_->SetPort(portNumber >= 1 && portNumber <= 25 ? portNumber : 2);
}

bool TWriteDriver::OpenPort(std::int32_t baudRate) {
  port_->SetBaudRateValue(static_cast<std::uint32_t>(baudRate));
  return port_->Connect();
}

void TWriteDriver::ClosePort() {
  port_->Disconnect();
}

void TWriteDriver::SetDtr(bool on) {
  if (!port_->Connected()) return;
  port_->SetDTR(on);
}
