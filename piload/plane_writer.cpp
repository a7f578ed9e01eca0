// Lines into the graphics planes. Plane p holds bit p of every pixel's colour; a plane line is 80
// bytes, bit 7 the leftmost pixel of a byte. A line starts at vram_offset in the byte that holds
// pixel pos_x; pixels before pos_x in that byte and after the line's end in its last byte keep
// their colours, and so do pixels of the transparent colour.
//
// The charger is used only where a byte is partly kept: mode 0xc0 (read-modify-write, all four
// planes), the four plane bytes as tiles, then one write through plane 0's window whose 1 bits
// are the pixels that change. Bytes wholly inside the line and without transparency are plain
// writes: the line's bytes of each plane in one string move, as the machine offers it. The
// charger is off whenever a line is done.
//
// Bytes that would lie outside the 32,768-byte plane window are never written.
#include "piload/plane_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "piload/pi_load.h"
#include "platform/pc98.h"

namespace piload {
namespace {

inline constexpr uint16_t PAGE_BYTES = 32000;  // 400 lines of 80 bytes
inline constexpr uint32_t WINDOW_BYTES = 32768;

// Eight pixel bytes into the four plane bytes: bit 4 + p of each pixel's byte goes to plane p,
// the first pixel at bit 7.
inline void pack(const uint8_t* pixels, uint8_t (&planes)[4]) {
  uint64_t eight;
  std::memcpy(&eight, pixels, 8);
  constexpr uint64_t LOW_BITS = 0x0101010101010101;
  constexpr uint64_t GATHER = 0x8040201008040201;  // byte i's low bit to bit 63 - i
  planes[0] = static_cast<uint8_t>((((eight >> 4) & LOW_BITS) * GATHER) >> 56);
  planes[1] = static_cast<uint8_t>((((eight >> 5) & LOW_BITS) * GATHER) >> 56);
  planes[2] = static_cast<uint8_t>((((eight >> 6) & LOW_BITS) * GATHER) >> 56);
  planes[3] = static_cast<uint8_t>((((eight >> 7) & LOW_BITS) * GATHER) >> 56);
}

#if defined(__SSE2__)
// Sixteen pixel bytes into two bytes of each plane, the first eight in the low byte: the pixels
// of each eight reversed, so that the first lands in bit 7, and bit 4 + p of every byte
// gathered at once for plane p.
inline void pack16(const uint8_t* pixels, uint16_t (&planes)[4]) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1b), 0x1b);
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  planes[3] = static_cast<uint16_t>(_mm_movemask_epi8(v));
  planes[2] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi64(v, 1)));
  planes[1] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi64(v, 2)));
  planes[0] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi64(v, 3)));
}
#endif

// Up to eight pixels placed from bit 7 - first down; the other bits 0.
inline void pack_part(const uint8_t* pixels, unsigned first, unsigned count, uint8_t (&planes)[4]) {
  uint8_t eight[8] = {};
  std::memcpy(eight + first, pixels, count);
  pack(eight, planes);
}

}  // namespace

void PlaneWriter::begin_picture(LoaderWorkArea& area) {
  area_ = &area;
  const unsigned width = area.width;
  // The header refuses wider pictures, and runs_ holds a line's full bytes at the widest.
  assert(width <= PI_MAX_WIDTH);
  first_bit_ = static_cast<uint16_t>(area.pos_x) & 7;
  const unsigned span = first_bit_ + width;
  if (first_bit_ != 0 && span <= 8) {
    // The whole line lies in one byte: one edge byte masked on both sides.
    lead_pixels_ = width;
    lead_mask_ = static_cast<uint8_t>((0xffu >> first_bit_) & (0xffu << (8 - span)));
    full_bytes_ = 0;
    tail_pixels_ = 0;
  } else {
    lead_pixels_ = first_bit_ != 0 ? 8 - first_bit_ : 0;
    lead_mask_ = static_cast<uint8_t>(0xffu >> first_bit_);
    full_bytes_ = (width - lead_pixels_) / 8;
    tail_pixels_ = span % 8;
  }
  tail_mask_ = static_cast<uint8_t>(0xffu << (8 - tail_pixels_));

  transparent_ = (area.options & OPT_TRANSPARENT) != 0;
  for (unsigned p = 0; p < 4; ++p) {
    invert_[p] = (area.transparent_colour >> p) & 1 ? 0xff : 0x00;
  }
}

void PlaneWriter::begin_group() {
  LoaderWorkArea& area = *area_;
  if (area.vram_offset >= PAGE_BYTES) {
    area.vram_offset = static_cast<uint16_t>(area.vram_offset - PAGE_BYTES);
    area.state_flags |= pi::FLAG_PAGE1;
    pc98::out(pc98::PORT_DRAW_PAGE, 1);
  }
}

