// Glyphs and characters of the text screen, from the tables generated at build time.
#include "platform/text_codes.h"

#include "platform/font/glyph_tables.h"

namespace pc98 {
namespace {

// Index of a JIS X 0208 code in the generated tables, or -1 outside rows and cells 0x21..0x7e.
int jis_index(uint16_t jis) {
  const unsigned row = jis >> 8, cell = jis & 0xff;
  if (row < 0x21 || row > 0x7e || cell < 0x21 || cell > 0x7e) return -1;
  return static_cast<int>((row - 0x21) * 94 + (cell - 0x21));
}

std::string utf8(uint32_t cp) {
  if (cp == 0) return std::string(1, '?');
  char b[4];
  std::size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xc0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3f));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xe0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    b[2] = static_cast<char>(0x80 | (cp & 0x3f));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xf0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    b[3] = static_cast<char>(0x80 | (cp & 0x3f));
    n = 4;
  }
  return std::string(b, n);
}

}  // namespace

const uint8_t* glyph_half(uint8_t code) {
  return font::HALF_GLYPHS[code];
}

const uint8_t* glyph_full(uint16_t jis) {
  const int i = jis_index(jis);
  return i < 0 ? font::BLANK_BOX : font::FULL_GLYPHS[i];
}

std::string half_to_utf8(uint8_t code) {
  return utf8(font::HALF_UNICODE[code]);
}

std::string jis_to_utf8(uint16_t jis) {
  const int i = jis_index(jis);
  return utf8(i < 0 ? 0 : font::FULL_UNICODE[i]);
}

}  // namespace pc98
