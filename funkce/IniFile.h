#pragma once
// Profile-file access in the manner of Windows INI files: section and key names
// match without regard to (ASCII) case, names and values are trimmed, a written
// key keeps its line's place, and every other line stays byte for byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What reading the file found.
enum class TIniState : std::uint8_t {
  Missing,   // no file of that name: reads as empty
  Read,      // read as INI text
  Unusable,  // exists but cannot be read or is no INI text; Problem() says why
};

class TIniFile {
 public:
  // Reads the file when it exists; a UTF-8 byte order mark at the start is
  // skipped and kept. A missing file reads as empty and is not created; one
  // that exists but cannot be used also reads as empty, and UpdateFile then
  // refuses to replace it. A FIFO or device of that name is never opened.
  explicit TIniFile(std::string fileName);

  [[nodiscard]] TIniState State() const { return state_; }
  // Why the file cannot be used, for a message naming the file; empty unless Unusable.
  [[nodiscard]] const std::string& Problem() const { return problem_; }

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
    std::string eol;  // "\r\n", "\n", "\r", or empty on an unterminated last line
  };

  // Index of the first line of the section's key, if any.
  [[nodiscard]] std::optional<std::size_t> FindKey(const std::string& section,
                                                   const std::string& key) const;
  void InsertLine(std::size_t index, std::string text);
  // False for text outside any section: no key of it could ever be read.
  [[nodiscard]] bool HasSectionOrOnlyComments() const;

  std::string fileName_;
  std::vector<TLine> lines_;
  std::string eol_ = "\r\n";  // new files get CR LF, as Windows writes them
  bool byteOrderMark_ = false;
  TIniState state_ = TIniState::Missing;
  std::string problem_;
};
