/*
 * Runs one program write to the controller as a chain of requests and answers. StartWrite checks
 * the image, opens the port, loads the pages and sends the wake-up telegrams; from then on the
 * answers drive the work. DispatchReply passes each to a handler, which retires the answered
 * request and queues the next, through four identification blocks to the page write. The resend
 * timer repeats the queue's head when the line has been quiet too long. running_ and link_ guard
 * the entry points, so late answers, ticks and clicks do nothing once a write has stopped or the
 * link is gone.
 */
#include "main/WriteEngine.h"

#include <array>
#include <span>
#include <string_view>
#include <variant>

#include "link/Komunikace.h"
#include "link/RegisterTables.h"
#include "platform/Clock.h"
#include "platform/Cp1250.h"
#include "platform/PortNaming.h"
#include "platform/SuperTimer.h"

namespace {

// Lies within the destinations 55..63 that the receive parser accepts as a frame start, so answers
// sent back to this address are recognised.
constexpr std::uint8_t kOwnAddress = 63;
constexpr std::uint8_t kRead = 0;
constexpr std::uint8_t kWrite = 1;
// The page area answers for registers 256..1856.
constexpr int kPageAreaSpan = 1600;
constexpr const char* kPortWarning = "Daný sériový port neexistuje nebo se právě používá !";

// The identification blocks in the order they are read; Panel is the status
// panel that shows the block, 0 for blocks read but not shown.
struct TIdentificationStep {
  std::uint8_t Entry;
  int Panel;
};
// HandleMode3Reply walks these rows in order, and the gauge's range in StartWrite counts one step
// for each of the four; a row added here must be added there too.
constexpr std::array<TIdentificationStep, 4> kIdentificationSteps{
    {{controller::kEntryIdentificationA, 1},
     {controller::kEntryIdentificationB, 2},
     {controller::kEntryIdentificationC, 0},
     {controller::kEntryIdentificationD, 0}}};

const TRegisterEntry& ControllerEntry(std::uint8_t entry) {
  return RegisterTableFor(controller::kAddress)[entry];
}

}  // namespace

TWriteEngine::TWriteEngine(IWriteView& view, std::string programFolder, QObject* owner)
    : view_(view),
      programFolder_(std::move(programFolder)),
      imagePath_(programFolder_ + kImageFileName) {
  resendTimer_ = std::make_unique<TSuperTimer>();
  // The timer stays off until StartWrite has queued the wake-up read; before that there is nothing
  // to repeat.
  resendTimer_->SetEnabled(false);
  resendTimer_->SetInterval(kResendIntervalMs);
  resendTimer_->OnTimer = [this] { Tmr_SendTLGTimer(); };

  link_ = std::make_unique<TKomunikace>(owner);
  // The window is 0..0 while idle. StartWrite widens it to 0..65535 and StopWrite narrows it
  // again.
  link_->SetAddressWindow(0, 0);
  link_->SetReceiveHandler([this](TCommPortDriver*, const std::uint8_t* data, std::uint32_t size) {
    ReceiveData(data, size);
  });
  link_->SetStrictReplyCheck(true);
  std::bitset<256> secured;
  secured.set(controller::kAddress);
  link_->SetSecuredDestinations(secured);

  const std::string settingsFile = programFolder_ + kSettingsFileName;
  // The mapper keeps its own copy of the path, because the local string ends with this constructor
  // while the port may call the mapper later.
  link_->Port().SetDeviceMapper(
      [settingsFile](int portNumber) { return MapPortNumber(settingsFile, portNumber); });
  link_->Port().OnPortLost = [this](TCommPortDriver*, TPortError, const std::string& message) {
    OnPortLost(message);
  };
}

TWriteEngine::~TWriteEngine() {
  // The timer's callback uses the link, so it is stopped before the link goes.
  resendTimer_->SetEnabled(false);
  DestroyLink();
}

void TWriteEngine::Btn_ZapsatProgramClick(int portNumber) {
  StartWrite(portNumber, nullptr);
}

void TWriteEngine::Btn_ZapsatProgramClick(const std::string& devicePath) {
  // The port number 0 is never looked at: a device path given skips both the range check and
  // SelectPort.
  StartWrite(0, &devicePath);
}

