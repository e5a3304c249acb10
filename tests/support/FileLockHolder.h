#pragma once
// Another process holding a file's exclusive flock, as a second program would:
// a forked child opens the file, locks it, says so, and keeps the lock until it
// is told to let go or its time runs out.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

class TFileLockHolder {
 public:
  // Locks the file (created when missing) in a child for at most holdMs.
  TFileLockHolder(const std::string& path, int holdMs) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here: the parent may have threads.
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
      const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      pollfd wait{release[0], POLLIN, 0};
      ::poll(&wait, 1, holdMs);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char held = 'n';
    ssize_t got;
    do {
      got = ::read(ready[0], &held, 1);
    } while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    held_ = got == 1 && held == 'y';
  }
  ~TFileLockHolder() { Release(); }
  TFileLockHolder(const TFileLockHolder&) = delete;
  TFileLockHolder& operator=(const TFileLockHolder&) = delete;

  // Whether the child took the lock.
  [[nodiscard]] bool Held() const { return held_; }

  // Tells the child to let go and waits until it has.
  void Release() {
    if (release_ >= 0) {
      ::close(release_);
      release_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};
