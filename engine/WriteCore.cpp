// Start, dispatch, page writing, resend and the ways a write stops.
#include "engine/WriteCore.h"

#include <algorithm>
#include <bitset>

#include "engine/LogTexts.h"
#include "link/BusAddresses.h"
#include "link/RegisterTables.h"

namespace {

using bus::kOwnAddress;
constexpr std::uint8_t kRead = 0;
constexpr std::uint8_t kWrite = 1;
// The page area answers for registers 256..1856.
constexpr int kPageAreaSpan = 1600;

// The identification blocks in the order they are read; Panel is the status
// panel that shows the block, 0 for blocks read but not shown.
struct TIdentificationStep {
  std::uint8_t Entry;
  int Panel;
};
constexpr std::array<TIdentificationStep, geometry::kIdentificationSteps> kIdentificationSteps{
    {{controller::kEntryIdentificationA, 1},
     {controller::kEntryIdentificationB, 2},
     {controller::kEntryIdentificationC, 0},
     {controller::kEntryIdentificationD, 0}}};

struct TWakeUpWrite {
  std::uint8_t Entry;
  std::uint8_t Value;
};
constexpr std::array<TWakeUpWrite, 2> kWakeUpWrites{
    {{controller::kEntryWakeUpWrite1, 64}, {controller::kEntryWakeUpWrite2, 1}}};

const TRegisterEntry& ControllerEntry(std::uint8_t entry) {
  return RegisterTableFor(controller::kAddress)[entry];
}

TControllerRegisters LookUpRegisters() {
  TControllerRegisters registers{};
  registers.WakeUpRead = ControllerEntry(controller::kEntryWakeUpRead).Register;
  registers.PageAreaFirst = ControllerEntry(controller::kEntryPageArea).Register;
  for (std::size_t step = 0; step < kIdentificationSteps.size(); ++step) {
    registers.Identification[step] = ControllerEntry(kIdentificationSteps[step].Entry).Register;
  }
  return registers;
}

}  // namespace

TWriteCore::TWriteCore() : registers_(LookUpRegisters()) {
  link_.SetAddressWindow(0, 0);
  link_.SetStrictReplyCheck(true);
  std::bitset<256> secured;
  secured.set(controller::kAddress);
  link_.SetSecuredDestinations(secured);
}