void TWriteEngine::StartWrite(int portNumber, const std::string* devicePath) {
  if (!link_) return;
  // The image is checked before the port is touched, so a bad file leaves the port as it was.
  if (!CheckImageFile(imagePath_)) return;
  // Numbers outside 1..25 would silently select COM2: a port nobody chose.
  if (devicePath == nullptr && (portNumber < 1 || portNumber > 25)) {
    view_.WriteRefused(TWriteRefusal::NoPort, "");
    view_.ShowWarning(kPortWarning);
    return;
  }

  link_->ClosePort();
  if (devicePath != nullptr) {
    link_->Port().SetPortName(*devicePath);
  } else {
    link_->SelectPort(static_cast<std::uint8_t>(portNumber));
  }
  if (!link_->OpenPort(kBaudRate)) {
    view_.WriteRefused(TWriteRefusal::PortUnavailable, link_->Port().LastErrorMessage());
    // The second line names the device tried and the system's reason.
    const TCommPortDriver& port = link_->Port();
    const std::string device = port.DevicePath();
    view_.ShowWarning(std::string(kPortWarning) + "\n" + (device.empty() ? "" : device + ": ") +
                      port.LastErrorMessage());
    return;
  }
  // The port is already open here, so a failed load has to close it again.
  if (!LoadImagePages()) {
    link_->ClosePort();
    return;
  }
  // Must come before the gauge is sized, since the parity page's subpages are counted through
  // pages_.size().
  AppendParityPage();

  gaugeProgress_ = 0;
  // One step for each subpage, plus 4 for the identification answers, each of which calls
  // AdvanceGauge.
  view_.GaugeStarted(kSubpagesPerPage * static_cast<int>(pages_.size()) + 4);
  SetRunning(true);
  AppendLogLine("Zahájen zápis programu do regulátoru");
  lastProgressTick_ = GetTickCount();
  // Quiet time is counted from the start of this write; an old stamp would make the first timer
  // tick resend at once.
  link_->SetActivityStamp(lastProgressTick_);
  link_->SetAddressWindow(0, 65535);

  // The two wake-up writes go out once each and are never answered.
  const TRegisterEntry& wake1 = ControllerEntry(controller::kEntryWakeUpWrite1);
  link_->SetPayloadByte(1, 64);
  link_->QueueTelegram(kOwnAddress, controller::kAddress, kWrite, 1, wake1.Register, wake1.Length,
                       64);
  link_->SendNext();
  // With no answer to retire it, the telegram is dropped by hand; left at the head, it would be
  // sent again in place of the next one.
  link_->DropHead();
  const TRegisterEntry& wake2 = ControllerEntry(controller::kEntryWakeUpWrite2);
  link_->SetPayloadByte(1, 1);
  link_->QueueTelegram(kOwnAddress, controller::kAddress, kWrite, 1, wake2.Register, wake2.Length,
                       1);
  link_->SendNext();
  link_->DropHead();

  const TRegisterEntry& wakeRead = ControllerEntry(controller::kEntryWakeUpRead);
  // Unlike the two writes, this read stays at the head until HandleMode0Reply drops it, so the
  // timer can repeat it while the controller is silent.
  link_->QueueTelegram(kOwnAddress, controller::kAddress, kRead, 0, wakeRead.Register,
                       wakeRead.Length, 0);
  link_->SendNext();
  resendTimer_->SetEnabled(true);
}

void TWriteEngine::Refuse(TWriteRefusal refusal, const std::string& reason,
                          const std::string& boxText) {
  view_.WriteRefused(refusal, reason);
  view_.ShowError(boxText);
}

void TWriteEngine::SetRunning(bool running) {
  running_ = running;
  view_.RunStateChanged(running);
}

void TWriteEngine::AdvanceGauge() {
  ++gaugeProgress_;
  view_.GaugeProgress(gaugeProgress_);
}

void TWriteEngine::DispatchReply(const std::uint8_t* reply) {
  // Answers outside a write would otherwise restart identification or page
  // writing while the operator sees the tool idle.
  if (!link_ || !running_) return;
  const TReplyHeader header = DecodeHeader(reply);
  // A length field below 2 leaves no room for a payload.
  const int length = reply[3] & 31;
  // Counted afresh because the header's PayloadCount is an unsigned byte and wraps: a length of 1
  // would give 255. A length of 10 means 12 data bytes: 3 before the payload, 8 of payload and the
  // checksum.
  const int payloadCount = length >= 2 ? length - 2 : 0;
  switch (header.Mode) {
    case 0:
      HandleMode0Reply(header.Register);
      break;
    case 3:
      HandleMode3Reply(reply, header.Register, payloadCount);
      break;
    default:  // modes 1 and 2 carry nothing for a write
      break;
  }
  // Whatever the handler did: a new request goes out, or the old head again.
  if (link_) link_->SendNext();
}

