/*
 * Turns the counts of what the bus showed, together with how the write ended, into one verdict
 * with a text and something to check. Diagnose tests the cases in a fixed order and the first
 * match wins. Frames from the controller are told from those of other stations by their source
 * address, and bytes that are merely our own echo are not taken for noise. CountsText puts the
 * same counts into one line for the user.
 */
#include "cli/Diagnosis.h"

#include <string>

#include "link/BusAddresses.h"

namespace {

// The comparison is made on what NodeOf returns, not on the raw source, so more than one source
// value may count as the controller.
bool FromController(int source) {
  return bus::NodeOf(static_cast<std::uint8_t>(source)) == bus::kControllerAddress;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

const char* const kEchoNote =
    "our own telegrams came back: the converter's receiver is not switched off by DTR "
    "(harmless)";

std::uint64_t TBusCounts::ControllerFrames() const {
  std::uint64_t n = 0;
  for (const auto& [source, frames] : FramesBySource) n += FromController(source) ? frames : 0;
  return n;
}

std::uint64_t TBusCounts::OtherStationFrames() const {
  std::uint64_t n = 0;
  for (const auto& [source, frames] : FramesBySource) n += FromController(source) ? 0 : frames;
  return n;
}

// A port without line error counts adds nothing. The first operand is widened, so the whole sum is
// made in 64 bits.
std::uint64_t TBusCounts::LineErrorTotal() const {
  if (!LineErrors) return 0;
  return std::uint64_t{LineErrors->Framing} + LineErrors->Parity + LineErrors->Overrun +
         LineErrors->Break;
}

const char* VerdictCode(TVerdict verdict) {
  switch (verdict) {
    case TVerdict::Silent:
      return "silent";
    case TVerdict::Garbled:
      return "garbled";
    case TVerdict::OwnEcho:
      return "own_echo";
    case TVerdict::OtherStations:
      return "other_stations";
    case TVerdict::Stopped:
      return "stopped";
    case TVerdict::EchoDiffered:
      return "echo_differed";
    case TVerdict::PortLost:
      return "port_lost";
  }
  return "silent";
}

TDiagnosis Diagnose(const TBusCounts& counts, TEndCause cause) {
  TDiagnosis d;
  // Echoed bytes are taken out of the unframed ones: 20 unframed and 12 echoed leave 8 stray. The
  // comparison keeps the unsigned difference from wrapping when there is more echo than that.
  const std::uint64_t strayBytes =
      counts.UnframedBytes > counts.EchoBytes ? counts.UnframedBytes - counts.EchoBytes : 0;
  const bool noise = strayBytes > 0 || counts.BadHeaderSums > 0 || counts.BadDataSums > 0 ||
                     counts.LineErrorTotal() > 0;
  d.EchoNote = counts.OwnEchoes > 0;

  // The order decides. A lost port outranks the counts, a controller frame outranks other stations
  // and noise, and our own echo is the verdict only when none of these were seen. An unconfirmed
  // subpage without a controller frame falls through to the later cases.
  if (cause == TEndCause::PortLost) {
    d.Verdict = TVerdict::PortLost;
    d.Text = "the serial port went away during the write";
    d.Check = "the converter's cable and USB connection; then write again";
  } else if (counts.ControllerFrames() > 0 && cause == TEndCause::Unconfirmed) {
    d.Verdict = TVerdict::EchoDiffered;
    d.Text = "the controller answered to the end, but one subpage's echo kept differing";
    d.Check = "the image file, and interference on the line; then write again";
  } else if (counts.ControllerFrames() > 0) {
    d.Verdict = TVerdict::Stopped;
    // With no page on record for the last answer, the stop is put down to identification.
    d.Text = counts.LastAnswerPage
                 ? "the controller answered and then stopped at page " +
                       std::to_string(*counts.LastAnswerPage)
                 : std::string("the controller answered and then stopped during identification");
    d.Check = "the controller reset or lost power there: its supply; then write again";
  } else if (counts.OtherStationFrames() > 0) {
    d.Verdict = TVerdict::OtherStations;
    std::string sources;
    for (const auto& [source, frames] : counts.FramesBySource) {
      if (FromController(source)) continue;
      sources += (sources.empty() ? "" : ", ") + std::to_string(source);
    }
    const std::string controller = std::to_string(bus::kControllerAddress);
    d.Text = "telegrams came from other stations (address " + sources +
             "), none from the controller (address " + controller + ")";
    d.Check = "that the controller is the one at address " + controller + " and is in update mode";
  } else if (noise) {
    d.Verdict = TVerdict::Garbled;
    d.Text = counts.LineErrorTotal() > 0
                 ? "bytes came back, but no telegram, and the port counted line errors"
                 : "bytes came back, but no telegram";
    d.Check = "A and B swapped, the speed (4800 baud), the line's termination";
  } else if (counts.OwnEchoes > 0) {
    d.Verdict = TVerdict::OwnEcho;
    d.Text =
        "only our own telegrams came back, and no controller answered (the converter's receiver "
        "is not switched off by DTR, which is harmless)";
    d.Check = "the controller's power and update mode, the converter's supply, the port chosen";
    // The text above already tells of the echo, so the note is not given a second time.
    d.EchoNote = false;
  } else {
    d.Verdict = TVerdict::Silent;
    d.Text = "nothing came back at all";
    d.Check = "the controller's power and update mode, the converter's supply, the port chosen";
  }
  d.Code = VerdictCode(d.Verdict);
  return d;
}

std::string CountsText(const TBusCounts& c) {
  // Bad header and data sums are added up: 2 and 1 give "3 with a bad sum". The bytes in no frame
  // are given before the echo is taken off, unlike the stray bytes in Diagnose.
  std::string text = "sent " + Plural(c.TelegramsSent, "telegram", "telegrams") + ", received " +
                     Plural(c.BytesReceived, "byte", "bytes") + ": " +
                     Plural(c.ControllerFrames(), "frame", "frames") + " from the controller, " +
                     std::to_string(c.OtherStationFrames()) + " from others, " +
                     std::to_string(c.BadHeaderSums + c.BadDataSums) + " with a bad sum, " +
                     std::to_string(c.UnframedBytes) + " bytes in no frame";
  if (c.OwnEchoes > 0)
    text += ", " + Plural(c.OwnEchoes, "own telegram", "own telegrams") + " back";
  // Shown even when all four are zero, which tells the reader that the port does count them.
  if (c.LineErrors) {
    text += "; line errors: framing " + std::to_string(c.LineErrors->Framing) + ", parity " +
            std::to_string(c.LineErrors->Parity) + ", overrun " +
            std::to_string(c.LineErrors->Overrun) + ", break " +
            std::to_string(c.LineErrors->Break);
  }
  return text;
}
