#pragma once
// One JSON object on one line, built field by field in insertion order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A JSON string literal, quotes included. Control characters are escaped,
// other UTF-8 passes as it is, malformed UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view utf8);

class TJsonLine {
 public:
  // An object without fields yet.
  TJsonLine() = default;
  // Starts the object with its "event" field.
  explicit TJsonLine(std::string_view event);
  TJsonLine& Str(std::string_view key, std::string_view value);
  TJsonLine& Int(std::string_view key, std::int64_t value);
  TJsonLine& Bool(std::string_view key, bool value);
  TJsonLine& Ints(std::string_view key, const std::vector<int>& values);
  // The object with its closing brace and a newline.
  std::string Text() const { return text_ + "}\n"; }

 private:
  // The separator, unless it is the first field, and the key.
  void Key(std::string_view key);

  std::string text_ = "{";
};