std::optional<TWriteEvent> TWriteCore::TakeEvent() {
  if (events_.empty()) return std::nullopt;
  TWriteEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void TWriteCore::FreePages() {
  pages_.FreePages();
  link_.ClearReceived();
}

bool TWriteCore::SendNext() {
  const std::span<const std::uint8_t> bytes = link_.SendNext();
  if (bytes.empty()) return false;
  Emit(write_event::Telegram{{bytes.begin(), bytes.end()}});
  return true;
}

void TWriteCore::Start(std::vector<TPage> imagePages, std::uint32_t now) {
  if (running_ || imagePages.empty()) return;
  AppendParityPage(imagePages);
  pages_.Load(std::move(imagePages));

  gaugeProgress_ = 0;
  restarts_ = 0;
  confirmedSinceWakeUp_ = false;
  identification_ = {};
  rewrites_ = 0;
  resends_ = 0;
  unconfirmedRounds_ = 0;
  const int pageCount = pages_.PageCount();
  Emit(write_event::Started{geometry::GaugeSteps(pageCount - 1), pageCount});
  running_ = true;
  Emit(write_event::LogLine{kLogStarted});
  lastProgressTick_ = now;
  link_.SetActivityStamp(now);
  link_.SetAddressWindow(0, 65535);

  // The two wake-up writes go out once each and are never answered; the
  // value is both the payload and the trailer value.
  for (const auto& [entry, value] : kWakeUpWrites) {
    const TRegisterEntry& wake = ControllerEntry(entry);
    link_.SetPayloadByte(1, value);
    link_.QueueTelegram(kOwnAddress, controller::kAddress, kWrite, 1, wake.Register, wake.Length,
                        value);
    SendNext();
    link_.DropHead();
  }

  const TRegisterEntry& wakeRead = ControllerEntry(controller::kEntryWakeUpRead);
  link_.QueueTelegram(kOwnAddress, controller::kAddress, kRead, 0, wakeRead.Register,
                      wakeRead.Length, 0);
  SendNext();
}

void TWriteCore::ReceiveData(std::span<const std::uint8_t> bytes, std::uint32_t now) {
  link_.ReceiveData(bytes, now, [this, now](const TFrame& frame) {
    if (bus::NodeOf(frame.Header.Source) == bus::kControllerAddress) DispatchReply(frame, now);
  });
}

void TWriteCore::AdvanceGauge(std::uint32_t now) {
  lastProgressTick_ = now;
  confirmedSinceWakeUp_ = true;
  Emit(write_event::Progress{++gaugeProgress_});
}

void TWriteCore::DispatchReply(const TFrame& reply, std::uint32_t now) {
  // Answers outside a write would otherwise restart identification or page
  // writing while the operator sees the tool idle.
  if (!running_) return;
  bool moved = false;
  switch (reply.Header.Mode) {
    case 0:
      moved = HandleMode0Reply(reply.Header.Register);
      break;
    case 3:
      moved = HandleMode3Reply(reply, now);
      break;
    default:  // modes 1 and 2 carry nothing for a write
      break;
  }
  // The next request goes out at once. An answer that moved nothing leaves
  // the head to the resend timer: sending it again per stray answer would
  // let any chatter on the bus flood it.
  if (running_ && moved) SendNext();
}

bool TWriteCore::HandleMode0Reply(std::uint16_t registerAddress) {
  if (registerAddress != registers_.WakeUpRead) return false;
  // A second answer to the wake-up read alone is no restart.
  if (confirmedSinceWakeUp_) ++restarts_;
  confirmedSinceWakeUp_ = false;
  link_.DropHead();
  link_.QueueTableTelegram(kOwnAddress, controller::kAddress, kRead, 3,
                           controller::kEntryIdentificationA);
  return true;
}

bool TWriteCore::HandleMode3Reply(const TFrame& reply, std::uint32_t now) {
  // Each identification answer retires its request and asks for the next
  // block; the last one starts the page write.
  for (std::size_t step = 0; step < kIdentificationSteps.size(); ++step) {
    const TIdentificationStep& read = kIdentificationSteps[step];
    if (reply.Header.Register != registers_.Identification[step]) continue;
    link_.DropIfLastSent(kOwnAddress, controller::kAddress, kRead, 3, read.Entry);
    // The text is all the length field carries, a trailer included.
    identification_[step].assign(reply.Data.begin(), reply.Data.end());
    if (read.Panel != 0) Emit(write_event::Identification{read.Panel, identification_[step]});
    AdvanceGauge(now);
    if (step + 1 < kIdentificationSteps.size()) {
      link_.QueueTableTelegram(kOwnAddress, controller::kAddress, kRead, 3,
                               kIdentificationSteps[step + 1].Entry);
    } else {
      StartPageWrite();
    }
    return true;
  }
  const std::uint16_t pageAreaFirst = registers_.PageAreaFirst;
  if (reply.Header.Register >= pageAreaFirst &&
      reply.Header.Register <= pageAreaFirst + kPageAreaSpan) {
    return HandlePageAreaReply(reply, now);
  }
  return false;
}

void TWriteCore::StartPageWrite() {
  pages_.Rewind();
  unconfirmedRounds_ = 0;
  Emit(write_event::PageWriteStarted{});
  SendSubpage();
}

void TWriteCore::SendSubpage() {
  if (!pages_.Stage()) return;
  const TStagedSubpage& subpage = pages_.Staged();
  for (std::size_t i = 0; i < subpage.Bytes.size(); ++i) {
    link_.SetPayloadByte(static_cast<std::uint8_t>(i + 1), subpage.Bytes[i]);
  }
  link_.QueueTelegram(kOwnAddress, controller::kAddress, kWrite, 3, subpage.Register,
                      geometry::kSubpageSize, 0);
}

bool TWriteCore::HandlePageAreaReply(const TFrame& reply, std::uint32_t now) {
  const TSubpageVerdict verdict = pages_.Judge(reply);
  switch (verdict) {
    case TSubpageVerdict::NotAboutIt:
      return false;
    case TSubpageVerdict::WantsEcho:
      link_.DropHead();
      // The payload still holds the subpage, so the request carries it.
      link_.QueueTelegram(kOwnAddress, controller::kAddress, kRead, 3, pages_.Staged().Register,
                          geometry::kSubpageSize, 0);
      return true;
    case TSubpageVerdict::Differs:
      link_.DropHead();
      ++unconfirmedRounds_;
      RetrySubpage();
      return true;
    case TSubpageVerdict::Confirmed:
      break;
  }
  unconfirmedRounds_ = 0;
  AdvanceGauge(now);
  Emit(
      write_event::SubpageConfirmed{pages_.PageIndex(), pages_.SubpageIndex(), pages_.PageCount()});
  link_.DropHead();
  if (pages_.Advance()) {
    SendSubpage();
  } else {
    CompleteWrite();
  }
  return true;
}

void TWriteCore::RetrySubpage() {
  const int page = pages_.PageIndex();
  const int subpage = pages_.SubpageIndex();
  Emit(write_event::EchoMismatch{page, subpage});
  Emit(write_event::LogLine{EchoMismatchText(page, subpage)});
  if (rewriteLimit_ > 0 && unconfirmedRounds_ > rewriteLimit_) {
    // The caller's bound: what the controller holds now is an incomplete program.
    StopWrite(TWriteEnd::Unconfirmed, UnconfirmedText(page, subpage),
              SubpageNumberText(page, subpage));
    return;
  }
  ++rewrites_;
  SendSubpage();
}

void TWriteCore::CompleteWrite() {
  Emit(write_event::LogLine{kLogCompleted});
  running_ = false;
  Emit(write_event::Stopped{});
  Emit(write_event::Finished{TWriteEnd::Completed, ""});
}

void TWriteCore::ResendTick(std::uint32_t now) {
  if (!running_) return;
  if (now - link_.ActivityStamp() > kResendIntervalMs && SendNext()) ++resends_;
}

void TWriteCore::Cancel() {
  if (!running_) return;
  StopWrite(TWriteEnd::Cancelled, kLogCancelled, "");
}

void TWriteCore::PortLost(const std::string& reason) {
  // While idle the closed port is all there is to it.
  if (!running_) return;
  StopWrite(TWriteEnd::PortLost, kLogPortLost, reason);
}

void TWriteCore::Abandon() {
  if (!running_) return;
  running_ = false;
  link_.SetAddressWindow(0, 0);
  link_.ClearQueue();
  WithdrawTelegrams();
  Emit(write_event::LogLine{kLogEndedDuringWrite});
}

void TWriteCore::WithdrawTelegrams() {
  std::erase_if(events_, [](const TWriteEvent& e) {
    return std::holds_alternative<write_event::Telegram>(e);
  });
}

void TWriteCore::StopWrite(TWriteEnd end, const std::string& logText, const std::string& where) {
  link_.SetAddressWindow(0, 0);
  running_ = false;
  link_.ClearQueue();
  // Telegrams not yet taken belong to the write that just ended.
  WithdrawTelegrams();
  Emit(write_event::Stopped{});
  Emit(write_event::LogLine{logText});
  Emit(write_event::Finished{end, where});
}
