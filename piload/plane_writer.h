// The loader's sink: decoded lines into the four graphics planes of the drawing page.
#pragma once

#include <cstdint>

#include "libpi/work_area.h"

namespace piload {

using pi::LoaderWorkArea;

class PlaneWriter {
 public:
  // How full bytes without transparency reach the planes: one string move per plane and line,
  // or four byte writes per byte, the machine's plainest form, which the runs must equal.
  enum class Writes { runs, bytes };
  explicit PlaneWriter(Writes writes = Writes::runs) : writes_(writes) {}

  // Fixes the line layout of the load: edge bytes, full bytes, transparency.
  void begin_picture(LoaderWorkArea& area);
  // Moves on to page 1 when the group would start below the page's 400 lines.
  void begin_group();
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count);

 private:
  void write_line(const uint8_t* pixels, uint32_t offset);
  void write_runs(const uint8_t* pixels, uint16_t offset, unsigned count);
  void write_masked(uint32_t offset, const uint8_t (&planes)[4], uint8_t mask) const;
  uint8_t opaque_mask(const uint8_t (&planes)[4]) const;

  LoaderWorkArea* area_ = nullptr;
  unsigned first_bit_ = 0;    // pos_x mod 8
  unsigned lead_pixels_ = 0;  // pixels of the left edge byte, 0 when there is none
  uint8_t lead_mask_ = 0;
  unsigned full_bytes_ = 0;
  unsigned tail_pixels_ = 0;  // pixels of the right edge byte, 0 when there is none
  uint8_t tail_mask_ = 0;
  bool transparent_ = false;
  uint8_t invert_[4] = {};  // per plane, 0xff where the transparent colour has that bit
  Writes writes_;
  alignas(16) uint8_t runs_[4][PI_MAX_WIDTH / 8];  // a line's full bytes, plane by plane
  static_assert(sizeof runs_[0] * 8 >= PI_MAX_WIDTH);
};

}  // namespace piload
