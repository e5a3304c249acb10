#pragma once
// Windows: the POSIX calls of this folder's file routines, on the C runtime
// and Win32, so the routines stay one text for both systems. Included by
// PosixFile.h only. Paths are the C runtime's narrow ones, in UTF-8: the
// programs' manifests make UTF-8 the process's code page (Windows 10 1903 on).
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>

// Every open of these routines asks for O_CLOEXEC; on Windows the same flag
// asks for binary mode too, which POSIX has always (text mode would turn the
// log's CR LF into CR CR LF and end an image at its first 0x1A).
#undef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#define O_NONBLOCK 0
#define O_NOFOLLOW 0
using TIoCount = unsigned int;
#define LOCK_EX 2
#define LOCK_NB 4
#define S_ISSOCK(mode) 0
#define S_ISLNK(mode) 0
#define AT_FDCWD (-100)
#define AT_EACCESS 0x200

// Locks the whole file like flock(LOCK_EX), or fails at once with
// EWOULDBLOCK under LOCK_NB; the lock goes with the descriptor.
inline int flock(int fd, int operation) {
  OVERLAPPED from{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const DWORD flags =
      LOCKFILE_EXCLUSIVE_LOCK | ((operation & LOCK_NB) != 0 ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  if (LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &from)) return 0;
  errno = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : EACCES;
  return -1;
}

inline int lstat(const char* path, struct stat* info) {
  return stat(path, info);
}

inline char* realpath(const char* path, char*) {
  return _fullpath(nullptr, path, 0);
}

// Windows' attributes are no mode bits; the file keeps those it was made with.
inline int fchmod(int, int) {
  return 0;
}
inline int fchown(int, short, short) {
  return 0;
}
inline short geteuid() {
  return 0;
}
inline short getegid() {
  return 0;
}

inline int fsync(int fd) {
  return _commit(fd);
}

// Only writability can be asked: the C runtime refuses X_OK.
inline int faccessat(int, const char* path, int mode, int) {
  return _access(path, (mode & W_OK) != 0 ? W_OK : F_OK);
}

// The C runtime gives no file identity (fstat's st_dev is the descriptor,
// stat's the drive), and a file open here cannot be deleted under it: the
// file standing at a name is the one held open.
inline bool SameFile(const struct stat&, const struct stat&) {
  return true;
}

// The file's identity is its volume and file index, read from a handle that
// asks for no access and shares everything.
inline bool SameFileAt(const char* a, const char* b) {
  const auto identity = [](const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return identity(a, ia) && identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// Lets go of a held lock file and removes it. An open file cannot be removed
// here: closed first, then removed unless another taker holds it open by then,
// which keeps it for that taker.
inline void RemoveHeldLockFile(const char* name, int fd) {
  ::close(fd);
  ::unlink(name);
}

// The C runtime's rename() refuses an existing target.
inline int RenameOver(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = EACCES;
  return -1;
}

// The user's number format for this thread, as newlocale/uselocale give it.
#define LC_NUMERIC_MASK LC_NUMERIC
struct TThreadLocale {
  std::string Name;
};
using locale_t = TThreadLocale*;
inline locale_t newlocale(int, const char* name, locale_t) {
  return new TThreadLocale{name};
}
inline locale_t uselocale(locale_t locale) {
  static thread_local TThreadLocale previous;
  _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  const char* now = std::setlocale(LC_NUMERIC, nullptr);
  previous.Name = now != nullptr ? now : "C";
  std::setlocale(LC_NUMERIC, locale->Name.c_str());
  return &previous;
}
inline void freelocale(locale_t locale) {
  delete locale;
}
