/*
 * Loads an INI file into a vector of lines, each kept with its own line ending, answers lookups by
 * scanning that vector, and saves by replacing the whole file. The constructor does the only read
 * and sets the state; ReadString and WriteString both locate a key through FindKey, so they agree
 * on which line counts. Edits stay in memory until UpdateFile joins the lines again, which it
 * refuses to do for a file the constructor found unusable. No table of parsed keys exists, so
 * comments, blank lines and unknown text survive a save.
 */
#include "funkce/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "funkce/PosixFile.h"

namespace {

constexpr const char* kBlanks = " \t\r";

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Text after the first ']' is ignored, so "[ Log ] ; x" gives "Log". "[]" gives an empty name, not
// nothing, and so still ends the section before it.
std::optional<std::string> SectionName(const std::string& line) {
  const std::string text = Trim(line);
  if (text.empty() || text.front() != '[') return std::nullopt;
  const auto close = text.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(text.substr(1, close - 1));
}

// The first '=' ends the name: "a = b=c" gives "a". A line starting with '[' is refused even
// without its ']', so a broken section line never passes for a key.
std::optional<std::string> KeyName(const std::string& line) {
  const std::string text = Trim(line);
  if (text.empty() || text.front() == ';' || text.front() == '#' || text.front() == '[') {
    return std::nullopt;
  }
  const auto equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  return Trim(line.substr(0, equals));
}

// A break inside a name or value would come back as two lines at the next read.
bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

const char* KindOfNonFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  return "it is not a regular file";
}

// Reads the whole file; the reason when it exists but cannot be read, nothing
// when it was read or is missing (then `missing` is set).
std::optional<std::string> ReadWholeFile(const std::string& fileName, std::string& content,
                                         bool& missing) {
  missing = false;
  // Looked at before it is opened: opening a FIFO or a tty has effects of its own.
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) {
    // ENOTDIR means a part of the path is no folder, so the file cannot exist either. Other
    // errors, such as a refused folder, are reported, because "missing" would leave UpdateFile
    // free to write.
    if (errno == ENOENT || errno == ENOTDIR) {
      missing = true;
      return std::nullopt;
    }
    return std::string(std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return std::string(KindOfNonFile(info.st_mode));
  // Non-blocking, so a FIFO swapped in after the check cannot hang the caller.
  TFileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid()) return std::string(std::strerror(errno));
  // The name may stand for something else since the first look, so the opened descriptor itself is
  // checked again.
  if (::fstat(file.Get(), &info) != 0) return std::string(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return std::string(KindOfNonFile(info.st_mode));
  char buffer[4096];
  for (;;) {
    const ssize_t got = ReadFull(file.Get(), buffer, sizeof buffer);
    if (got < 0) return std::string(std::strerror(errno));
    content.append(buffer, static_cast<std::size_t>(got));
    // ReadFull comes back short only at the end of the file. A file of exactly 4096 bytes takes a
    // second round, which reads 0.
    if (static_cast<std::size_t>(got) < sizeof buffer) return std::nullopt;
  }
}

// Text that no INI reader could take a key from: what an editor made of it.
std::optional<std::string> NotIniText(std::string_view content) {
  // Tested before the zero bytes, since plain Latin text in UTF-16 is full of them and would be
  // reported as binary.
  if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF")) {
    return "it is UTF-16 text; save it as UTF-8 or ANSI text";
  }
  if (content.find('\0') != std::string_view::npos) return "it holds binary data, not INI text";
  return std::nullopt;
}

// Root rewriting another user's file must not take it over; a plain user cannot
// give a file away and simply becomes its owner, as any editor would make him.
bool KeepOwner(int fd, const struct stat& original) {
  if (original.st_uid == ::geteuid() && original.st_gid == ::getegid()) return true;
  return ::fchown(fd, original.st_uid, original.st_gid) == 0 || errno == EPERM;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::string content;
  bool missing = false;
  std::optional<std::string> problem = ReadWholeFile(fileName_, content, missing);
  // A missing file leaves the content empty, which passes this check and the section check below,
  // so its state stays Missing.
  if (!problem) problem = NotIniText(content);
  if (problem) {
    state_ = TIniState::Unusable;
    problem_ = std::move(*problem);
    return;
  }
  state_ = missing ? TIniState::Missing : TIniState::Read;
  // Some editors start UTF-8 text with a byte order mark; it is no part of the first line.
  std::string_view text = content;
  if (text.starts_with(kUtf8ByteOrderMark)) {
    byteOrderMark_ = true;
    text.remove_prefix(kUtf8ByteOrderMark.size());
  }
  bool eolSeen = false;
  std::size_t start = 0;
  // "a=1\r\nb=2" becomes "a=1" with "\r\n" and "b=2" with an empty ending. A newline at the very
  // end adds no empty line after it.
  while (start < text.size()) {
    const auto newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines_.push_back({std::string(text.substr(start)), ""});
      break;
    }
    std::size_t end = newline;
    // A view, not a string assigned from a literal: GCC 12 at -O3 warns falsely on that.
    std::string_view eol = "\n";
    if (end > start && text[end - 1] == '\r') {
      --end;
      eol = "\r\n";
    }
    // The first ending found is used for lines added later; a file without one keeps the default.
    if (!eolSeen) {
      eol_ = eol;
      eolSeen = true;
    }
    lines_.push_back({std::string(text.substr(start, end - start)), std::string(eol)});
    start = newline + 1;
  }
  if (!HasSectionOrOnlyComments()) {
    state_ = TIniState::Unusable;
    problem_ = "it holds no [section] line, so it is no INI text";
    lines_.clear();
  }
}

