// The decoder: the compressed body into the six-line buffer, two pixels at a time, each
// complete group of four lines handed to a sink.
//
// Pixels are one byte each, colour number in bits 7-4, so a pixel byte is also the offset of
// its colour's list in colour_table. The line buffer holds six lines: lines 0 and 1 are the
// history (the two lines above the group), lines 2 to 5 the group being decoded. The six lines
// are one run of pixels: one line up is always `width` pixels back.
//
// A code starts with a position, the place a copy comes from, in pixels back:
//   0 0     left        2 if the two pixels before are the same colour, else 4   (held as 4)
//   0 1     up          width
//   1 0     two up      2 x width
//   1 1 0   up right    width - 1
//   1 1 1   up left     width + 1
// Positions are told apart by the distance they hold. A position other than the last copy's
// starts a copy, whose length in pairs follows:
//   0                         1
//   1 0 b                     2 + b
//   1 1 0 bb                  4 + bb
//   1 1 1 0 bbb               8 + bbb
//   k ones, 0, k bits         2^k + the field
// The same position as the last copy's starts a colour run: pairs of colours, each pair
// followed by 1 (another pair) or 0 (the run ends, and the next position starts a copy). A
// colour is an index into the move-to-front list of the colour before it:
//   1 0    index 0          0 1 0 bb    4 + bb
//   1 1    index 1          0 1 1 bbb   8 + bbb
//   0 0 b  2 + b
// The chosen colour moves to the front of its list; a pair's second colour is read from the
// list of its first.
//
// Every bit string decodes, and every load ends: a length's run of ones stops at seventeen
// (the bit after them ends it, whatever it is), the length keeps its low 17 bits, and a length
// of 0 copies one pair, so every code writes at least one pair.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "piload/bit_reader.h"
#include "piload/load.h"
#include "piload/pi_load.h"
#include "piload/sink.h"
#include "piload/work_area.h"

namespace piload {

// The colour lists at the start of every load: entry k of list c is colour (c - k) mod 16.
void build_colour_table(LoaderWorkArea& area);

template <LineSink Sink>
class Decoder {
 public:
  Decoder(Load& load, Sink& sink)
      : sink_(sink),
        area_(*load.area),
        bits_(load),
        buffer_(area_.line_buffer),
        resume_(area_.bytes() + area_.resume_offset),
        end_(area_.bytes() + area_.line_buffer_end),
        width_(area_.width),
        rewind_(area_.rewind_distance),
        held_{4, width_, 2 * width_, width_ - 1, width_ + 1} {}

  // Decodes until the picture's last line has been handed on (PI_OK) or a read has failed (its
  // DOS error).
  int16_t decode_picture() {
    build_colour_table(area_);
    // Lines 2-5 start as colour 0, so no pixel of an earlier use of the buffer comes through.
    std::memset(resume_, 0, end_ - resume_);

    // The start pair stands for the two lines above the picture.
    const uint8_t first = read_colour(0);
    const uint8_t second = read_colour(first);
    for (uint8_t* p = buffer_; p != resume_; p += 2) {
      p[0] = first;
      p[1] = second;
    }
    out_ = resume_;

    size_t last_held = NO_POSITION;
    for (;;) {
      const unsigned position = read_position();
      if (held_[position] == last_held) {
        if (!colour_run()) return status_;
        last_held = NO_POSITION;
      } else {
        last_held = held_[position];
        if (!copy_pairs(position, read_length())) return status_;
      }
    }
  }

 private:
  static constexpr size_t NO_POSITION = SIZE_MAX;
  static constexpr unsigned MAX_LENGTH_ONES = 17;
  static constexpr uint32_t LENGTH_MASK = 0x1ffff;  // the count is 17 bits wide

  unsigned read_position() {
    if (bits_.read_bit() == 0) return bits_.read_bit();  // 0 0 left, 0 1 up
    if (bits_.read_bit() == 0) return 2;                 // 1 0 two up
    return 3 + bits_.read_bit();                         // 1 1 0 up right, 1 1 1 up left
  }

  uint32_t read_length() {
    unsigned ones = 0;
    while (ones < MAX_LENGTH_ONES && bits_.read_bit()) ++ones;
    if (ones == MAX_LENGTH_ONES) bits_.read_bit();  // ends the run whatever it is
    const uint32_t length = ((1u << ones) | bits_.read_bits(ones)) & LENGTH_MASK;
    return length != 0 ? length : 1;
  }

