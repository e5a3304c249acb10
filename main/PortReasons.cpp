#include "main/PortReasons.h"

#include <cerrno>

namespace {

struct TReasonRow {
  int Errno;
  const char* Text;
};
// What a read from a vanished tty returns: USB adapters pulled out give EIO or
// ENODEV, a hang-up gives no error at all.
constexpr TReasonRow kLostReasons[] = {
    {0, "zařízení se odpojilo"},
    {EIO, "chyba čtení, zařízení se nejspíš odpojilo"},
    {ENODEV, "zařízení už není připojeno"},
    {ENXIO, "zařízení už není připojeno"},
    {EBADF, "port byl uzavřen"},
};

}  // namespace

std::string LostPortReason(int err) {
  for (const TReasonRow& row : kLostReasons) {
    if (row.Errno == err) return row.Text;
  }
  return "systémová chyba č. " + std::to_string(err);
}
