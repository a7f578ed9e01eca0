// Shift-JIS, JIS and the glyphs of the text screen.
#pragma once

#include <cstdint>
#include <string>

namespace pc98 {

// A Shift-JIS lead byte (0x81-0x9f, 0xe0-0xfc).
constexpr bool sjis_lead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
}

// The JIS X 0208 code (0x2121-0x7e7e) of a Shift-JIS pair.
constexpr uint16_t sjis_to_jis(uint8_t lead, uint8_t trail) {
  unsigned hi = lead <= 0x9f ? lead - 0x71 : lead - 0xb1;
  hi = hi * 2 + 1;
  unsigned lo = trail;
  if (lo > 0x7f) --lo;
  if (lo >= 0x9e) {
    lo -= 0x7d;
    ++hi;
  } else {
    lo -= 0x1f;
  }
  return static_cast<uint16_t>((hi << 8) | lo);
}

// 8 x 16 glyph of a half-width code (16 bytes, top row first, bit 7 leftmost).
const uint8_t* glyph_half(uint8_t code);
// 16 x 16 glyph of a JIS X 0208 code (32 bytes, two a row, top row first); a blank box for
// codes that have no glyph.
const uint8_t* glyph_full(uint16_t jis);
// The character as UTF-8 (a half-width code or a JIS X 0208 code); "?" where none is known.
std::string half_to_utf8(uint8_t code);
std::string jis_to_utf8(uint16_t jis);

}  // namespace pc98
