// Why a port went away on Windows, by the error (GetLastError) of the read or
// the status query that found it gone.
#include <windows.h>

#include "main/WindowBoxes.h"

namespace {

struct TReasonRow {
  DWORD Error;
  const char* Text;
};
// USB serial drivers whose adapter was pulled out fail the pending read with
// one of the "gone" errors (which one depends on the driver); a pipe or a
// device that ended its stream is a hang-up.
constexpr TReasonRow kLostReasons[] = {
    {ERROR_SUCCESS, kPortHungUpText},
    {ERROR_BROKEN_PIPE, kPortHungUpText},
    {ERROR_HANDLE_EOF, kPortHungUpText},
    {ERROR_IO_DEVICE, kPortReadErrorText},
    {ERROR_READ_FAULT, kPortReadErrorText},
    {ERROR_GEN_FAILURE, kPortReadErrorText},
    {ERROR_DEVICE_NOT_CONNECTED, kPortGoneText},
    {ERROR_DEV_NOT_EXIST, kPortGoneText},
    {ERROR_FILE_NOT_FOUND, kPortGoneText},
    {ERROR_BAD_COMMAND, kPortGoneText},
    {ERROR_ACCESS_DENIED, kPortGoneText},
    {ERROR_INVALID_HANDLE, kPortClosedText},
};

}  // namespace

std::string LostPortReason(int err) {
  for (const TReasonRow& row : kLostReasons) {
    if (row.Error == static_cast<DWORD>(err)) return row.Text;
  }
  return kSystemErrorText + std::to_string(err);
}
