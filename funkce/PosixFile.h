#pragma once
// POSIX descriptor helpers shared by the file routines of this folder; on
// Windows the POSIX calls they use come from PosixFile_win32.h.
#include <cerrno>
#include <cstddef>
#include <cstdint>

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
using TIoCount = std::size_t;
#endif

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