  // One colour from the list of `previous`, moved to the front of that list.
  uint8_t read_colour(uint8_t previous) {
    unsigned index;
    if (bits_.read_bit()) {
      index = bits_.read_bit();  // 1 0, 1 1
    } else if (bits_.read_bit() == 0) {
      index = 2 + bits_.read_bit();  // 0 0 b
    } else if (bits_.read_bit() == 0) {
      index = 4 + bits_.read_bits(2);  // 0 1 0 bb
    } else {
      index = 8 + bits_.read_bits(3);  // 0 1 1 bbb
    }
    uint8_t* list = area_.colour_table + previous;
    const uint8_t colour = list[index];
    std::memmove(list + 1, list, index);
    list[0] = colour;
    return colour;
  }

  // Copies `count` pairs from the position's source, across as many groups as it takes; the
  // source moves back with every group handed on, so it keeps pointing at the same pixels.
  bool copy_pairs(unsigned position, uint32_t count) {
    size_t back = held_[position];
    if (position == 0) back = out_[-1] == out_[-2] ? 2 : 4;
    const uint8_t* source = out_ - back;
    for (;;) {
      const size_t pairs = std::min<size_t>(count, (end_ - out_) / 2);
      copy_stretch(source, back, 2 * pairs);
      out_ += 2 * pairs;
      source += 2 * pairs;
      count -= static_cast<uint32_t>(pairs);
      if (out_ == end_) {
        if (!flush_lines()) return false;
        out_ = resume_;
        source -= rewind_;
      }
      if (count == 0) return true;
    }
  }

  // Copies `bytes` (whole pairs) from `source`, `back` pixels before the write position, in
  // ascending order, so that a source overlapping its destination repeats.
  void copy_stretch(const uint8_t* source, size_t back, size_t bytes) {
    uint8_t* dest = out_;
    if (source < buffer_) {
      // Only at width 1 can "four back" from a group's first pair reach before the line
      // buffer; the pair there reads as colour 0.
      dest[0] = dest[1] = 0;
      dest += 2;
      source += 2;
      bytes -= 2;
    }
    if (back >= 2) {
      // Each stretch of `back` bytes is written before it is read again.
      while (bytes != 0) {
        const size_t chunk = std::min(bytes, back);
        std::memcpy(dest, source, chunk);
        dest += chunk;
        source += chunk;
        bytes -= chunk;
      }
    } else {
      // Width 1: a pair read from itself or from one back is read whole before it is written.
      for (; bytes != 0; bytes -= 2, dest += 2, source += 2) {
        const uint8_t a = source[0], b = source[1];
        dest[0] = a;
        dest[1] = b;
      }
    }
  }

  bool colour_run() {
    uint8_t previous = out_[-1];
    do {
      const uint8_t first = read_colour(previous);
      const uint8_t second = read_colour(first);
      out_[0] = first;
      out_[1] = second;
      out_ += 2;
      previous = second;
      if (out_ == end_) {
        if (!flush_lines()) return false;
        out_ = resume_;
      }
    } while (bits_.read_bit());
    return true;
  }

  // The group is complete: the sink's group start, lines 4 and 5 kept as the history, then
  // the group's lines that belong to the picture handed on. False when the load ends here.
  bool flush_lines() {
    if (bits_.failed()) {
      status_ = static_cast<int16_t>(bits_.error());
      return false;
    }
    if constexpr (requires { sink_.begin_group(); }) sink_.begin_group();
    std::memcpy(buffer_, end_ - 2 * width_, 2 * width_);
    const unsigned count = std::min<unsigned>(4, area_.lines_left);
    sink_.write_lines(resume_, static_cast<uint16_t>(width_), count);
    area_.lines_left = static_cast<uint16_t>(area_.lines_left - count);
    if (area_.lines_left == 0) {
      status_ = PI_OK;
      return false;
    }
    return true;
  }

  Sink& sink_;
  LoaderWorkArea& area_;
  BitReader bits_;
  uint8_t* const buffer_;  // line 0
  uint8_t* const resume_;  // line 2
  uint8_t* const end_;     // past line 5
  const size_t width_;
  const size_t rewind_;
  const size_t held_[5];  // the distance each position holds
  uint8_t* out_ = nullptr;
  int16_t status_ = PI_OK;
};

}  // namespace piload