// Blank and comment lines alone are accepted, so an empty file can still be filled and saved.
bool TIniFile::HasSectionOrOnlyComments() const {
  bool text = false;
  for (const TLine& line : lines_) {
    if (SectionName(line.text)) return true;
    const std::string trimmed = Trim(line.text);
    if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') text = true;
  }
  return !text;
}

// The first match wins. A section that appears twice is searched in both places, and keys above
// the first section line are never found.
std::optional<std::size_t> TIniFile::FindKey(const std::string& section,
                                             const std::string& key) const {
  bool inSection = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (const auto name = SectionName(lines_[i].text)) {
      inSection = EqualsNoCase(*name, section);
    } else if (inSection) {
      const auto found = KeyName(lines_[i].text);
      if (found && EqualsNoCase(*found, key)) return i;
    }
  }
  return std::nullopt;
}

std::optional<std::string> TIniFile::ReadString(const std::string& section,
                                                const std::string& key) const {
  const auto index = FindKey(Trim(section), Trim(key));
  if (!index) return std::nullopt;
  const std::string& text = lines_[*index].text;
  // FindKey only returns lines holding '=', so the search cannot fail here. "k = a=b" gives "a=b",
  // and "k=" gives an empty string, which differs from a missing key.
  return Trim(text.substr(text.find('=') + 1));
}

void TIniFile::InsertLine(std::size_t index, std::string text) {
  // An unterminated last line must get an ending first, or the new text would run on in the same
  // line.
  if (index > 0 && lines_[index - 1].eol.empty()) lines_[index - 1].eol = eol_;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), TLine{std::move(text), eol_});
}

bool TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  const std::string sectionName = Trim(section);
  const std::string keyName = Trim(key);
  // The KeyName call refuses names starting with ';', '#' or '[', which FindKey would never find
  // again.
  if (sectionName.empty() || keyName.empty() || HasLineBreak(sectionName) ||
      HasLineBreak(keyName) || HasLineBreak(value) || sectionName.find(']') != std::string::npos ||
      keyName.find('=') != std::string::npos || !KeyName(keyName + "=")) {
    return false;
  }

  if (const auto index = FindKey(sectionName, keyName)) {
    // Keep the key as the file spells it, with its blanks around the equals sign.
    std::string& text = lines_[*index].text;
    // "Key =  old" set to "new" becomes "Key =  new". Everything after the blanks is replaced, and
    // with no value there the new one goes at the end of the line.
    auto valueStart = text.find_first_not_of(" \t", text.find('=') + 1);
    if (valueStart == std::string::npos) valueStart = text.size();
    text.replace(valueStart, std::string::npos, value);
    return true;
  }

  const std::string line = keyName + "=" + value;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_[i].text);
    if (!name || !EqualsNoCase(*name, sectionName)) continue;
    // After the section's last key, so trailing blank lines still part it from the next one.
    std::size_t insertAt = i + 1;
    // For "[A]", "x=1", "", "[B]" the new key goes to index 2, before the blank line. A section
    // without keys gets it right under its header.
    for (std::size_t j = i + 1; j < lines_.size() && !SectionName(lines_[j].text); ++j) {
      if (KeyName(lines_[j].text)) insertAt = j + 1;
    }
    InsertLine(insertAt, line);
    return true;
  }

  // One blank line parts the new section from earlier text, unless the file is empty or already
  // ends in a blank line.
  if (!lines_.empty() && !Trim(lines_.back().text).empty()) InsertLine(lines_.size(), "");
  InsertLine(lines_.size(), "[" + sectionName + "]");
  InsertLine(lines_.size(), line);
  return true;
}

bool TIniFile::UpdateFile() const {
  if (state_ == TIniState::Unusable) return false;

  // Through a symbolic link the file it names is replaced, not the link.
  std::string target = fileName_;
  struct stat original {};
  bool exists = false;
  if (::lstat(target.c_str(), &original) == 0) {
    if (S_ISLNK(original.st_mode)) {
      char* resolved = ::realpath(target.c_str(), nullptr);
      if (resolved == nullptr) return false;
      target = resolved;
      std::free(resolved);
      // lstat described the link, but the mode and owner copied below must be those of the file it
      // names.
      if (::stat(target.c_str(), &original) != 0) return false;
    }
    // Renaming needs write access to the folder only, so without this check a read-only file would
    // be replaced too.
    if (!S_ISREG(original.st_mode) || ::access(target.c_str(), W_OK) != 0) return false;
    exists = true;
  } else if (errno != ENOENT) {
    return false;
  }

  std::string content(byteOrderMark_ ? kUtf8ByteOrderMark : std::string_view());
  for (const TLine& line : lines_) content += line.text + line.eol;

  // The temporary file goes in the target's own folder, because a rename cannot cross file
  // systems.
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tempName;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tempName = folder + "." + base + "." + std::to_string(::getpid()) + "." +
               std::to_string(attempt) + ".tmp";
    // O_EXCL keeps a file already there from being overwritten; a taken name moves on to the next
    // number, and other errors end the attempt. A new settings file keeps the mode it gets here.
    fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  TFileHandle temp(fd);
  bool ok = WriteAll(temp.Get(), content.data(), content.size());
  if (ok && exists) {
    ok = ::fchmod(temp.Get(), original.st_mode & 07777) == 0 && KeepOwner(temp.Get(), original);
  }
  // The data is flushed before the rename, so that a crash cannot leave the final name on a file
  // whose content never reached the disk.
  ok = ok && ::fsync(temp.Get()) == 0;
  // Close stands first so that it runs even after an earlier failure.
  ok = temp.Close() && ok;
  // Until this step succeeds the old file stands untouched.
  ok = ok && RenameOver(tempName.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tempName.c_str());
  return ok;
}
