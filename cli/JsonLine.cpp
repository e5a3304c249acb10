/*
 * Builds a JSON object as one piece of text. Each adder writes the separator and key through Key,
 * then its value, and returns the object so that calls chain in field order. text_ stays open all
 * the while: Text puts the closing brace on a copy, so fields may still be added after it was
 * read.
 */
#include "cli/JsonLine.h"

#include <cstdio>

#include "cli/TextFormat.h"

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    // NextCodePoint moves pos past what it read, so start to pos spans that character's bytes,
    // which the default case copies unchanged.
    const std::int32_t cp = NextCodePoint(utf8, pos);
    switch (cp) {
      case -1:
        out += "\\ufffd";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Line and paragraph separators too: readers that split lines on
        // them would split a record.
        if (cp < 0x20 || cp == 0x7F || cp == 0x85 || cp == 0x2028 || cp == 0x2029) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(utf8.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

TJsonLine::TJsonLine(std::string_view event) : text_("{\"event\":" + JsonString(event)) {}

void TJsonLine::Key(std::string_view key) {
  // A lone opening brace means no field yet. A repeated key is not noticed and is written twice.
  if (text_.size() > 1) text_ += ',';
  text_ += JsonString(key) + ':';
}

TJsonLine& TJsonLine::Str(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonString(value);
  return *this;
}

TJsonLine& TJsonLine::Int(std::string_view key, std::int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

TJsonLine& TJsonLine::Bool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

TJsonLine& TJsonLine::Ints(std::string_view key, const std::vector<int>& values) {
  Key(key);
  text_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += std::to_string(values[i]);
  }
  text_ += ']';
  return *this;
}
