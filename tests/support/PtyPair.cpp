#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ::close(master_);
    Fail("grantpt/unlockpt");
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    ::close(master_);
    Fail("ptsname_r");
  }
  slavePath_ = name;
  slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slaveKeeper_ < 0) {
    ::close(master_);
    Fail("open slave");
  }
  // Raw from the start: no echo or line editing of what the master writes.
  termios settings{};
  if (::tcgetattr(slaveKeeper_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(slaveKeeper_, TCSANOW, &settings);
  }
}

PtyPair::~PtyPair() {
  CloseMaster();
  if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}
