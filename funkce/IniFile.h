#pragma once
// Profile-file access in the manner of Windows INI files: section and key names
// match without regard to (ASCII) case, names and values are trimmed, a written
// key keeps its line's place, and every other line stays byte for byte.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class TIniFile {
 public:
  // Reads the file when it exists. A missing file reads as empty and is not
  // created; one that exists but cannot be read also reads as empty, and
  // UpdateFile then refuses to replace it.
  explicit TIniFile(std::string fileName);

  // The trimmed text after the first equals sign of the key's line; nothing when
  // the section or the key is missing.
  [[nodiscard]] std::optional<std::string> ReadString(const std::string& section,
                                                      const std::string& key) const;

  // Sets the key in memory: its line is rewritten where it stands, or the key is
  // added after the last key of its section, the section being added at the end
  // when missing. False, with nothing changed, for names or a value that could
  // not be read back as written (line breaks, '=' in a key, ']' in a section,
  // empty names).
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);

  // Writes the lines to a temporary file beside the original and renames it
  // over, so a failure never leaves the settings cut short. False on failure.
  [[nodiscard]] bool UpdateFile() const;

 private:
  struct TLine {
    std::string text;
    std::string eol;  // "\r\n", "\n", or empty on an unterminated last line
  };

  // Index of the first line of the section's key, if any.
  [[nodiscard]] std::optional<std::size_t> FindKey(const std::string& section,
                                                   const std::string& key) const;
  void InsertLine(std::size_t index, std::string text);

  std::string fileName_;
  std::vector<TLine> lines_;
  std::string eol_ = "\r\n";  // new files get CR LF, as Windows writes them
  bool readable_ = true;
};
