// The loader's work area: the whole state of one load, kept in the caller's buffer at fixed
// offsets from its first 16-byte boundary. Words are little-endian, as the machine keeps them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "libpi/format.h"

namespace pi {

static_assert(std::endian::native == std::endian::little,
              "the work area's words and the pixel packing are little-endian");

// Bits of state_flags.
inline constexpr uint8_t FLAG_PAGE1 = 0x01;      // output has moved on to graphics page 1
inline constexpr uint8_t FLAG_200_LINES = 0x04;  // the 200-line display was chosen

inline constexpr uint16_t LINE_BUFFER_OFFSET = 0x160;
inline constexpr uint16_t INPUT_BUFFER_OFFSET = 0x1f60;
inline constexpr uint16_t MIN_INPUT_BYTES = PI_SHORTEST_HEADER;
inline constexpr uint16_t MIN_USABLE_SIZE = INPUT_BUFFER_OFFSET + MIN_INPUT_BYTES;  // 8,098

struct LoaderWorkArea {
  // Until the file is open, a counted-name load keeps the name here (0 to 255 characters and a
  // zero byte); from then on the same bytes are the sixteen colour lists of the decoder.
  union {
    char file_name[256];
    uint8_t colour_table[256];
  };
  uint8_t palette[48];  // red, green, blue of colours 0-15, levels 0-15
  int16_t pos_x;
  int16_t pos_y;
  uint16_t width;
  uint16_t height;
  uint8_t fade_level;
  uint8_t options;             // bits 0-7 of the load's options
  uint8_t transparent_colour;  // its low four bits count while OPT_TRANSPARENT is set
  uint8_t state_flags;
  uint16_t rewind_distance;  // 4 x width
  uint16_t vram_offset;      // plane offset of the next line's first byte
  uint16_t file_handle;
  uint16_t resume_offset;    // 0x160 + 2 x width
  uint16_t line_buffer_end;  // 0x160 + 6 x width
  uint16_t read_size;
  uint8_t unused_148[2];
  uint16_t lines_left;
  uint16_t line_span;  // (pos_x mod 8) + width
  uint8_t unused_14e[2];
  uint8_t fade_table[16];
  uint8_t line_buffer[INPUT_BUFFER_OFFSET - LINE_BUFFER_OFFSET];
  // The input buffer follows, from INPUT_BUFFER_OFFSET to the end of the usable room.

  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
  uint8_t* input_buffer() { return bytes() + INPUT_BUFFER_OFFSET; }
};

static_assert(offsetof(LoaderWorkArea, file_name) == 0x000);
static_assert(offsetof(LoaderWorkArea, colour_table) == 0x000);
static_assert(offsetof(LoaderWorkArea, palette) == 0x100);
static_assert(offsetof(LoaderWorkArea, pos_x) == 0x130);
static_assert(offsetof(LoaderWorkArea, pos_y) == 0x132);
static_assert(offsetof(LoaderWorkArea, width) == 0x134);
static_assert(offsetof(LoaderWorkArea, height) == 0x136);
static_assert(offsetof(LoaderWorkArea, fade_level) == 0x138);
static_assert(offsetof(LoaderWorkArea, options) == 0x139);
static_assert(offsetof(LoaderWorkArea, transparent_colour) == 0x13a);
static_assert(offsetof(LoaderWorkArea, state_flags) == 0x13b);
static_assert(offsetof(LoaderWorkArea, rewind_distance) == 0x13c);
static_assert(offsetof(LoaderWorkArea, vram_offset) == 0x13e);
static_assert(offsetof(LoaderWorkArea, file_handle) == 0x140);
static_assert(offsetof(LoaderWorkArea, resume_offset) == 0x142);
static_assert(offsetof(LoaderWorkArea, line_buffer_end) == 0x144);
static_assert(offsetof(LoaderWorkArea, read_size) == 0x146);
static_assert(offsetof(LoaderWorkArea, lines_left) == 0x14a);
static_assert(offsetof(LoaderWorkArea, line_span) == 0x14c);
static_assert(offsetof(LoaderWorkArea, fade_table) == 0x150);
static_assert(offsetof(LoaderWorkArea, line_buffer) == LINE_BUFFER_OFFSET);
static_assert(sizeof(LoaderWorkArea) == INPUT_BUFFER_OFFSET);
static_assert(alignof(LoaderWorkArea) <= 16, "the work area starts on a 16-byte boundary");
static_assert(6 * PI_MAX_WIDTH == sizeof(LoaderWorkArea::line_buffer));
static_assert(MIN_USABLE_SIZE == 8098);

}  // namespace pi
