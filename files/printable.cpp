#include "files/printable.h"

#include <cstdint>

#include "libpi/utf8.h"

namespace files {

namespace {

// The length of the UTF-8 sequence of a printable character at text[i], or 0: no control
// (0x00-0x1f, 0x7f, the C1 controls U+0080-U+009F).
std::size_t printable_sequence(std::string_view text, std::size_t i) {
  uint32_t code = 0;
  const std::size_t length = pi::utf8_sequence(text, i, code);
  const bool control = code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f);
  return length > 0 && !control ? length : 0;
}

}  // namespace

std::string printable(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (const std::size_t n = printable_sequence(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    ++i;
  }
  return out;
}

}  // namespace files
