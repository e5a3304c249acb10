#pragma once
// File and settings helpers. Every routine opens what it needs and closes it
// before it returns; none keeps state between calls.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// An ordered list of separately allocated blocks of one size, owning them.
using TBlockList = std::vector<std::unique_ptr<std::uint8_t[]>>;

// Type of a settings value as stored in the INI file.
enum TSettingKind : std::uint8_t {
  skInteger = 0,
  skString = 1,
  skFloat = 2,
  skBoolean = 3,
};

using TSettingValue = std::variant<std::int32_t, std::string, double, bool>;

// Raised by LoadBlocks when an existing file cannot be opened or read.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by WriteSetting: "Unable to write to <file>" or "Unable to create directory".
class ESettingsError : public std::runtime_error {
 public:
  explicit ESettingsError(const std::string& text, std::string reason = {})
      : std::runtime_error(text), reason_(std::move(reason)) {}
  // Why, where it is known ("another program has held its lock ..."); else empty.
  [[nodiscard]] const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// Copies count bytes, first byte first.
void CopyBytes(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t count);

// Appends one block per whole blockSize bytes of the file, in file order; a
// shorter tail is dropped. A missing file (or a folder of that name) appends
// nothing, and so does a block size below 1. Throws EInOutError when the file
// exists but cannot be read; blocks read before the failure stay in the list.
// Returns the number of bytes read, the dropped tail included, so a caller
// can tell a file that changed since it was sized.
std::size_t LoadBlocks(TBlockList& blocks, std::int32_t blockSize, const std::string& fileName);

// Releases every block; the list stays, empty.
void FreeBlocks(TBlockList& blocks);

// Reads one value; a missing file, section or key or an unreadable value gives
// the default converted to the kind's type. An unknown kind gives an empty string.
TSettingValue ReadSetting(const std::string& fileName, const std::string& section,
                          const std::string& key, const TSettingValue& defaultValue,
                          TSettingKind kind);

// Writes one value, creating the file's folder (with its parents) and the file
// when missing. The file is read, changed and replaced while a lock file beside
// it (".<name>.lock", removed again) is held, so writers at once lose nothing;
// another holder is waited for a few seconds at most. Throws ESettingsError
// when the file cannot be written or the lock not taken.
void WriteSetting(const std::string& fileName, const std::string& section, const std::string& key,
                  const TSettingValue& value, TSettingKind kind);

// Size of a regular file in bytes, -1 when it is missing or cannot be opened.
std::int32_t FileSizeOf(const std::string& fileName);

// Appends count bytes at the end of the file, creating its folder and the file
// when missing (recreate cuts an existing file to nothing first). The bytes go
// in with one write while the file is locked against other writers; a holder
// is waited for at most lockPatience, then the append fails with EWOULDBLOCK.
// Bytes that do not all go in are taken out again. False on any failure, with
// the system's error number in *error when given.
inline constexpr std::chrono::milliseconds kAppendLockPatience{200};
bool AppendToFile(const std::string& fileName, const std::uint8_t* buffer, std::uint16_t count,
                  bool recreate, int* error = nullptr,
                  std::chrono::milliseconds lockPatience = kAppendLockPatience);

// Whether AppendToFile could append to the file now, checked without writing
// or creating anything. False with the system's error number in *error when given.
bool CanAppendToFile(const std::string& fileName, int* error = nullptr);

// Where a file made through this name lands: links followed one after
// another, a dangling last link too. The name itself when it is no link.
std::string FollowLinks(const std::string& fileName);

// Both names stand for one existing file, through links (the same device and
// inode; on Windows the same volume and file index).
bool IsSameFile(const std::string& a, const std::string& b);
