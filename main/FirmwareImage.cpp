// The image file and the parity page that closes its pages.
#include <filesystem>
#include <system_error>

#include "main/WriteEngine.h"

bool TWriteEngine::CheckImageFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    view_.ShowError("Zdrojový soubor neexistuje!");
    return false;
  }
  const std::int32_t size = FileSizeOf(path);
  if (size < 0 || size % kPageSize != 0 || size > kMaxImagePages * kPageSize) {
    view_.ShowError("Nesprávná velikost zdrojového souboru!");
    return false;
  }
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
