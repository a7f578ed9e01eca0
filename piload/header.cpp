// The picture file's header, read in place from the input buffer.
//
//   "Pi"                     magic, 0x50 0x69
//   comment 0x1a             text, echoed with OPT_ECHO_COMMENT
//   further text 0x00        skipped
//   mode                     bit 7: no palette follows
//   aspect (2)               chooses 200 or 400 display lines
//   planes                   must be 4
//   saver code (4)           skipped
//   extension length L (2)   big-endian, then L bytes of records:
//                              1 x(2) y(2)            the file's position
//                              2 any(3) colour        the file's transparent colour
//                              anything else          ends the scan
//   width (2), height (2)    big-endian
//   palette (48)             without mode bit 7: red, green, blue of colours 0-15, level in
//                            the high four bits
//   compressed picture
//
// The header may run over any number of blocks: the input is refilled as soon as a block's last
// byte is taken, as the decoder's input is. While the header is read, the count each read
// delivered is looked at: a header byte that the file does not have ends the load with
// PI_SHORT_FILE. Checks run in reading order, and the first that fails decides.
#include "piload/header.h"

#include <algorithm>
#include <iterator>

#include "piload/palette.h"
#include "piload/pi_format.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"

namespace piload {
namespace {

inline constexpr uint8_t IGNORE_FILE_TRANSPARENT = 255;

// Header bytes in file order, across refills.
class HeaderInput {
 public:
  explicit HeaderInput(Load& load) : load_(load) {}

  // False when the file has no such byte or a refill failed; failure() then says which.
  bool take(uint8_t& byte) {
    if (load_.in >= load_.delivered_end) {
      failure_ = PI_SHORT_FILE;
      return false;
    }
    byte = *load_.in++;
    ++offset_;
    if (load_.in == load_.input_end) {
      const RefillResult refill = refill_input(load_);
      if (refill.error != 0) {
        failure_ = static_cast<int16_t>(refill.error);
        return false;
      }
    }
    return true;
  }

  bool take_word(uint16_t& word) {  // big-endian
    uint8_t high, low;
    if (!take(high) || !take(low)) return false;
    word = static_cast<uint16_t>(high << 8 | low);
    return true;
  }

  int16_t failure() const { return failure_; }
  uint32_t offset() const { return offset_; }

 private:
  Load& load_;
  int16_t failure_ = PI_OK;
  uint32_t offset_ = 0;  // header bytes taken so far
};

// The extension's records. A record is scanned when it starts inside the extension, even if it
// runs on past it; the bytes it then takes are those of the width and height, which are kept
// for them, since reading goes on at the end of the extension.
class ExtensionScan {
 public:
  ExtensionScan(HeaderInput& input, uint16_t length) : input_(input), length_(length) {}

  bool take(uint8_t& byte) {
    if (taken_ < length_) {
      ++taken_;
      return input_.take(byte);
    }
    if (!input_.take(byte)) return false;
    beyond_[beyond_count_++] = byte;
    ++taken_;
    return true;
  }

  bool take_word(uint16_t& word) {
    uint8_t high, low;
    if (!take(high) || !take(low)) return false;
    word = static_cast<uint16_t>(high << 8 | low);
    return true;
  }

  bool next_record_inside() const { return taken_ < length_; }

  // Skips what the scan left of the extension.
  bool skip_rest() {
    uint8_t byte;
    while (taken_ < length_) {
      if (!take(byte)) return false;
    }
    return true;
  }

  // The n-th byte after the extension: kept if a record reached it, else read now.
  bool byte_after(unsigned n, uint8_t& byte) {
    if (n < beyond_count_) {
      byte = beyond_[n];
      return true;
    }
    return input_.take(byte);
  }

