// The Pi picture format, stated once for both directions: the loader's header reader and
// decoder read it, pitool's encoder writes it.
//
// The header, in file order (numbers big-endian):
//   "Pi"  comment  0x1a  further text  0x00  mode  aspect(2)  planes  saver code(4)
//   extension length(2)  extension records  width(2)  height(2)  palette(48)
// then the compressed body. Mode bit 7 set: no palette in the file, the default one serves.
//
// The body is a stream of prefix codes, each a pattern of `bits` bits, read most significant
// bit first, followed by a field of `field_bits` bits that is added to `first`. The rows below
// are the codes; the decoder builds its lookup tables from them at compile time and reads them
// bit by bit where its window runs short, and the encoder writes them.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

inline constexpr uint8_t PI_MAGIC_0 = 0x50;  // 'P'
inline constexpr uint8_t PI_MAGIC_1 = 0x69;  // 'i'
inline constexpr uint8_t PI_COMMENT_END = 0x1a;
inline constexpr uint8_t PI_TEXT_END = 0x00;
inline constexpr uint8_t PI_MODE_NO_PALETTE = 0x80;  // the mode's bit 7
inline constexpr uint8_t PI_PLANES_16_COLOURS = 4;
// Extension records: type 1 x(2) y(2) is the picture's position; type 2 with three unused
// bytes and a colour names the transparent colour; any other type ends the scan.
inline constexpr uint8_t PI_RECORD_POSITION = 1;
inline constexpr uint8_t PI_RECORD_TRANSPARENT = 2;
inline constexpr std::size_t PI_RECORD_BYTES = 5;
// The aspect bytes that select the 200-line display (each line shown twice); any other pair
// leaves the 400-line display.
inline constexpr uint8_t PI_ASPECT_200_LINES[2] = {2, 1};
constexpr bool pi_aspect_is_200_lines(uint8_t first, uint8_t second) {
  return first == PI_ASPECT_200_LINES[0] && second == PI_ASPECT_200_LINES[1];
}
// The header with an empty comment and text, no extension records and a palette.
inline constexpr std::size_t PI_SHORTEST_HEADER = 66;

// Six lines of the widest picture fill the loader's line buffer; the height is a 16-bit field.
inline constexpr uint16_t PI_MAX_WIDTH = 1280;
inline constexpr uint16_t PI_MAX_HEIGHT = 65535;

// The palette a file without one gets, levels 0-15, red, green, blue of colours 0-15 in turn:
// blue for bit 0 of the colour, red for bit 1, green for bit 2, at level 7 for colours 1-7 and
// 15 for colours 9-15; colours 0 and 8 are black.
inline constexpr std::array<uint8_t, 48> PI_DEFAULT_PALETTE = {
    0, 0, 0, 0, 0, 7,  7,  0, 0, 7,  0, 7,  0, 7,  0, 0, 7,  7,  7,  7,  0, 7,  7,  7,
    0, 0, 0, 0, 0, 15, 15, 0, 0, 15, 0, 15, 0, 15, 0, 0, 15, 15, 15, 15, 0, 15, 15, 15,
};

// A palette byte holds its level in the high four bits.
inline constexpr uint8_t PI_LEVEL_SHIFT = 4;

// ---- The body's codes -------------------------------------------------------------------------
struct PiCode {
  uint32_t pattern;
  uint8_t bits;
  uint8_t field_bits;
  uint32_t first;  // the value of the code with a field of 0
  constexpr unsigned length() const { return bits + field_bits; }
  constexpr uint32_t last() const { return first + (uint32_t{1} << field_bits) - 1; }
};

// Where a copy comes from, as a position number: 0 left, 1 up, 2 two up, 3 up and right,
// 4 up and left.
inline constexpr unsigned PI_POSITIONS = 5;
inline constexpr std::array<PiCode, PI_POSITIONS> PI_POSITION_CODES = {{
    {0b00, 2, 0, 0},   // left
    {0b01, 2, 0, 1},   // up
    {0b10, 2, 0, 2},   // two up
    {0b110, 3, 0, 3},  // up and right
    {0b111, 3, 0, 4},  // up and left
}};

// An index into the move-to-front list of the colour before.
inline constexpr std::array<PiCode, 5> PI_COLOUR_CODES = {{
    {0b10, 2, 0, 0},
    {0b11, 2, 0, 1},
    {0b00, 2, 1, 2},
    {0b010, 3, 2, 4},
    {0b011, 3, 3, 8},
}};

// Every string of `depth` bits starts with exactly one row's pattern, so every bit string
// decodes, and in one way.
template <std::size_t N>
constexpr bool pi_patterns_cover(const std::array<PiCode, N>& rows, unsigned depth) {
  for (uint32_t bits = 0; bits < (uint32_t{1} << depth); ++bits) {
    unsigned matches = 0;
    for (const PiCode& row : rows) {
      if (row.bits <= depth && (bits >> (depth - row.bits)) == row.pattern) ++matches;
    }
    if (matches != 1) return false;
  }
  return true;
}
static_assert(pi_patterns_cover(PI_POSITION_CODES, 3));
static_assert(pi_patterns_cover(PI_COLOUR_CODES, 3));

// A copy's length in pairs: row k is k ones and a zero, then k bits, for 2^k to 2^(k+1) - 1.
// Sixteen ones give the longest, 131,071 pairs, which fills the decoder's 17-bit count.
inline constexpr unsigned PI_LENGTH_ROWS = 17;
inline constexpr std::array<PiCode, PI_LENGTH_ROWS> PI_LENGTH_CODES = [] {
  std::array<PiCode, PI_LENGTH_ROWS> rows{};
  for (unsigned k = 0; k < PI_LENGTH_ROWS; ++k) {
    rows[k] = {((uint32_t{1} << k) - 1) << 1, static_cast<uint8_t>(k + 1), static_cast<uint8_t>(k),
               uint32_t{1} << k};
  }
  return rows;
}();
inline constexpr uint32_t PI_MAX_LENGTH = PI_LENGTH_CODES[PI_LENGTH_ROWS - 1].last();

// The row whose values hold `value`, which must be one of the rows' values.
template <std::size_t N>
constexpr const PiCode& pi_code_for(const std::array<PiCode, N>& rows, uint32_t value) {
  for (const PiCode& row : rows) {
    if (value >= row.first && value <= row.last()) return row;
  }
  assert(false && "a value no code stands for");
  return rows[N - 1];
}

// The code of `value` as one field of pi_code_for(rows, value).length() bits.
template <std::size_t N>
constexpr uint32_t pi_code_word(const std::array<PiCode, N>& rows, uint32_t value) {
  const PiCode& row = pi_code_for(rows, value);
  return row.pattern << row.field_bits | (value - row.first);
}

// The code at the top of `window` (its `window_bits` bits, the first in the highest), as the
// value and the bits it takes; a length of 0 when no code ends within the window.
struct PiDecoded {
  uint32_t value;
  unsigned length;
};
template <std::size_t N>
constexpr PiDecoded pi_decode_window(const std::array<PiCode, N>& rows, uint32_t window,
                                     unsigned window_bits) {
  for (const PiCode& row : rows) {
    if (row.length() > window_bits) continue;
    const unsigned rest = window_bits - row.bits;
    if ((window >> rest) != row.pattern) continue;
    const uint32_t field =
        (window >> (rest - row.field_bits)) & ((uint32_t{1} << row.field_bits) - 1);
    return {row.first + field, row.length()};
  }
  return {0, 0};
}
