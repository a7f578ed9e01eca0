// Reading the picture file's header: checks, placement, geometry and palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libpi/load.h"

namespace pi {

// The header of a picture file as read, for tools; the loader itself keeps only what it needs
// in the work area and fills this only when asked to.
struct PiHeader {
  struct Position {
    uint16_t x = 0;
    uint16_t y = 0;
  };
  // False: the comment, the text and the position records are only measured (their sizes and
  // the last position below), so that reading a header takes no memory of its own.
  bool keep_text = true;
  std::string comment;       // the text before the 0x1a
  std::string further_text;  // the text after the 0x1a, up to the zero byte
  std::size_t comment_size = 0, further_text_size = 0;
  uint8_t mode = 0;  // bit 7: no palette in the file
  std::array<uint8_t, 2> aspect{};
  uint8_t planes = 0;
  std::array<uint8_t, 4> saver_code{};
  uint16_t extension_length = 0;
  uint32_t extension_offset = 0;    // file offset of the extension's first record
  uint32_t record_count = 0;        // the whole records scanned, position and transparent ones
  std::vector<Position> positions;  // the position records scanned, in file order
  std::optional<Position> last_position;      // the last of them, which a load uses
  std::optional<uint8_t> transparent_colour;  // the first transparent-colour record's colour
  uint16_t width = 0;
  uint16_t height = 0;
  bool file_palette = false;  // the palette came from the file, not the default table
  std::array<std::array<uint8_t, 3>, 16> palette{};  // red, green, blue levels 0-15
  uint32_t body_offset = 0;  // file offset of the first byte of compressed data
};

// Checks and reads the header from the input position on, refilling the input as its blocks are
// used up, fills the work area's placement, geometry and palette, and leaves the input position
// on the first byte of compressed data. Sets the display mode up on the way with OPT_SET_MODE.
// Returns PI_OK, or the status that ends the load (-31, -32, -33, -34 or a read's DOS error).
int16_t read_header(Load& load, PiHeader* header);

}  // namespace pi
