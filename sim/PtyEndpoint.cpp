/*
 * Opens a pseudo-terminal pair, sets the slave to raw mode at 4800 baud and publishes its path
 * through a symlink. The constructor makes the link last, so a writer that finds it meets a
 * configured terminal. Both ends stay open until the destructor closes them.
 */
#include "sim/PtyEndpoint.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Reads errno, so it must run directly after the failing call, before another one can overwrite
// it.
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// readlink writes no terminating zero, so its returned length bounds the string; a failure gives
// an empty string.
std::string ReadLink(const std::string& path) {
  std::vector<char> target(4096);
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length < 0) return {};
  return std::string(target.data(), static_cast<std::size_t>(length));
}

}  // namespace

TPtyEndpoint::TPtyEndpoint(std::string linkPath) : linkPath_(std::move(linkPath)) {
  try {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) throw SystemError("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw SystemError("grantpt");
    const char* name = ::ptsname(master_);
    if (name == nullptr) throw SystemError("ptsname");
    slavePath_ = name;
    if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
      throw SystemError("fcntl");
    }

    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave_ < 0) throw SystemError("open " + slavePath_);
    // Raw mode passes bytes unchanged; default terminal settings would echo input and translate
    // line ends.
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) throw SystemError("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B4800);
    ::cfsetospeed(&tio, B4800);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) throw SystemError("tcsetattr");

    struct stat existing {};
    // lstat looks at the link itself, so one whose target is gone is still found and replaced.
    if (::lstat(linkPath_.c_str(), &existing) == 0) {
      if (!S_ISLNK(existing.st_mode)) {
        throw std::runtime_error(linkPath_ + " exists and is not a symlink; not replaced");
      }
      // Replace a stale link in one step: a new link beside it, renamed over it.
      const std::string temporary = linkPath_ + ".sim" + std::to_string(::getpid());
      ::unlink(temporary.c_str());
      if (::symlink(slavePath_.c_str(), temporary.c_str()) != 0) {
        throw SystemError("symlink " + temporary);
      }
      if (::rename(temporary.c_str(), linkPath_.c_str()) != 0) {
        // Built before the unlink, which may change errno.
        const std::runtime_error error = SystemError("rename to " + linkPath_);
        ::unlink(temporary.c_str());
        throw error;
      }
    } else if (errno != ENOENT) {
      throw SystemError("lstat " + linkPath_);
    } else if (::symlink(slavePath_.c_str(), linkPath_.c_str()) != 0) {
      throw SystemError("symlink " + linkPath_);
    }
    linked_ = true;
  } catch (...) {
    // A throwing constructor gets no destructor call, so the descriptors are closed here; -1 marks
    // one never opened.
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    throw;
  }
}

TPtyEndpoint::~TPtyEndpoint() {
  // Another simulator may have taken the path over since; leave its link be.
  if (linked_ && ReadLink(linkPath_) == slavePath_) ::unlink(linkPath_.c_str());
  ::close(slave_);
  ::close(master_);
}

// Asks the slave side for its unread input; a failed ioctl counts as 0.
std::size_t TPtyEndpoint::PendingForWriter() const {
  int pending = 0;
  if (::ioctl(slave_, FIONREAD, &pending) != 0 || pending < 0) return 0;
  return static_cast<std::size_t>(pending);
}
