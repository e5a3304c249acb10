#pragma once
// The write core: the whole firmware write (wake-up, identification, page
// writing with echo compare, resend decision, cancel) as a machine with no
// I/O. It is fed received bytes, commands and the time, and answers with
// telegrams to send and typed events, which the caller takes one at a time
// (TakeEvent) and acts on in order. It reads no clock, opens no file and
// includes no Qt: `now` is a millisecond tick count passed with every input,
// compared only as a wrapping 32-bit difference.
//
// A stop (cancel, lost port, abandon) withdraws the telegrams not yet taken,
// so a caller whose event handling ran a nested event loop (a modal box)
// never sends for a write that ended meanwhile.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/PageWriter.h"
#include "engine/WriteEvents.h"
#include "link/Komunikace.h"
#include "link/WriteGeometry.h"

// The image size rule: whole pages, at least one, at most the page area holds.
enum class TImageSizeFault { None, Empty, WrongSize };
TImageSizeFault CheckImageSize(std::int64_t bytes);

// Appends the parity page to at least one image page: byte i is the
// exclusive or of byte i of every image page.
void AppendParityPage(std::vector<TPage>& pages);

// The controller's registers that answers are dispatched on, looked up once.
struct TControllerRegisters {
  std::uint16_t WakeUpRead;
  std::uint16_t PageAreaFirst;
  std::array<std::uint16_t, geometry::kIdentificationSteps> Identification;
};

class TWriteCore {
 public:
  static constexpr std::uint32_t kResendIntervalMs = 1000;

  // Closes the address window, turns on the strict reply check and secures
  // destination 8, as at start-up.
  TWriteCore();

  // --- commands ---------------------------------------------------------
  // Starts a write of the image pages (they must pass CheckImageSize); the
  // parity page is appended. Ignored while a write runs.
  void Start(std::vector<TPage> imagePages, std::uint32_t now);
  // Bytes from the line, in any cuts. Frames outside a write are dropped.
  void ReceiveData(std::span<const std::uint8_t> bytes, std::uint32_t now);
  // The resend timer's tick: the head goes out again after more than a
  // second without a received frame.
  void ResendTick(std::uint32_t now);
  // The operator's cancel; nothing while idle.
  void Cancel();
  // The port vanished; `reason` is the system's. Nothing while idle.
  void PortLost(const std::string& reason);
  // The program ends during a write (window closed, or given up on): logged,
  // stopped, no Finished event.
  void Abandon();
  // How often a subpage may be written again after differing echoes before
  // the write ends as Unconfirmed: N rewrites, N + 1 rounds in all. 0, the
  // default, rewrites without limit until the operator cancels.
  void SetRewriteLimit(int rewrites) { rewriteLimit_ = rewrites; }

  // Lets go of the pages and the received bytes (the program is closing).
  void FreePages();

  // --- outputs -----------------------------------------------------------
  std::optional<TWriteEvent> TakeEvent();

  // --- state --------------------------------------------------------------
  bool Running() const { return running_; }
  // Tick of the start or of the last confirmation: an identification block
  // read or a subpage confirmed, after a restart too.
  std::uint32_t LastProgressTick() const { return lastProgressTick_; }
  // Of this write: how often the controller answered as after its start
  // (the wake-up read) once more after something had been confirmed.
  int Restarts() const { return restarts_; }
  // The identification blocks A to D as this write last read them
  // (Windows-1250 bytes); empty before they are read.
  const std::array<std::string, geometry::kIdentificationSteps>& IdentificationBlocks() const {
    return identification_;
  }
  // Of this write: subpages written again after a differing echo, and
  // telegrams sent again by the resend timer.
  int Rewrites() const { return rewrites_; }
  int Resends() const { return resends_; }
  const std::vector<TPage>& Pages() const { return pages_.Pages(); }
  int PageIndex() const { return pages_.PageIndex(); }
  int SubpageIndex() const { return pages_.SubpageIndex(); }
  std::size_t ReceiveBufferSize() const { return link_.ReceiveBuffered(); }
  const TKomunikace& Link() const { return link_; }

 private:
  void DispatchReply(const TFrame& reply, std::uint32_t now);
  // The handlers return whether the answer moved the write (a telegram
  // retired or queued); an ignored answer sends nothing at once.
  bool HandleMode0Reply(std::uint16_t registerAddress);
  bool HandleMode3Reply(const TFrame& reply, std::uint32_t now);
  bool HandlePageAreaReply(const TFrame& reply, std::uint32_t now);
  void StartPageWrite();
  // Puts the subpage in hand into the link's payload and queues its write.
  void SendSubpage();
  // The subpage did not take: logged and written again, until the rewrite
  // limit (if any) is spent.
  void RetrySubpage();
  void CompleteWrite();
  // False when nothing went out (an empty queue, or the window closed).
  bool SendNext();
  void AdvanceGauge(std::uint32_t now);
  void StopWrite(TWriteEnd end, const std::string& logText, const std::string& where);
  void WithdrawTelegrams();
  void Emit(TWriteEvent event) { events_.push_back(std::move(event)); }

  const TControllerRegisters registers_;
  TKomunikace link_;
  std::deque<TWriteEvent> events_;
  TPageWriter pages_;
  bool running_ = false;
  std::uint32_t lastProgressTick_ = 0;
  int gaugeProgress_ = 0;
  int unconfirmedRounds_ = 0;
  int rewriteLimit_ = 0;
  int rewrites_ = 0;
  int resends_ = 0;
  int restarts_ = 0;
  bool confirmedSinceWakeUp_ = false;
  std::array<std::string, geometry::kIdentificationSteps> identification_;
};
