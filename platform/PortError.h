#pragma once
// Why a port's open failed or the port was lost, in a header of its own: the
// views tell it without the system headers the port itself needs. The
// system's own message is kept alongside in TCommPortDriver::LastErrorMessage().

enum class TPortError {
  None,
  NotFound,    // no such device (ENOENT, ENODEV, ENXIO on open)
  Busy,        // held by another program (EBUSY, advisory lock, TIOCEXCL)
  Permission,  // EACCES/EPERM: the user may need to be in the dialout group
  Settings,    // the line settings were refused or did not read back
  Lost,        // the device vanished while open (hang-up, EIO, ENODEV, ENXIO)
  Other,
};
