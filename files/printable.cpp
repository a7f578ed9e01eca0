#include "files/printable.h"

#include <cstdint>

namespace files {

namespace {

// The length of the UTF-8 sequence of a printable character at text[i], or 0.
std::size_t printable_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead >= 0x20 && lead < 0x7f) return 1;
  std::size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3f);
  }
  const bool shortest =
      (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000) || length == 2;
  const bool valid = shortest && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
  return valid && !(code >= 0x80 && code <= 0x9f) ? length : 0;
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
