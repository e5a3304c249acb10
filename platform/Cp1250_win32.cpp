/*
 * Converts between UTF-8 and Windows-1250 with two lookup tables that are filled from the system
 * on first use. Decoding indexes an array by byte; encoding takes the UTF-8 apart by hand and
 * looks each code point up in a map. Both directions get the tables from Tables(), so a missing
 * code page reaches their callers as its exception, which the problem check turns into text.
 */
#include "platform/Cp1250.h"

#include <windows.h>

#include <array>
#include <map>
#include <stdexcept>

namespace {

constexpr UINT kCodePage = 1250;

// Three bytes are enough, as each table entry is one wchar_t or U+FFFD. U+010D, for example,
// becomes 0xC4 0x8D.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The system's code page as a table of 256 characters, read once. Windows
// maps the five unassigned bytes to C1 controls; they are no characters here.
struct TTables {
  TTables() {
    if (!IsValidCodePage(kCodePage)) throw std::runtime_error("Windows has no code page 1250");
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      wchar_t wide = 0;
      const bool assigned =
          b != 0x81 && b != 0x83 && b != 0x88 && b != 0x90 && b != 0x98 &&
          MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1) == 1;
      Decode[static_cast<std::size_t>(b)] = assigned ? static_cast<char32_t>(wide) : U'\uFFFD';
      // Unassigned bytes stay out of the map, so U+FFFD in a text encodes as '?'.
      if (assigned) Encode[static_cast<char32_t>(wide)] = static_cast<char>(b);
    }
  }
  std::array<char32_t, 256> Decode{};
  std::map<char32_t, char> Encode;
};

const TTables& Tables() {
  // If the constructor throws, the static stays unbuilt and the next call tries again.
  static const TTables tables;
  return tables;
}

}  // namespace

std::string Cp1250ToUtf8(std::string_view bytes) {
  const TTables& t = Tables();
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char b : bytes) AppendUtf8(out, t.Decode[static_cast<unsigned char>(b)]);
  return out;
}

std::string Utf8ToCp1250(std::string_view text) {
  const TTables& t = Tables();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    char32_t c = lead;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      c = lead & 0x07;
    } else if (lead >= 0x80) {
      len = 0;  // no character starts here
    }
    // A character cut short by the end of the text fails here, before a byte past the end is read.
    bool wellFormed = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; wellFormed && k < len; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      wellFormed = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Passes over one byte only, so a text ending in 0xE2 0x82 gives two '?', one for each byte.
    if (!wellFormed) {
      out += '?';
      ++i;
      continue;
    }
    const auto found = t.Encode.find(c);
    out += found != t.Encode.end() ? found->second : '?';
    i += len;
  }
  return out;
}

std::string Cp1250ConverterProblem() {
  try {
    Tables();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}
