#pragma once
// What the write engine reports to whoever shows it: the window or the
// command line. All calls come on the event-loop thread. The three message
// calls are modal in the window: they may run the event loop before they
// return, so the engine must be ready for nested events during them.
#include <string>

enum class TWriteEnd {
  Completed,    // the parity page's last subpage was confirmed
  Cancelled,    // Btn_PrerusitClick
  PortLost,     // the serial device vanished during the write
  Unconfirmed,  // a subpage went unconfirmed too often: the controller holds an incomplete program
};

// Why a write did not start. Each view says it in its own words; the reason,
// where there is one, is the system's.
enum class TWriteRefusal {
  NoPort,           // no port chosen, or a number outside 1..25
  ImageMissing,     // no file of that name (a folder does not count)
  ImageWrongSize,   // not whole pages, more than 159, or changed while it was read
  ImageEmpty,       // no page at all
  ImageUnreadable,  // exists, but cannot be opened or read
  PortUnavailable,  // missing, busy, or no permission
};

class IWriteView {
 public:
  virtual ~IWriteView() = default;

  // Btn_ZapsatProgram enabled exactly when !running, Btn_Prerusit when running.
  virtual void RunStateChanged(bool running) = 0;
  // Gauge: maximum set, progress 0, shown.
  virtual void GaugeStarted(int maximum) = 0;
  virtual void GaugeProgress(int progress) = 0;
  virtual void GaugeHidden() = 0;
  // Status bar panel 1 or 2: a controller identification text, decoded to UTF-8.
  virtual void StatusText(int panel, const std::string& text) = 0;
  // A subpage's echo matched (the LED flashes); page and subpage count from 0.
  virtual void SubpageConfirmed(int page, int subpage, int pageCount) = 0;
  // An echo differed; the same subpage is written again.
  virtual void EchoMismatch(int page, int subpage) = 0;
  // Reached after the run state went back to idle, before any message box.
  virtual void WriteEnded(TWriteEnd end, const std::string& reason) = 0;
  // The start click refused the write; comes before the message box that says so.
  virtual void WriteRefused(TWriteRefusal refusal, const std::string& reason) = 0;

  // Modal boxes, one "OK": error ("Chyba"), warning ("Varování") and plain
  // (application title "DAZEduzaro"). Texts are UTF-8.
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowWarning(const std::string& text) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
};
