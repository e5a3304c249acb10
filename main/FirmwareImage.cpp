// The image file and the parity page that closes its pages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "main/WriteEngine.h"

namespace {

constexpr const char* kMissingText = "Zdrojový soubor neexistuje!";
constexpr const char* kWrongSizeText = "Nesprávná velikost zdrojového souboru!";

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

std::optional<TWriteRefusal> ImageSizeRefusal(std::int64_t size) {
  // An empty image would open the port and then write nothing at all.
  if (size == 0) return TWriteRefusal::ImageEmpty;
  if (size < 0 || size % TWriteEngine::kPageSize != 0 ||
      size > std::int64_t{TWriteEngine::kMaxImagePages} * TWriteEngine::kPageSize) {
    return TWriteRefusal::ImageWrongSize;
  }
  return std::nullopt;
}

bool TWriteEngine::CheckImageFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    Refuse(TWriteRefusal::ImageMissing, "", kMissingText);
    return false;
  }
  const std::int32_t size = FileSizeOf(path);
  if (size < 0) {
    Refuse(TWriteRefusal::ImageUnreadable, UnreadableReason(path), kWrongSizeText);
    return false;
  }
  if (const auto refusal = ImageSizeRefusal(size)) {
    Refuse(*refusal, "", kWrongSizeText);
    return false;
  }
  checkedImageSize_ = static_cast<std::size_t>(size);
  return true;
}

bool TWriteEngine::LoadImagePages() {
  TBlockList loaded;
  std::size_t bytesRead = 0;
  try {
    bytesRead = LoadBlocks(loaded, kPageSize, imagePath_);
  } catch (const EInOutError& error) {
    Refuse(TWriteRefusal::ImageUnreadable, error.what(),
           std::string("Chyba při čtení zdrojového souboru: ") + error.what());
    return false;
  }
  // The file may have been rewritten since it was checked: only the bytes
  // loaded now are written, so the check must hold for them.
  if (bytesRead != checkedImageSize_) {
    Refuse(TWriteRefusal::ImageWrongSize, "the image changed while it was read", kWrongSizeText);
    return false;
  }
  FreeBlocks(pages_);
  pages_ = std::move(loaded);
  return true;
}

void TWriteEngine::AppendParityPage() {
  const std::size_t imagePages = pages_.size();
  auto parity = std::make_unique<std::uint8_t[]>(kPageSize);
  CopyBytes(pages_[0].get(), parity.get(), kPageSize);
  for (std::size_t k = 1; k < imagePages; ++k) {
    const std::uint8_t* page = pages_[k].get();
    for (int i = 0; i < kPageSize; ++i) parity[i] ^= page[i];
  }
  pages_.push_back(std::move(parity));
}
