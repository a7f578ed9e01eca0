// The picture file's header, whose layout pi_format.h states, read from the input buffer one
// field after another.
//
// The header may run over any number of blocks: the input is refilled as soon as a block's last
// byte is taken, as the decoder's input is. While the header is read, the count each read
// delivered is looked at: a header byte that the file does not have ends the load with
// PI_SHORT_FILE. Checks run in reading order, and the first that fails decides.
#include "libpi/header.h"

#include <algorithm>
#include <array>
#include <optional>

#include "libpi/format.h"
#include "libpi/load.h"

namespace pi {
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
  // A record starting on the extension's last byte reaches this far beyond it.
  uint8_t beyond_[PI_RECORD_BYTES - 1] = {};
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

// The header's steps in file order, each checking its own rules. A step returns PI_OK to go on,
// or the status that ends the load. The tools' header, when asked for, is filled as far as the
// reading got.
class HeaderReader {
 public:
  HeaderReader(Load& load, PiHeader* header)
      : area_(*load.area), source_(*load.source), input_(load), header_(header) {}

  int16_t read_magic() {
    uint8_t first, second;
    if (!input_.take(first)) return input_.failure();
    if (first != PI_MAGIC_0) return PI_NOT_PI;
    if (!input_.take(second)) return input_.failure();
    if (second != PI_MAGIC_1) return PI_NOT_PI;
    return PI_OK;
  }

  // Echoing, the comment ends at its 0x1a and the text then at the zero byte; otherwise
  // everything up to the first zero byte is skipped, a 0x1a among it.
  int16_t read_comment() {
    bool in_comment = true;
    if (area_.options & OPT_ECHO_COMMENT) {
      if (const int16_t status = echo_comment(); status != PI_OK) return status;
      in_comment = false;
    }
    for (uint8_t byte;;) {
      if (!input_.take(byte)) return input_.failure();
      if (byte == PI_TEXT_END) return PI_OK;
      if (header_ == nullptr) continue;
      if (in_comment && byte == PI_COMMENT_END) {
        in_comment = false;
      } else {
        ++(in_comment ? header_->comment_size : header_->further_text_size);
        if (header_->keep_text) {
          (in_comment ? header_->comment : header_->further_text)
              .push_back(static_cast<char>(byte));
        }
      }
    }
  }

  int16_t read_mode_and_aspect() {
    if (!input_.take(mode_) || !input_.take(aspect_[0]) || !input_.take(aspect_[1])) {
      return input_.failure();
    }
    return PI_OK;
  }

  // The display mode is set up only for a picture of sixteen colours.
  int16_t read_planes() {
    uint8_t planes;
    if (!input_.take(planes)) return input_.failure();
    if (header_) {
      header_->mode = mode_;
      header_->aspect = aspect_;
      header_->planes = planes;
    }
    if (planes != PI_PLANES_16_COLOURS) return PI_NOT_16_COLOURS;
    if (area_.options & OPT_SET_MODE) source_.set_graphics_mode(area_, aspect_[0], aspect_[1]);
    return PI_OK;
  }

  int16_t read_saver_code() {
    for (unsigned i = 0; i < 4; ++i) {
      uint8_t byte;
      if (!input_.take(byte)) return input_.failure();
      if (header_) header_->saver_code[i] = byte;
    }
    return PI_OK;
  }

  // The records, then the placement they leave: a negative x or y is the file's, else 0.
  int16_t read_extension() {
    uint16_t length;
    if (!input_.take_word(length)) return input_.failure();
    if (header_) {
      header_->extension_length = length;
      header_->extension_offset = input_.offset();
    }
    scan_.emplace(input_, length);
    if (!read_records() || !scan_->skip_rest()) return input_.failure();
    if (area_.pos_x < 0) area_.pos_x = static_cast<int16_t>(file_position_ ? file_x_ : 0);
    if (area_.pos_y < 0) area_.pos_y = static_cast<int16_t>(file_position_ ? file_y_ : 0);
    place(area_);
    return PI_OK;
  }

  // Each width and height check comes right after its word, the geometry between them.
  int16_t read_size() {
    uint16_t width, height;
    if (!take_size_word(*scan_, 0, width)) return input_.failure();
    area_.width = width;
    if (header_) header_->width = width;
    if (width == 0 || width > PI_MAX_WIDTH) return PI_BAD_SIZE;
    derive_geometry(area_);
    if (!take_size_word(*scan_, 2, height)) return input_.failure();
    area_.height = height;
    area_.lines_left = height;
    if (header_) header_->height = height;
    if (height == 0) return PI_BAD_SIZE;
    return PI_OK;
  }

