#pragma once
// POSIX descriptor helpers shared by the file routines of this folder; on
// Windows the POSIX calls they use come from PosixFile_win32.h.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include "funkce/PosixFile_win32.h"
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

inline int RenameOver(const char* from, const char* to) {
  return ::rename(from, to);
}

inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
inline bool SameFileAt(const char* a, const char* b) {
  struct stat sa {
  }, sb{};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && SameFile(sa, sb);
}

// Lets go of a held lock file and removes it: removed while still held, so a
// taker that opens the name afterwards makes a new one.
inline void RemoveHeldLockFile(const char* name, int fd) {
  ::unlink(name);
  ::close(fd);
}
using TIoCount = std::size_t;
#endif

// A path for std::filesystem from the UTF-8 text the program keeps paths in.
// On Windows the library would read a narrow string in another code page.
inline std::filesystem::path Utf8Path(const std::string& text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

// One read or write at most; Windows' C runtime counts in unsigned int.
inline TIoCount IoCount(std::size_t size) {
  return static_cast<TIoCount>(size < (std::size_t{1} << 30) ? size : std::size_t{1} << 30);
}

// Owns one file descriptor, so every way out of a routine closes it.
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : fd_(fd) {}
  ~TFileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }

  // Hands the descriptor over; this handle no longer closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes now; a network file system may report a failed write only here.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Writes all size bytes, going on after short writes and interrupted calls.
inline bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, IoCount(size));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads until size bytes or the end of the file; the count read, -1 on an error.
inline ssize_t ReadFull(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, IoCount(size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Takes the descriptor's exclusive flock, trying again in short steps while
// another holds it, for at most `patience`. A lock never waits for ever: a
// program that keeps a file locked must not stall ours. False with errno set
// (EWOULDBLOCK when the holder kept it).
inline bool LockWithin(int fd, std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point giveUp = Clock::now() + patience;
  auto step = std::chrono::microseconds(200);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    const Clock::time_point now = Clock::now();
    if (now >= giveUp) {
      errno = EWOULDBLOCK;
      return false;
    }
    // Our own holders keep a lock for microseconds: start with short steps.
    std::this_thread::sleep_for(std::min<Clock::duration>(step, giveUp - now));
    step = std::min(step * 2, std::chrono::microseconds(10000));
  }
}
