#include "tests/e2e/CliE2e.h"

#include <sstream>

namespace dze2e {

// The first JSON line of that event; empty when there is none.
std::string JsonEvent(const std::string& out, const std::string& event) {
  const std::string start = "{\"event\":\"" + event + "\"";
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return {};
}

std::string LastLine(const std::string& out) {
  std::istringstream in(out);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  return last;
}

// The last JSON line is the finished event, and it holds the fragment.
void ExpectFinished(const std::string& out, const std::string& fragment) {
  const std::string last = LastLine(out);
  EXPECT_EQ(last.rfind("{\"event\":\"finished\"", 0), 0u) << out;
  EXPECT_NE(last.find(fragment), std::string::npos) << last;
}

std::vector<std::uint8_t> ImageBytes(int pages) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pages) * 256);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 31 + i / 256 * 7 + (i >> 5)) & 0xFF);
  }
  return bytes;
}

}  // namespace dze2e
