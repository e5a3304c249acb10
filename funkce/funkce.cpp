#include "funkce/funkce.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include <locale.h>

#include "funkce/IniFile.h"
#include "funkce/PosixFile.h"

namespace {

constexpr std::size_t kMaxStringLength = 2047;
// Long enough for a crowd of writers whose every write waits for the disk.
constexpr std::chrono::milliseconds kSettingsLockPatience{3000};

// Switches this thread to the user's number format (LC_NUMERIC of the
// environment) for its lifetime; the process-wide locale stays as it is.
class TUserNumberFormat {
 public:
  TUserNumberFormat() : locale_(::newlocale(LC_NUMERIC_MASK, "", nullptr)) {
    if (locale_ == nullptr) locale_ = ::newlocale(LC_NUMERIC_MASK, "C", nullptr);
    if (locale_ != nullptr) previous_ = ::uselocale(locale_);
  }
  ~TUserNumberFormat() {
    if (locale_ == nullptr) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  TUserNumberFormat(const TUserNumberFormat&) = delete;
  TUserNumberFormat& operator=(const TUserNumberFormat&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = nullptr;
};

std::optional<std::int32_t> ParseInteger(const std::string& rawText) {
  const auto first = rawText.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const std::string text = rawText.substr(first, rawText.find_last_not_of(" \t") - first + 1);

  int base = 10;
  std::size_t digitsAt = 0;
  bool negative = false;
  if (text[0] == '$') {
    base = 16;
    digitsAt = 1;
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digitsAt = 2;
  } else if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    digitsAt = 1;
  }
  if (digitsAt >= text.size()) return std::nullopt;

  std::int64_t value = 0;
  for (std::size_t i = digitsAt; i < text.size(); ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // One past the largest magnitude is still needed for the most negative value.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> ParseFloat(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const TUserNumberFormat userFormat;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string FormatFloat(double value) {
  const TUserNumberFormat userFormat;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

std::int32_t ToInteger(const TSettingValue& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  if (const auto* s = std::get_if<std::string>(&value)) return ParseInteger(*s).value_or(0);
  if (const auto* d = std::get_if<double>(&value)) {
    const double rounded = std::nearbyint(*d);
    const bool fits = rounded >= std::numeric_limits<std::int32_t>::min() &&
                      rounded <= std::numeric_limits<std::int32_t>::max();
    return fits ? static_cast<std::int32_t>(rounded) : 0;
  }
  return std::get<bool>(value) ? 1 : 0;
}

std::string ToText(const TSettingValue& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return std::to_string(*i);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* d = std::get_if<double>(&value)) return FormatFloat(*d);
  return std::get<bool>(value) ? "1" : "0";
}

double ToFloat(const TSettingValue& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  if (const auto* s = std::get_if<std::string>(&value)) return ParseFloat(*s).value_or(0.0);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return std::get<bool>(value) ? 1.0 : 0.0;
}

bool ToBoolean(const TSettingValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* d = std::get_if<double>(&value)) return *d != 0.0;
  return ToInteger(value) != 0;
}

// Cuts at the limit without splitting a UTF-8 sequence.
std::string LimitLength(std::string text) {
  if (text.size() <= kMaxStringLength) return text;
  std::size_t cut = kMaxStringLength;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string FolderOf(const std::string& fileName) {
  const auto slash = fileName.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

std::string FollowLinksWithin(const std::string& fileName, int& hops) {
  struct stat info {};
  // What stands at the name is reached the way the kernel reaches it.
  if (::stat(fileName.c_str(), &info) == 0) return fileName;
  // As many links as the kernel follows before it gives up with ELOOP.
  if (++hops > 40) return fileName;
  if (::lstat(fileName.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) return fileName;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(Utf8Path(fileName), error);
    if (error) return fileName;
    const auto text = target.generic_u8string();
    std::string next(text.begin(), text.end());
    if (!next.empty() && next.front() != '/') next = FolderOf(fileName) + "/" + next;
    return FollowLinksWithin(next, hops);
  }
  // Missing: a folder on the way may be a dangling link.
  const std::string folder = FolderOf(fileName);
  if (folder.empty() || folder == fileName) return fileName;
  const std::string followed = FollowLinksWithin(folder, hops);
  if (followed == folder) return fileName;
  return followed + fileName.substr(folder == "/" ? 0 : folder.size());
}

bool IsRegularFile(const std::string& fileName) {
  struct stat info {};
  return ::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The lock that serializes rewrites of one settings file among our programs.
// It is a file of its own beside the settings (their target, through a link):
// the rewrite renames a new file over the settings, so a lock taken on them
// would stay on a file that no longer stands there. The holder removes the lock
// file as it lets go; a taker checks that the file it locked still stands
// there, or takes the one standing there now.
class TSettingsLock {
 public:
  explicit TSettingsLock(const std::string& settingsFile) : name_(LockNameFor(settingsFile)) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + kSettingsLockPatience;
    for (;;) {
      // Read-only is enough for flock, and lets a user take a lock file root left behind.
      TFileHandle file(::open(name_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
      if (!file.Valid()) {
        error_ = errno;
        return;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
      if (!LockWithin(file.Get(), std::max(left, std::chrono::milliseconds(0)))) {
        error_ = errno;
        return;
      }
      struct stat held {};
      struct stat standing {};
      if (::fstat(file.Get(), &held) == 0 && ::stat(name_.c_str(), &standing) == 0 &&
          SameFile(held, standing)) {
        fd_ = file.Release();
        return;
      }
      if (Clock::now() >= giveUp) {
        error_ = EWOULDBLOCK;
        return;
      }
    }
  }
  ~TSettingsLock() {
    if (fd_ >= 0) RemoveHeldLockFile(name_.c_str(), fd_);
  }
  TSettingsLock(const TSettingsLock&) = delete;
  TSettingsLock& operator=(const TSettingsLock&) = delete;

  [[nodiscard]] bool Held() const { return fd_ >= 0; }
  // Why it is not held.
  [[nodiscard]] std::string Problem() const {
    switch (error_) {
      case EWOULDBLOCK:
        return "another program has held its lock file " + name_ + " for over " +
               std::to_string(kSettingsLockPatience.count() / 1000) + " s";
      case EISDIR:
        return "its lock file " + name_ + " is a folder";
      case ELOOP:
        return "its lock file " + name_ + " is a link, which is never followed";
      default:
        return "its lock file " + name_ +
               " cannot be made: " + std::system_category().message(error_);
    }
  }

 private:
  static std::string LockNameFor(const std::string& settingsFile) {
    std::string target = settingsFile;
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      if (char* resolved = ::realpath(target.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
      }
    }
    const auto slash = target.rfind('/');
    return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".lock";
  }

  std::string name_;
  int fd_ = -1;
  int error_ = 0;
};

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The temporary files of rewrites killed before their rename (".<name>.<pid>.<n>.tmp").
// Taken away under the lock, when no rewrite of ours runs.
void RemoveStaleTemporaries(const std::string& settingsFile) {
  const std::string target = FollowLinks(settingsFile);
  const std::string folder = FolderOf(target);
  if (folder.empty()) return;
  const std::string prefix = "." + target.substr(target.rfind('/') + 1) + ".";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Utf8Path(folder), error)) {
    const auto text = entry.path().filename().u8string();
    const std::string name(text.begin(), text.end());
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const auto dot = middle.find('.');
    if (dot == std::string::npos || !AllDigits(middle.substr(0, dot)) ||
        !AllDigits(middle.substr(dot + 1))) {
      continue;
    }
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

[[noreturn]] void ThrowInOut(const std::string& fileName, int error) {
  // A C library error number: the system category would read it as a Windows one.
  throw EInOutError(fileName + ": " + std::generic_category().message(error));
}

}  // namespace

void CopyBytes(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t count) {
  // Byte by byte on purpose: overlapping callers rely on first-byte-first order.
  for (std::uint16_t i = 0; i < count; ++i) destination[i] = source[i];
}

std::size_t LoadBlocks(TBlockList& blocks, std::int32_t blockSize, const std::string& fileName) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
  if (blockSize < 1) return 0;
  const auto size = static_cast<std::size_t>(blockSize);

  // Read-only, so a write-protected image is accepted; non-blocking, so a FIFO cannot hang us.
  TFileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid()) ThrowInOut(fileName, errno);
  if (::fstat(file.Get(), &info) != 0) ThrowInOut(fileName, errno);
  if (!S_ISREG(info.st_mode)) ThrowInOut(fileName, EINVAL);

  std::size_t total = 0;
  for (;;) {
    auto block = std::make_unique<std::uint8_t[]>(size);
    const ssize_t got = ReadFull(file.Get(), block.get(), size);
    if (got < 0) ThrowInOut(fileName, errno);
    total += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < size) return total;
    blocks.push_back(std::move(block));
  }
}

void FreeBlocks(TBlockList& blocks) {
  blocks.clear();
}

TSettingValue ReadSetting(const std::string& fileName, const std::string& section,
                          const std::string& key, const TSettingValue& defaultValue,
                          TSettingKind kind) {
  const TIniFile ini(fileName);
  const std::optional<std::string> text = ini.ReadString(section, key);
  switch (kind) {
    case skInteger: {
      const std::int32_t fallback = ToInteger(defaultValue);
      return text ? ParseInteger(*text).value_or(fallback) : fallback;
    }
    case skString:
      return text ? LimitLength(*text) : ToText(defaultValue);
    case skFloat: {
      const double fallback = ToFloat(defaultValue);
      return text ? ParseFloat(*text).value_or(fallback) : fallback;
    }
    case skBoolean: {
      const std::int32_t fallback = ToBoolean(defaultValue) ? 1 : 0;
      const bool result = (text ? ParseInteger(*text).value_or(fallback) : fallback) != 0;
      return TSettingValue{std::in_place_type<bool>, result};
    }
  }
  return std::string{};
}

void WriteSetting(const std::string& fileName, const std::string& section, const std::string& key,
                  const TSettingValue& value, TSettingKind kind) {
  const std::string folder = FolderOf(fileName);
  if (folder.empty()) throw ESettingsError("Unable to create directory");
  // A folder that cannot be made shows up as the failed write below.
  std::error_code ignored;
  std::filesystem::create_directories(Utf8Path(folder), ignored);

  std::string text;
  switch (kind) {
    case skInteger:
      text = std::to_string(ToInteger(value));
      break;
    case skString:
      text = ToText(value);
      break;
    case skFloat:
      text = FormatFloat(ToFloat(value));
      break;
    case skBoolean:
      // One character, not a literal assigned: GCC 12 at -O3 warns falsely on that.
      text.assign(1, ToBoolean(value) ? '1' : '0');
      break;
    default:
      return;
  }

  // Read, changed and replaced under the lock, or two writers at once would
  // each rename their own change over the other's.
  const TSettingsLock lock(fileName);
  if (!lock.Held()) throw ESettingsError("Unable to write to " + fileName, lock.Problem());
  RemoveStaleTemporaries(fileName);
  TIniFile ini(fileName);
  if (!ini.WriteString(section, key, text) || !ini.UpdateFile()) {
    throw ESettingsError("Unable to write to " + fileName);
  }
}

std::int32_t FileSizeOf(const std::string& fileName) {
  TFileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid()) return -1;
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  if (info.st_size > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(info.st_size);
}

bool AppendToFile(const std::string& fileName, const std::uint8_t* buffer, std::uint16_t count,
                  bool recreate, int* error, std::chrono::milliseconds lockPatience) {
  const auto fail = [error](int code) {
    if (error != nullptr) *error = code;
    return false;
  };
  if (recreate || !IsRegularFile(fileName)) {
    // A link's file is made where the link points, so that is the folder needed.
    const std::string folder = FolderOf(FollowLinks(fileName));
    if (folder.empty()) return fail(ENOENT);
    std::error_code ignored;
    std::filesystem::create_directories(Utf8Path(folder), ignored);
  }

  // Non-blocking only so a FIFO of that name fails instead of waiting for a reader.
  TFileHandle file(
      ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!file.Valid()) return fail(errno);
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return fail(errno);
  if (!S_ISREG(info.st_mode)) return fail(EINVAL);
  // Waits briefly for another writer (a second run in the same folder holds it
  // for one line), but never for a program that keeps the file locked: the
  // line is then lost and reported, and the write goes on.
  if (!LockWithin(file.Get(), lockPatience)) return fail(errno);
  // Cut only once the file is ours, so a holder's file is never emptied under it.
  if (recreate && ::ftruncate(file.Get(), 0) != 0) return fail(errno);
  if (::fstat(file.Get(), &info) != 0) return fail(errno);
  const off_t previousLength = info.st_size;

  // One write of the whole line, so a reader never sees a line in pieces; a
  // line that did not go in whole is taken out again, so the next one starts
  // on a line of its own.
  ssize_t written;
  do {
    written = ::write(file.Get(), buffer, count);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(count)) {
    const int code = written < 0 ? errno : ENOSPC;
    [[maybe_unused]] const int cut = ::ftruncate(file.Get(), previousLength);
    return fail(code);
  }
  if (!file.Close()) return fail(errno);
  return true;
}

bool CanAppendToFile(const std::string& fileName, int* error) {
  const auto fail = [error](int code) {
    if (error != nullptr) *error = code;
    return false;
  };
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail(errno);
    // Missing: the folder must take a new file (through a dangling link, the
    // folder it points into). Folders AppendToFile would create count as
    // writable when their nearest existing parent is.
    std::string folder = FolderOf(FollowLinks(fileName));
    if (folder.empty()) return fail(ENOENT);
    while (::stat(folder.c_str(), &info) != 0) {
      if (errno != ENOENT) return fail(errno);
      folder = FolderOf(folder);
      if (folder.empty()) return fail(ENOENT);
    }
    if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
    // A deleted folder (a working folder removed under the program) takes no file.
    if (info.st_nlink == 0) return fail(ENOENT);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return fail(errno);
    return true;
  }
  // Existing: opened for appending the way AppendToFile opens it, without a byte written.
  TFileHandle file(::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid()) return fail(errno);
  if (::fstat(file.Get(), &info) != 0) return fail(errno);
  if (!S_ISREG(info.st_mode)) return fail(EINVAL);
  return true;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  return SameFileAt(a.c_str(), b.c_str());
}

std::string FollowLinks(const std::string& fileName) {
  int hops = 0;
  return FollowLinksWithin(fileName, hops);
}
