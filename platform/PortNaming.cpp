// Port naming that is the same on every system.
#include "platform/PortNaming.h"

std::string PortKey(int portNumber) {
  return "Com" + std::to_string(portNumber);
}

TPortDevice PortDeviceOfPath(const std::string& path) {
  TPortDevice given;
  given.Device = path;
  given.Source = TDeviceSource::Path;
  return given;
}
