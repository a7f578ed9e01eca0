// What is UTF-8, said once: a comment read as text takes its bytes as UTF-8 when they are, and a
// name or text shown on a terminal keeps its UTF-8 characters as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pi {

// The length (1 to 4) of the UTF-8 sequence at text[at], with its character in `code`; 0 when
// the bytes there are none: a byte that starts no sequence, a sequence cut short or not the
// shortest for its character, a surrogate, a value past U+10FFFF.
inline std::size_t utf8_sequence(std::string_view text, std::size_t at, uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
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
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(at + k) & 0x3f);
  }
  const bool shortest = length == 2 || (length == 3 && code >= 0x800) || code >= 0x10000;
  return shortest && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? length : 0;
}

// Whether the bytes are UTF-8 throughout.
inline bool is_utf8(std::string_view text) {
  uint32_t code = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence(text, at, code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace pi
