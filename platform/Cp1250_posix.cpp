#include "platform/Cp1250.h"

#include <iconv.h>
#include <cerrno>
#include <stdexcept>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One conversion descriptor per direction and thread; iconv_open loads the
// code page module, which is too slow to repeat for every log line.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~Converter() { ::iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`; at a byte the code page refuses, `skip` tells how many bytes
  // to pass over and `substitute` is written in their place.
  template <typename Skip>
  std::string Convert(std::string_view in, std::string_view substitute, Skip skip) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buffer[256];
    while (srcLeft > 0) {
      char* dst = buffer;
      std::size_t dstLeft = sizeof buffer;
      const std::size_t rc = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      const int err = errno;
      out.append(buffer, sizeof buffer - dstLeft);
      if (rc != static_cast<std::size_t>(-1)) break;
      if (err == E2BIG) continue;
      // EILSEQ (refused) or EINVAL (cut short at the end): replace and go on.
      const std::size_t n = std::min(srcLeft, skip(std::string_view(src, srcLeft)));
      out.append(substitute);
      src += n;
      srcLeft -= n;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 character at the front of `s`, or 1 for a byte that
// starts no well-formed character.
std::size_t Utf8CharLength(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t len = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  if (len > s.size()) return 1;
  for (std::size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

std::string Cp1250ToUtf8(std::string_view bytes) {
  thread_local Converter decoder("UTF-8", "WINDOWS-1250");
  return decoder.Convert(bytes, kReplacement, [](std::string_view) { return std::size_t{1}; });
}

std::string Utf8ToCp1250(std::string_view text) {
  thread_local Converter encoder("WINDOWS-1250", "UTF-8");
  return encoder.Convert(text, "?", Utf8CharLength);
}

std::string Cp1250ConverterProblem() {
  try {
    Converter decoder("UTF-8", "WINDOWS-1250");
    Converter encoder("WINDOWS-1250", "UTF-8");
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}
