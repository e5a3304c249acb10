#pragma once
// What the write driver reports to whoever shows it: the window or the
// command line. Every call says what kind of thing happened; each view puts
// it in its own words (the window's Czech boxes, the command line's texts and
// exit codes). All calls come on the event-loop thread; a view may run a
// nested event loop (a modal box) inside any of them.
#include <cstdint>
#include <string>

#include "engine/WriteEvents.h"
#include "platform/PortError.h"

// Why a write did not start.
enum class TRefusalKind {
  NoPort,        // no port chosen, or a number outside 1..25
  ImageMissing,  // no file of that name (a folder does not count)
  // Its path cannot be looked up (a folder without search permission): the
  // command line gives the system's reason, the window its missing box.
  ImageInaccessible,
  ImageWrongSize,   // not whole pages, more than 159, or changed while it was read
  ImageEmpty,       // no page at all
  ImageUnreadable,  // exists, but cannot be opened or read
  PortUnavailable,  // missing, busy, or no permission: see PortError
};

struct TWriteRefusal {
  TRefusalKind Kind;
  std::string Reason;  // the system's words, where there are any
  TPortError PortError = TPortError::None;
  std::string Device;  // the device path tried, for PortUnavailable
  // Where that device came from ("key Com3 in /x/DazeDuzaro.ini"); empty for a
  // path given as it is.
  std::string Origin = {};
  // The size found, for ImageWrongSize and ImageEmpty; -1 otherwise.
  std::int64_t Size = -1;
};

class IWriteView {
 public:
  virtual ~IWriteView() = default;

  // Btn_ZapsatProgram enabled exactly when !running, Btn_Prerusit when running.
  virtual void RunStateChanged(bool running) = 0;
  // Gauge: maximum set, progress 0, shown; pageCount counts the parity page.
  virtual void GaugeStarted(int maximum, int pageCount) = 0;
  virtual void GaugeProgress(int progress) = 0;
  virtual void GaugeHidden() = 0;
  // Status bar panel 1 or 2: a controller identification text, decoded to UTF-8.
  virtual void StatusText(int panel, const std::string& text) = 0;
  // The first subpage went out: a stop from here on leaves an incomplete program.
  virtual void PageWriteStarted() = 0;
  // A subpage's echo matched (the LED flashes); page and subpage count from 0.
  virtual void SubpageConfirmed(int page, int subpage, int pageCount) = 0;
  // A subpage did not take; it is written again.
  virtual void EchoMismatch(int page, int subpage) = 0;
  // Reached after the run state went back to idle. `reason`: the system's
  // words for PortLost, the subpage ("0003/7") for Unconfirmed. systemError:
  // for PortLost the system's error number behind the loss (errno on Linux,
  // GetLastError on Windows; 0 for a hang-up), else 0.
  virtual void WriteEnded(TWriteEnd end, const std::string& reason, int systemError) = 0;
  // The start click refused the write; nothing was sent.
  virtual void WriteRefused(const TWriteRefusal& refusal) = 0;
  // A line could not be added to the log; the write goes on.
  virtual void LogWriteFailed(const std::string& reason) = 0;
};
