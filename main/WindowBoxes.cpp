#include "main/WindowBoxes.h"

#include <cerrno>

TBox RefusalBox(const TWriteRefusal& refusal) {
  switch (refusal.Kind) {
    case TRefusalKind::NoPort:
      return {TBoxKind::Warning, kPortWarningText};
    case TRefusalKind::PortUnavailable:
      // The device tried and the system's reason go below the warning.
      return {TBoxKind::Warning, std::string(kPortWarningText) + "\n" +
                                     (refusal.Device.empty() ? "" : refusal.Device + ": ") +
                                     refusal.Reason};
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

namespace {

struct TReasonRow {
  int Errno;
  const char* Text;
};
// What a read from a vanished tty returns: USB adapters pulled out give EIO or
// ENODEV, a hang-up gives no error at all.
constexpr TReasonRow kLostReasons[] = {
    {0, kPortHungUpText},   {EIO, kPortReadErrorText}, {ENODEV, kPortGoneText},
    {ENXIO, kPortGoneText}, {EBADF, kPortClosedText},
};

}  // namespace

std::string LostPortReason(int err) {
  for (const TReasonRow& row : kLostReasons) {
    if (row.Errno == err) return row.Text;
  }
  return kSystemErrorText + std::to_string(err);
}

std::optional<TBox> EndBox(TWriteEnd end, const std::string& reason, int portErrno) {
  switch (end) {
    case TWriteEnd::Completed:
      return TBox{TBoxKind::Message, kCompletedText};
    case TWriteEnd::PortLost:
      return TBox{TBoxKind::Error, kPortLostText + LostPortReason(portErrno)};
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
