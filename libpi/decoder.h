// The decoder: the compressed body into the six-line buffer, two pixels at a time, each
// complete group of four lines handed to a sink.
//
// Pixels are one byte each, colour number in bits 7-4, so a pixel byte is also the offset of
// its colour's list in colour_table. The line buffer holds six lines: lines 0 and 1 are the
// history (the two lines above the group), lines 2 to 5 the group being decoded. The six lines
// are one run of pixels: one line up is always `width` pixels back.
//
// The codes' bit patterns are the rows of pi_format.h. A code starts with a position, the
// place a copy comes from, in pixels back:
//   left        2 if the two pixels before are the same colour, else 4   (held as 4)
//   up          width
//   two up      2 x width
//   up right    width - 1
//   up left     width + 1
// Positions are told apart by the distance they hold. A position other than the last copy's
// starts a copy, whose length in pairs follows. The same position as the last copy's starts a
// colour run: pairs of colours, each pair followed by 1 (another pair) or 0 (the run ends, and
// the next position starts a copy). A colour is an index into the move-to-front list of the
// colour before it.
// The chosen colour moves to the front of its list; a pair's second colour is read from the
// list of its first.
//
// Every bit string decodes, and every load ends: a length's run of ones stops at sixty-three
// (the bit after them ends it, whatever it is), the length keeps its low 17 bits, and a length
// of 0 copies one pair, so every code writes at least one pair.
#pragma once

#include <cstdint>
#include <type_traits>

#include "libpi/load.h"
#include "libpi/sink.h"
#include "libpi/work_area.h"

namespace pi {

// A sink of any type as the decoder calls it: once a group, so through a pointer, which keeps
// the decoder's body in one place for every sink.
class LineSinkRef {
 public:
  template <LineSink Sink>
  requires(!std::is_same_v<Sink, LineSinkRef>)  // a copy is a copy, not a sink of a sink
      explicit LineSinkRef(Sink& sink)
      : sink_(&sink),
        write_lines_([](void* self, const uint8_t* lines, uint16_t width, unsigned count) {
          static_cast<Sink*>(self)->write_lines(lines, width, count);
        }) {
    if constexpr (requires { sink.begin_group(); }) {
      begin_group_ = [](void* self) { static_cast<Sink*>(self)->begin_group(); };
    }
  }
  void begin_group() const {
    if (begin_group_ != nullptr) begin_group_(sink_);
  }
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) const {
    write_lines_(sink_, lines, width, count);
  }

 private:
  void* sink_;
  void (*write_lines_)(void*, const uint8_t*, uint16_t, unsigned);
  void (*begin_group_)(void*) = nullptr;
};

struct Decoded {
  int16_t status;            // PI_OK once the last line is handed on, or a read's DOS error
  unsigned lines_from_file;  // lines handed on before the first group that took bits past the
                             // file's end; the height when none did
};

// Decodes the body from the load's input position until the picture's last line has been
// handed to the sink or a read has failed. The work area's geometry is the header's.
Decoded decode_picture(Load& load, LineSinkRef sink);

// The colour lists at the start of every load: entry k of list c is colour (c - k) mod 16.
void build_colour_table(LoaderWorkArea& area);

}  // namespace pi
