// The image file: checked, then loaded once the port is open; the size rule
// must hold for the very bytes loaded.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "driver/WriteDriver.h"
#include "funkce/PosixFile.h"
#include "funkce/funkce.h"

namespace {

// Why an existing image cannot be sized, in the system's words.
std::string UnreadableReason(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular ? "the file cannot be read" : "not a regular file";
}

}  // namespace

bool TWriteDriver::CheckImageFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    Refuse({TRefusalKind::ImageMissing, "", TPortError::None, ""});
    return false;
  }
  const std::int32_t size = FileSizeOf(path);
  if (size < 0) {
    Refuse({TRefusalKind::ImageUnreadable, UnreadableReason(path), TPortError::None, ""});
    return false;
  }
  switch (CheckImageSize(size)) {
    case TImageSizeFault::Empty:
      Refuse({TRefusalKind::ImageEmpty, "", TPortError::None, ""});
      return false;
    case TImageSizeFault::WrongSize:
      Refuse({TRefusalKind::ImageWrongSize, "", TPortError::None, ""});
      return false;
    case TImageSizeFault::None:
      break;
  }
  checkedImageSize_ = static_cast<std::size_t>(size);
  return true;
}

bool TWriteDriver::LoadImagePages(std::vector<TPage>& pages) {
  TBlockList blocks;
  std::size_t bytesRead = 0;
  try {
    bytesRead = LoadBlocks(blocks, geometry::kPageSize, imagePath_);
  } catch (const EInOutError& error) {
    Refuse({TRefusalKind::ImageUnreadable, error.what(), TPortError::None, ""});
    return false;
  }
  // The file may have been rewritten since it was checked: only the bytes
  // loaded now are written, so the check must hold for them.
  if (bytesRead != checkedImageSize_) {
    Refuse({TRefusalKind::ImageWrongSize, "the image changed while it was read", TPortError::None,
            ""});
    return false;
  }
  pages.resize(blocks.size());
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    std::copy_n(blocks[k].get(), geometry::kPageSize, pages[k].begin());
  }
  return true;
}
