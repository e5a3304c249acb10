#include "platform/FileSystemRoom.h"

#include "funkce/funkce.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

std::string FileSystemRoomProblem(const std::string& path, std::uint64_t bytes) {
  std::error_code error;
  // Through links, a dangling one too: a log linked onto another disk is
  // written there.
  const std::string target = FollowLinks(path);
  std::filesystem::path at = std::filesystem::weakly_canonical(target, error);
  if (error) at = target;
  struct statvfs fs {};
  // A missing file (and its missing folders) go where the nearest existing folder is.
  bool exists = true;
  while (statvfs(at.c_str(), &fs) != 0) {
    if (errno != ENOENT || !at.has_relative_path()) return {};
    exists = false;
    at = at.parent_path();
  }
  // Root may use the blocks kept back for it.
  const std::uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  const std::uint64_t room = blocks * fs.f_frsize;
  if (room < bytes) {
    return std::to_string(room) + " bytes free on its file system, the write's lines need " +
           std::to_string(bytes);
  }
  // File systems that count no inodes report none at all.
  if (!exists && fs.f_files > 0 && fs.f_favail == 0)
    return "no file can be created on its file system";
  return {};
}
