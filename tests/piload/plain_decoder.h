// A second decoder of Pi files, kept deliberately plain: one bit at a time, no tables, no
// look-ahead, the six-line buffer held as the picture's rules describe it. The loader's own
// decoder is checked against it (in the tests and in a fuzz target), so it is written to be
// read, not to be fast.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace plain_decoder {

struct Header {
  uint16_t width = 0;
  uint16_t height = 0;
  std::array<uint8_t, 48> palette{};  // red, green, blue of colours 0-15, levels 0-15
  std::size_t body = 0;               // offset of the first byte of compressed data
};

// The header of a whole file, or nothing when the file is no 16-colour Pi file or ends inside
// its header. `echoed_comment`: read as a load with the comment echoed reads it, where the
// comment ends at its 0x1a and the text after it at the next zero byte (otherwise everything up
// to the first zero byte is skipped). Width and height are not checked.
std::optional<Header> read_header(const std::vector<uint8_t>& file, bool echoed_comment = false);

struct Picture {
  std::vector<uint8_t> pixels;  // colour numbers 0-15, row by row
  bool complete = false;        // false: the body ended before the last group did; `pixels` holds
                                // the picture's pixels decoded until then
};

// Decodes a body of width 1 to 1,280 and any height.
Picture decode_body(const uint8_t* body, std::size_t size, int width, int height);

}  // namespace plain_decoder
