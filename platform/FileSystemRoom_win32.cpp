/*
 * Climbs from the file's absolute path to the nearest existing folder and compares the free bytes
 * there with those asked for; a failed query gives no problem.
 */
#include "platform/FileSystemRoom.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/LoopWindow_win32.h"

std::string FileSystemRoomProblem(const std::string& path, std::uint64_t bytes) {
  std::error_code error;
  std::filesystem::path at = std::filesystem::absolute(std::filesystem::u8path(path), error);
  if (error) return {};
  // A missing file (and its missing folders) go where the nearest existing folder is.
  while (!std::filesystem::is_directory(at, error)) {
    if (!at.has_relative_path()) return {};
    at = at.parent_path();
  }
  // The figure is what the calling user may still use, which a quota can make smaller than the
  // drive's free space.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(at.wstring().c_str(), &available, nullptr, nullptr)) return {};
  if (available.QuadPart < bytes) {
    return std::to_string(available.QuadPart) +
           " bytes free on its drive, the write's lines need " + std::to_string(bytes);
  }
  return {};
}
