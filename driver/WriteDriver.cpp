#include "driver/WriteDriver.h"

#include <variant>

#include "driver/BusObserver.h"
#include "driver/BusTransmitter.h"
#include "driver/OperationLog.h"
#include "funkce/Overloaded.h"
#include "funkce/funkce.h"
#include "link/WriteGeometry.h"
#include "platform/Clock.h"
#include "platform/CommPortDriver.h"
#include "platform/Cp1250.h"
#include "platform/EventLoop.h"
#include "platform/PortNaming.h"
#include "platform/SuperTimer.h"

TWriteDriver::TWriteDriver(IWriteView& view, TProgramFiles files, TCommPortDriver* ownersPort)
    : view_(view),
      files_(std::move(files)),
      imagePath_(files_.ImageFile),
      ownPort_(ownersPort != nullptr ? nullptr : std::make_unique<TCommPortDriver>()),
      port_(ownersPort != nullptr ? ownersPort : ownPort_.get()) {
  port_->SetBaudRateValue(geometry::kBaudRate);
  port_->SetPort(2);
  transmitter_ = std::make_unique<TBusTransmitter>(*port_);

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
  port_->OnPortLost = [this](TCommPortDriver* port, TPortError, const std::string& message) {
    OnPortLost(message, port->LastErrno());
  };
}

TWriteDriver::~TWriteDriver() {
  resendTimer_->SetEnabled(false);
  ReleaseResources();
  // Before the port goes: a telegram cut short drops DTR on it.
  transmitter_.reset();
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
  core_.Cancel();
  Pump();
}

void TWriteDriver::SetBusObserver(IBusObserver* observer) {
  busObserver_ = observer;
  transmitter_->SetObserver(observer);
}

void TWriteDriver::Tmr_SendTLGTimer() {
  if (released_) return;
  const int resends = core_.Resends();
  core_.ResendTick(GetTickCount());
  if (busObserver_ != nullptr && core_.Resends() != resends) {
    busObserver_->Resent("no answer for " + std::to_string(TWriteCore::kResendIntervalMs) + " ms");
  }
  Pump();
  if (busObserver_ != nullptr) busObserver_->Idle();
}

void TWriteDriver::Abandon() {
  resendTimer_->SetEnabled(false);
  transmitter_->DiscardWaiting();
  core_.Abandon();
  Pump();
}

void TWriteDriver::OnPortLost(const std::string& systemMessage, int systemError) {
  lostPortError_ = systemError;
  core_.PortLost(systemMessage);
  Pump();
}

void TWriteDriver::ReceiveData(const std::uint8_t* data, std::uint32_t size) {
  if (released_) return;
  const std::span<const std::uint8_t> bytes(data, size);
  if (busObserver_ != nullptr) busObserver_->BytesReceived(bytes);
  core_.ReceiveData(bytes, GetTickCount());
  Pump();
  if (busObserver_ != nullptr) busObserver_->Idle();
}

// --- the core's events ----------------------------------------------------------

void TWriteDriver::Pump() {
  // One at a time: a view may run a nested event loop, in which a cancel
  // withdraws the telegrams still waiting here. A released port writes nothing.
  // While the line is being finished the events wait, in order, for the
  // Pump that is handling one.
  if (finishingLine_) return;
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
          [&](const we::EchoMismatch& e) {
            if (busObserver_ != nullptr) {
              busObserver_->Resent("the echo of page " + std::to_string(e.Page) + " subpage " +
                                   std::to_string(e.Subpage) + " differed");
            }
            view_.EchoMismatch(e.Page, e.Subpage);
          },
          [&](const we::Stopped&) {
            view_.RunStateChanged(false);
            resendTimer_->SetEnabled(false);
            view_.GaugeHidden();
          },
          [&](const we::LogLine& e) {
            // The append may wait for another holder of the log.
            FinishLine();
            std::string reason;
            if (!AppendLogLine(files_.LogFile, e.Text, reason)) {
              view_.LogWriteFailed(reason);
            }
          },
          [&](const we::Finished& e) {
            // Nothing more goes out for a write that is over; the telegram on
            // the line finishes, since a frame cut short would garble the bus.
            transmitter_->DiscardWaiting();
            view_.WriteEnded(e.End, e.Where, e.End == TWriteEnd::PortLost ? lostPortError_ : 0);
          },
      },
      event);
}

void TWriteDriver::Transmit(std::span<const std::uint8_t> bytes) {
  transmitter_->Transmit(bytes);
}

bool TWriteDriver::Transmitting() const {
  return transmitter_->Busy();
}

void TWriteDriver::FinishLine() {
  if (finishingLine_) return;
  finishingLine_ = true;
  // Nothing more goes out for a write that is over; the telegram on the line
  // finishes, since a frame cut short would garble the bus.
  if (!core_.Running()) transmitter_->DiscardWaiting();
  while (!released_ && transmitter_->Busy()) ProcessEvents();
  finishingLine_ = false;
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
  // Telegrams for this opening must not go out on the next one.
  transmitter_->DiscardWaiting();
  port_->Disconnect();
}

void TWriteDriver::SetDtr(bool on) {
  if (!port_->Connected()) return;
  port_->SetDTR(on);
}
