#pragma once
// What the write core tells its caller: telegrams to put on the line and
// typed events, in the order they happen.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

enum class TWriteEnd {
  Completed,    // the parity page's last subpage was confirmed
  Cancelled,    // the operator's cancel (or a signal)
  PortLost,     // the serial device vanished during the write
  Unconfirmed,  // a subpage went unconfirmed too often: the controller holds an incomplete program
};

namespace write_event {

// The bytes to write to the line now: the lead byte and one telegram.
struct Telegram {
  std::vector<std::uint8_t> Bytes;
};
// A write began: the gauge runs from 0 to Maximum over PageCount pages
// (the image pages and the parity page).
struct Started {
  int Maximum;
  int PageCount;
};
// The gauge moved: an identification block read or a subpage confirmed.
struct Progress {
  int Value;
};
// An identification block for status panel 1 or 2, as the controller sent it
// (Windows-1250 bytes, untouched).
struct Identification {
  int Panel;
  std::string Bytes;
};
// The first subpage went out: from here on a stop leaves an incomplete program.
struct PageWriteStarted {};
// Page and subpage count from 0.
struct SubpageConfirmed {
  int Page;
  int Subpage;
  int PageCount;
};
// The subpage did not take and is written again.
struct EchoMismatch {
  int Page;
  int Subpage;
};
// The write no longer runs: buttons back to idle, gauge hidden, resend timer off.
struct Stopped {};
// A line for the operation log, without its stamp.
struct LogLine {
  std::string Text;
};
// The write is over; nothing more is sent for it. For Unconfirmed, Where is
// the subpage as the log shows it ("0003/7"); for PortLost, the system's reason.
struct Finished {
  TWriteEnd End;
  std::string Where;
};

}  // namespace write_event

using TWriteEvent = std::variant<write_event::Telegram, write_event::Started, write_event::Progress,
                                 write_event::Identification, write_event::PageWriteStarted,
                                 write_event::SubpageConfirmed, write_event::EchoMismatch,
                                 write_event::Stopped, write_event::LogLine, write_event::Finished>;