void PlaneWriter::write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
  LoaderWorkArea& area = *area_;
  for (unsigned i = 0; i < count; ++i, lines += width) {
    write_line(lines, area.vram_offset);
    area.vram_offset = static_cast<uint16_t>(area.vram_offset + pc98::BYTES_PER_LINE);
  }
}

// A pixel's bit is 1 when its colour is not the transparent one: each plane byte inverted
// where the transparent colour has a 1 in that plane's bit, the four ORed.
uint8_t PlaneWriter::opaque_mask(const uint8_t (&planes)[4]) const {
  return static_cast<uint8_t>((planes[0] ^ invert_[0]) | (planes[1] ^ invert_[1]) |
                              (planes[2] ^ invert_[2]) | (planes[3] ^ invert_[3]));
}

void PlaneWriter::write_masked(uint32_t offset, const uint8_t (&planes)[4], uint8_t mask) const {
  if (offset >= WINDOW_BYTES) return;
  if (transparent_) mask &= opaque_mask(planes);
  pc98::out(pc98::PORT_GRCG_MODE, pc98::GRCG_ON_RMW);
  for (uint8_t tile : planes) pc98::out(pc98::PORT_GRCG_TILE, tile);
  pc98::plane_write(pc98::SEG_PLANE0, static_cast<uint16_t>(offset), mask);
}

// The full bytes of a line, packed plane by plane into runs, each run then one string move
// into its plane's window. With the charger off a write reaches its own plane alone, so the four
// runs leave the planes as the four plain writes at every byte would.
void PlaneWriter::write_runs(const uint8_t* pixels, uint16_t offset, unsigned count) {
  unsigned i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= count; i += 2, pixels += 16) {
    uint16_t two[4];
    pack16(pixels, two);
    for (unsigned p = 0; p < 4; ++p) std::memcpy(&runs_[p][i], &two[p], 2);
  }
#endif
  for (; i < count; ++i, pixels += 8) {
    uint8_t planes[4];
    pack(pixels, planes);
    for (unsigned p = 0; p < 4; ++p) runs_[p][i] = planes[p];
  }
  const auto n = static_cast<uint16_t>(count);
  pc98::plane_write_run(pc98::SEG_PLANE0, offset, runs_[0], n);
  pc98::plane_write_run(pc98::SEG_PLANE1, offset, runs_[1], n);
  pc98::plane_write_run(pc98::SEG_PLANE2, offset, runs_[2], n);
  pc98::plane_write_run(pc98::SEG_PLANE3, offset, runs_[3], n);
}

void PlaneWriter::write_line(const uint8_t* pixels, uint32_t offset) {
  uint8_t planes[4];
  if (lead_pixels_ != 0) {
    pack_part(pixels, first_bit_, lead_pixels_, planes);
    write_masked(offset, planes, lead_mask_);
    if (offset < WINDOW_BYTES) pc98::out(pc98::PORT_GRCG_MODE, pc98::GRCG_OFF);
    pixels += lead_pixels_;
    ++offset;
  }

  // Full bytes past the end of the window are left out.
  const unsigned shown =
      offset < WINDOW_BYTES ? std::min<uint32_t>(full_bytes_, WINDOW_BYTES - offset) : 0;
  if (transparent_) {
    for (unsigned i = 0; i < shown; ++i, pixels += 8) {
      pack(pixels, planes);
      write_masked(offset + i, planes, 0xff);
    }
  } else if (writes_ == Writes::runs) {
    write_runs(pixels, static_cast<uint16_t>(offset), shown);
    pixels += 8 * shown;
  } else {
    for (unsigned i = 0; i < shown; ++i, pixels += 8) {
      pack(pixels, planes);
      const auto at = static_cast<uint16_t>(offset + i);
      pc98::plane_write(pc98::SEG_PLANE0, at, planes[0]);
      pc98::plane_write(pc98::SEG_PLANE1, at, planes[1]);
      pc98::plane_write(pc98::SEG_PLANE2, at, planes[2]);
      pc98::plane_write(pc98::SEG_PLANE3, at, planes[3]);
    }
  }
  pixels += 8 * (full_bytes_ - shown);
  offset += full_bytes_;
  pc98::out(pc98::PORT_GRCG_MODE, pc98::GRCG_OFF);

  if (tail_pixels_ != 0) {
    pack_part(pixels, 0, tail_pixels_, planes);
    write_masked(offset, planes, tail_mask_);
    if (offset < WINDOW_BYTES) pc98::out(pc98::PORT_GRCG_MODE, pc98::GRCG_OFF);
  }
}

}  // namespace piload