void TWriteEngine::HandleMode0Reply(std::uint16_t registerAddress) {
  // Other mode 0 answers change nothing here; DispatchReply then sends the current head again.
  if (registerAddress != ControllerEntry(controller::kEntryWakeUpRead).Register) return;
  link_->DropHead();
  link_->QueueTableTelegram(kOwnAddress, controller::kAddress, kRead, 3,
                            controller::kEntryIdentificationA);
}

void TWriteEngine::HandleMode3Reply(const std::uint8_t* reply, std::uint16_t registerAddress,
                                    int payloadCount) {
  // The payload follows the 5-byte header, the mode byte and the two register bytes.
  const std::uint8_t* payload = reply + 8;
  // Each identification answer retires its request and asks for the next
  // block; the last one starts the page write.
  for (std::size_t step = 0; step < kIdentificationSteps.size(); ++step) {
    const TIdentificationStep& read = kIdentificationSteps[step];
    if (registerAddress != ControllerEntry(read.Entry).Register) continue;
    link_->DropIfLastSent(kOwnAddress, controller::kAddress, kRead, 3, read.Entry);
    if (read.Panel != 0) ShowIdentification(read.Panel, payload, payloadCount);
    lastProgressTick_ = GetTickCount();
    AdvanceGauge();
    if (step + 1 < kIdentificationSteps.size()) {
      link_->QueueTableTelegram(kOwnAddress, controller::kAddress, kRead, 3,
                                kIdentificationSteps[step + 1].Entry);
    } else {
      StartPageWrite();
    }
    return;
  }
  const std::uint16_t pageAreaFirst = ControllerEntry(controller::kEntryPageArea).Register;
  if (registerAddress >= pageAreaFirst && registerAddress <= pageAreaFirst + kPageAreaSpan) {
    HandlePageAreaReply(reply, payloadCount);
  }
}

void TWriteEngine::ShowIdentification(int panel, const std::uint8_t* payload, int payloadCount) {
  // The payload has no terminating zero, so its length must be given. DispatchReply keeps the
  // count from being negative, which this cast would turn into a huge size.
  const std::string_view bytes(reinterpret_cast<const char*>(payload),
                               static_cast<std::size_t>(payloadCount));
  view_.StatusText(panel, Cp1250ToUtf8(bytes));
}

void TWriteEngine::Tmr_SendTLGTimer() {
  if (!link_ || !running_) return;
  // Unsigned subtraction stays right when the tick counter wraps: a stamp of 0xFFFFFFF0 and a tick
  // of 0x10 give 32 ms.
  const std::uint32_t quiet = GetTickCount() - link_->ActivityStamp();
  if (quiet > static_cast<std::uint32_t>(resendTimer_->Interval())) link_->SendNext();
}

void TWriteEngine::Btn_PrerusitClick() {
  if (!link_ || !running_) return;
  StopWrite(TWriteEnd::Cancelled, "Zápis programu do regulátoru přerušen uživatelem", "");
}

void TWriteEngine::OnPortLost(const std::string& systemMessage) {
  // While idle the closed port is all there is to it.
  if (!link_ || !running_) return;
  // The write is stopped before the error is shown, so ticks and answers arriving while the box is
  // open find the engine idle.
  StopWrite(TWriteEnd::PortLost,
            "Zápis programu do regulátoru přerušen: sériový port není dostupný", systemMessage);
  view_.ShowError("Sériový port není dostupný: " + systemMessage);
}

void TWriteEngine::StopWrite(TWriteEnd end, const std::string& logMessage,
                             const std::string& reason) {
  link_->SetAddressWindow(0, 0);
  // Cleared before the queue is emptied, so that an answer or tick from here on is ignored instead
  // of queuing or sending more.
  SetRunning(false);
  link_->ClearQueue();
  resendTimer_->SetEnabled(false);
  view_.GaugeHidden();
  AppendLogLine(logMessage);
  view_.WriteEnded(end, reason);
}

void TWriteEngine::StopResendTimer() {
  resendTimer_->SetEnabled(false);
}

void TWriteEngine::ReleaseResources() {
  FreeBlocks(pages_);
  // From here on link_ is null, and clicks, ticks and received data return at their first check.
  DestroyLink();
  receiveBuffer_.clear();
}

void TWriteEngine::DestroyLink() {
  // Both ReleaseResources and the destructor come here, so a second call must do nothing.
  if (!link_) return;
  // The port may outlive the link under its Qt owner: it must not call back.
  link_->Port().OnReceiveData = nullptr;
  link_->Port().OnPortLost = nullptr;
  link_.reset();
}
