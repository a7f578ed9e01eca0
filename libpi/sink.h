// Where the decoder's complete groups of lines go.
#pragma once

#include <cstdint>

namespace pi {

// A sink takes write_lines(lines, width, count): count lines (1 to 4) of width bytes each, top
// to bottom, one byte a pixel with its colour number in bits 7-4. It may also take
// begin_picture(const LoaderWorkArea&), once after the header, and begin_group(), at every
// group before the history lines are taken from it.
template <class S>
concept LineSink = requires(S& sink, const uint8_t* lines, uint16_t width, unsigned count) {
  sink.write_lines(lines, width, count);
};

}  // namespace pi
