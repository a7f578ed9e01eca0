// The tables that make_glyphs generates at build time from the unifont hex font.
#pragma once

#include <cstdint>

namespace pc98::font {

// Half-width codes 0x00..0xff: Unicode code point (0: none) and 8 x 16 glyph (blank: none).
extern const uint32_t HALF_UNICODE[256];
extern const uint8_t HALF_GLYPHS[256][16];

// JIS X 0208 codes, index (row - 0x21) * 94 + (cell - 0x21): Unicode code point (0: none) and
// 16 x 16 glyph, two bytes a row (BLANK_BOX where the font has none).
extern const uint32_t FULL_UNICODE[94 * 94];
extern const uint8_t FULL_GLYPHS[94 * 94][32];
extern const uint8_t BLANK_BOX[32];

}  // namespace pc98::font
