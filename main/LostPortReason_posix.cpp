// Why a port went away on Linux, by the errno of the read that found it gone,
// and why one did not open.
#include <cerrno>

#include "main/WindowBoxes.h"

namespace {

struct TReasonRow {
  int Errno;
  const char* Text;
};
// What a read from a vanished tty returns: USB adapters pulled out give EIO or
// ENODEV, a hang-up gives no error at all.
constexpr TReasonRow kLostReasons[] = {
    {0, kPortHungUpText},
    {EIO, kPortReadErrorText},
    {ENODEV, kPortGoneText},
    {ENXIO, kPortGoneText},
    {EBADF, kPortClosedText},
    // Why a port does not open.
    {ENOENT, kPortMissingText},
    {ENOTDIR, kPortMissingText},
    {EACCES, kPortDeniedText},
    {EPERM, kPortDeniedText},
    {EBUSY, kPortBusyText},
    {EWOULDBLOCK, kPortBusyText},
};

}  // namespace

std::string LostPortReason(int err) {
  for (const TReasonRow& row : kLostReasons) {
    if (row.Errno == err) return row.Text;
  }
  return kSystemErrorText + std::to_string(err);
}
