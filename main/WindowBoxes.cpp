#include "main/WindowBoxes.h"

TBox RefusalBox(const TWriteRefusal& refusal, int portErrno) {
  switch (refusal.Kind) {
    case TRefusalKind::NoPort:
      return {TBoxKind::Warning, kPortWarningText};
    case TRefusalKind::PortUnavailable:
      // The device tried and the system's reason go below the warning.
      return {TBoxKind::Warning, std::string(kPortWarningText) + "\n" +
                                     (refusal.Device.empty() ? "" : refusal.Device + ": ") +
                                     (portErrno != 0 ? LostPortReason(portErrno) : refusal.Reason)};
    case TRefusalKind::ImageMissing:
    // A file whose path cannot be looked up cannot be found either.
    case TRefusalKind::ImageInaccessible:
      return {TBoxKind::Error, kImageMissingText};
    case TRefusalKind::ImageWrongSize:
    case TRefusalKind::ImageEmpty:
    // A file that cannot be sized fails the size check.
    case TRefusalKind::ImageUnreadable:
      break;
  }
  return {TBoxKind::Error, kWrongSizeText};
}

std::optional<TBox> EndBox(TWriteEnd end, const std::string& reason, int systemError) {
  switch (end) {
    case TWriteEnd::Completed:
      return TBox{TBoxKind::Message, kCompletedText};
    case TWriteEnd::PortLost:
      return TBox{TBoxKind::Error, kPortLostText + LostPortReason(systemError)};
    case TWriteEnd::Unconfirmed:
      return TBox{TBoxKind::Error, kUnconfirmedText + reason + kUnconfirmedAdvice};
    case TWriteEnd::Cancelled:
      break;
  }
  return std::nullopt;
}

TBox LogWriteFailedBox() {
  return {TBoxKind::Message, kLogWriteFailedText};
}

TBox SettingsErrorBox(const std::string& reason) {
  return {TBoxKind::Error, reason};
}