  // The file's palette, or the default one for a file without; whatever the work area held
  // before is replaced either way.
  int16_t read_palette() {
    const bool in_file = !(mode_ & PI_MODE_NO_PALETTE);
    if (in_file) {
      for (uint8_t& level : area_.palette) {
        uint8_t byte;
        if (!input_.take(byte)) return input_.failure();
        level = byte >> PI_LEVEL_SHIFT;
      }
    } else {
      std::copy(PI_DEFAULT_PALETTE.begin(), PI_DEFAULT_PALETTE.end(), area_.palette);
    }
    if (header_) note_palette(in_file);
    return PI_OK;
  }

 private:
  int16_t echo_comment() {
    for (uint8_t byte;;) {
      if (!input_.take(byte)) return input_.failure();
      if (byte == PI_COMMENT_END) return PI_OK;
      source_.echo(byte);
      if (header_) {
        ++header_->comment_size;
        if (header_->keep_text) header_->comment.push_back(static_cast<char>(byte));
      }
    }
  }

  // The records up to the first of another type or the end of the extension; false when the
  // input fails.
  bool read_records() {
    while (scan_->next_record_inside()) {
      uint8_t type;
      if (!scan_->take(type)) return false;
      if (type == PI_RECORD_POSITION) {
        if (!read_position_record()) return false;
      } else if (type == PI_RECORD_TRANSPARENT) {
        if (!read_transparent_record()) return false;
      } else {
        return true;
      }
      // Counted once whole: a file that ends inside a record does not hold it.
      if (header_) ++header_->record_count;
    }
    return true;
  }

  // The last position record counts.
  bool read_position_record() {
    if (!scan_->take_word(file_x_) || !scan_->take_word(file_y_)) return false;
    file_position_ = true;
    if (header_) {
      header_->last_position = PiHeader::Position{file_x_, file_y_};
      if (header_->keep_text) header_->positions.push_back(*header_->last_position);
    }
    return true;
  }

  // Taking the file's colour sets OPT_TRANSPARENT, so only the first record taken counts; a
  // caller's colour of 255 refuses the file's.
  bool read_transparent_record() {
    uint8_t unused, colour;
    if (!scan_->take(unused) || !scan_->take(unused) || !scan_->take(unused) ||
        !scan_->take(colour)) {
      return false;
    }
    if (!(area_.options & OPT_TRANSPARENT) && area_.transparent_colour != IGNORE_FILE_TRANSPARENT) {
      area_.transparent_colour = colour;
      area_.options |= OPT_TRANSPARENT;
    }
    if (header_ && !header_->transparent_colour) header_->transparent_colour = colour;
    return true;
  }

  // The palette as the load keeps it, and where the body begins, for the tools.
  void note_palette(bool in_file) {
    header_->file_palette = in_file;
    for (unsigned c = 0; c < 16; ++c) {
      const uint8_t* levels = area_.palette + 3 * c;
      header_->palette[c] = {levels[0], levels[1], levels[2]};
    }
    header_->body_offset = input_.offset();
  }

  LoaderWorkArea& area_;
  LoadSource& source_;
  HeaderInput input_;
  PiHeader* header_;
  uint8_t mode_ = 0;
  std::array<uint8_t, 2> aspect_{};
  std::optional<ExtensionScan> scan_;  // from the extension on, which the size may overlap
  bool file_position_ = false;
  uint16_t file_x_ = 0, file_y_ = 0;
};

}  // namespace

// Checks run in reading order, and the first that fails decides.
int16_t read_header(Load& load, PiHeader* header) {
  HeaderReader reader(load, header);
  using Step = int16_t (HeaderReader::*)();
  for (const Step step :
       {&HeaderReader::read_magic, &HeaderReader::read_comment, &HeaderReader::read_mode_and_aspect,
        &HeaderReader::read_planes, &HeaderReader::read_saver_code, &HeaderReader::read_extension,
        &HeaderReader::read_size, &HeaderReader::read_palette}) {
    if (const int16_t status = (reader.*step)(); status != PI_OK) return status;
  }
  return PI_OK;
}

}  // namespace pi