 private:
  HeaderInput& input_;
  uint32_t length_;
  uint32_t taken_ = 0;
  uint8_t beyond_[4] = {};  // a record starting on the extension's last byte reaches 4 further
  unsigned beyond_count_ = 0;
};

bool take_size_word(ExtensionScan& scan, unsigned first, uint16_t& word) {
  uint8_t high, low;
  if (!scan.byte_after(first, high) || !scan.byte_after(first + 1, low)) return false;
  word = static_cast<uint16_t>(high << 8 | low);
  return true;
}

// Placement, in unsigned 16-bit arithmetic.
void place(LoaderWorkArea& area) {
  const uint16_t x = static_cast<uint16_t>(area.pos_x);
  const uint16_t y = static_cast<uint16_t>(area.pos_y);
  area.vram_offset = static_cast<uint16_t>(x / 8 + 80 * y);
}

void derive_geometry(LoaderWorkArea& area) {
  const uint16_t x = static_cast<uint16_t>(area.pos_x);
  const uint16_t w = area.width;
  area.line_span = static_cast<uint16_t>((x & 7) + w);
  area.resume_offset = static_cast<uint16_t>(LINE_BUFFER_OFFSET + 2 * w);
  area.rewind_distance = static_cast<uint16_t>(4 * w);
  area.line_buffer_end = static_cast<uint16_t>(LINE_BUFFER_OFFSET + 6 * w);
}

}  // namespace

int16_t read_header(Load& load, PiHeader* header) {
  LoaderWorkArea& area = *load.area;
  HeaderInput input(load);
  uint8_t byte = 0;

  if (!input.take(byte)) return input.failure();
  if (byte != PI_MAGIC_0) return PI_NOT_PI;
  if (!input.take(byte)) return input.failure();
  if (byte != PI_MAGIC_1) return PI_NOT_PI;

  // Echoing, the comment ends at its 0x1a and the text then at the zero byte; otherwise
  // everything up to the first zero byte is skipped, a 0x1a among it.
  bool in_comment = true;
  if (area.options & OPT_ECHO_COMMENT) {
    for (;;) {
      if (!input.take(byte)) return input.failure();
      if (byte == PI_COMMENT_END) break;
      pc98::dos_write_char(byte);
      if (header) header->comment.push_back(static_cast<char>(byte));
    }
    in_comment = false;
  }
  for (;;) {
    if (!input.take(byte)) return input.failure();
    if (byte == PI_TEXT_END) break;
    if (header == nullptr) continue;
    if (in_comment && byte == PI_COMMENT_END) {
      in_comment = false;
    } else {
      (in_comment ? header->comment : header->further_text).push_back(static_cast<char>(byte));
    }
  }

  uint8_t mode, aspect_first, aspect_second, planes;
  if (!input.take(mode) || !input.take(aspect_first) || !input.take(aspect_second) ||
      !input.take(planes)) {
    return input.failure();
  }
  if (header) {
    header->mode = mode;
    header->aspect = {aspect_first, aspect_second};
    header->planes = planes;
  }
  if (planes != PI_PLANES_16_COLOURS) return PI_NOT_16_COLOURS;
  if (area.options & OPT_SET_MODE) set_graphics_mode(area, aspect_first, aspect_second);

  for (unsigned i = 0; i < 4; ++i) {
    if (!input.take(byte)) return input.failure();
    if (header) header->saver_code[i] = byte;
  }

  uint16_t extension_length;
  if (!input.take_word(extension_length)) return input.failure();
  if (header) header->extension_length = extension_length;
  ExtensionScan scan(input, extension_length);
  bool file_position = false;
  uint16_t file_x = 0, file_y = 0;
  while (scan.next_record_inside()) {
    uint8_t type;
    if (!scan.take(type)) return input.failure();
    if (type == PI_RECORD_POSITION) {
      if (!scan.take_word(file_x) || !scan.take_word(file_y)) return input.failure();
      file_position = true;  // the last one counts
      if (header) header->positions.push_back({file_x, file_y});
    } else if (type == PI_RECORD_TRANSPARENT) {
      uint8_t colour;
      if (!scan.take(byte) || !scan.take(byte) || !scan.take(byte) || !scan.take(colour)) {
        return input.failure();
      }
      // Taking it sets OPT_TRANSPARENT, so only the first record taken counts.
      if (!(area.options & OPT_TRANSPARENT) && area.transparent_colour != IGNORE_FILE_TRANSPARENT) {
        area.transparent_colour = colour;
        area.options |= OPT_TRANSPARENT;
      }
      if (header && !header->transparent_colour) header->transparent_colour = colour;
    } else {
      break;
    }
  }
  if (!scan.skip_rest()) return input.failure();

  if (area.pos_x < 0) area.pos_x = static_cast<int16_t>(file_position ? file_x : 0);
  if (area.pos_y < 0) area.pos_y = static_cast<int16_t>(file_position ? file_y : 0);
  place(area);

  uint16_t width, height;
  if (!take_size_word(scan, 0, width)) return input.failure();
  area.width = width;
  if (header) header->width = width;
  if (width == 0 || width > PI_MAX_WIDTH) return PI_BAD_SIZE;
  derive_geometry(area);

  if (!take_size_word(scan, 2, height)) return input.failure();
  area.height = height;
  area.lines_left = height;
  if (header) header->height = height;
  if (height == 0) return PI_BAD_SIZE;

  if (!(mode & PI_MODE_NO_PALETTE)) {
    for (uint8_t& level : area.palette) {
      if (!input.take(byte)) return input.failure();
      level = byte >> PI_LEVEL_SHIFT;
    }
  } else {
    std::copy(PI_DEFAULT_PALETTE.begin(), PI_DEFAULT_PALETTE.end(), area.palette);
  }
  if (header) {
    header->file_palette = !(mode & PI_MODE_NO_PALETTE);
    for (unsigned c = 0; c < 16; ++c) {
      header->palette[c] = {area.palette[3 * c], area.palette[3 * c + 1], area.palette[3 * c + 2]};
    }
    header->body_offset = input.offset();
  }
  return PI_OK;
}

}  // namespace piload
