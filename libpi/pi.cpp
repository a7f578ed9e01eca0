// The C API, the picture core's face: the header reader and decoder read the caller's bytes block
// by block as a load of the program reads its file, in a work buffer of the call's own.
#include "pi/pi.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "libpi/bounds.h"
#include "libpi/decode.h"
#include "libpi/encoder.h"
#include "libpi/format.h"
#include "libpi/levels.h"
#include "libpi/memory.h"
#include "libpi/picture.h"
#include "libpi/sink.h"
#include "libpi/status.h"
#include "libpi/work_area.h"

static_assert(PI_MAX_INPUT_BYTES == pi::MAX_INPUT_BYTES);
static_assert(PI_DEFAULT_ENCODE_LEVEL == pi::DEFAULT_LEVEL);

#define LIBPI_TEXT(number) #number
#define LIBPI_NUMBER_TEXT(number) LIBPI_TEXT(number)
#define LIBPI_VERSION_TEXT            \
  LIBPI_NUMBER_TEXT(PI_VERSION_MAJOR) \
  "." LIBPI_NUMBER_TEXT(PI_VERSION_MINOR) "." LIBPI_NUMBER_TEXT(PI_VERSION_PATCH)

namespace {

// A header reader's record that keeps nothing but sizes, so that it takes no memory.
pi::PiHeader measured_header() {
  pi::PiHeader header;
  header.keep_text = false;
  return header;
}

// The picture into rows, as colour numbers or as RGBA through the palette the header gave, the
// transparent colour's alpha 0. The rows are the caller's, checked against the picture's size
// once the header is read and before a line is written, or taken then, one allocation, for a
// decode that gives the pixels (pixels null, the stride the width).
struct StrideSink {
  unsigned char* pixels;
  std::size_t stride;
  std::size_t capacity;
  int format;
  const pi::PiHeader* header;  // read before the first line
  bool allocated = false;      // the rows were taken here, and are the caller's once decoded
  unsigned width = 0;
  unsigned height = 0;
  std::size_t row = 0;
  std::array<std::array<unsigned char, 4>, 16> rgba{};
  int begin_picture(const pi::LoaderWorkArea& area) {
    width = area.width;
    height = area.height;
    const std::size_t row_bytes = std::size_t{width} * (format == PI_RGBA8 ? 4 : 1);
    if (pixels == nullptr) {
      stride = row_bytes;
      pixels = static_cast<unsigned char*>(std::malloc(row_bytes * height));
      if (pixels == nullptr) return PI_NO_MEMORY;
      allocated = true;
    } else {
      if (stride < row_bytes) return PI_BAD_STRIDE;
      // The last row ends at stride * (height - 1) + row_bytes, asked without the product, which a
      // caller's stride could carry past the largest size and round to a small one.
      if (capacity < row_bytes || (height > 1 && (capacity - row_bytes) / (height - 1) < stride)) {
        return PI_BUFFER_TOO_SMALL;
      }
    }
    for (unsigned c = 0; c < 16; ++c) {
      for (unsigned k = 0; k < 3; ++k) {
        rgba[c][k] = pi::level_to_8bit(header->palette[c][k]);
      }
      rgba[c][3] = 255;
    }
    if (header->transparent_colour) rgba[*header->transparent_colour & 15][3] = 0;
    return PI_OK;
  }
  void write_lines(const uint8_t* lines, uint16_t line_width, unsigned count) {
    if (format == PI_COLOUR_NUMBERS && stride == width && line_width == width) {
      // Rows side by side, as the lines come: one run for the whole group.
      const unsigned n = std::min<std::size_t>(count, height - row);
      pi::to_colour_numbers(lines, pixels + row * stride, std::size_t{n} * width);
      row += n;
      const std::size_t next = std::min<std::size_t>(4, height - row);
      pi::prefetch_for_writing(pixels + row * stride, next * width);
      return;
    }
    for (unsigned l = 0; l < count && row < height; ++l, ++row) {
      const uint8_t* in = lines + std::size_t{l} * line_width;
      unsigned char* out = pixels + row * stride;
      if (format == PI_COLOUR_NUMBERS) {
        pi::to_colour_numbers(in, out, width);
      } else {
        for (unsigned x = 0; x < width; ++x) std::memcpy(out + 4 * x, rgba[in[x] >> 4].data(), 4);
      }
    }
    const std::size_t row_bytes = std::size_t{width} * (format == PI_RGBA8 ? 4 : 1);
    for (std::size_t r = row; r < height && r < row + 4; ++r) {
      pi::prefetch_for_writing(pixels + r * stride, row_bytes);
    }
  }
};

// The header as far as it was read.
void fill_header(const pi::PiHeader& read, const unsigned char* data, size_t size,
                 pi_header& header) {
  header = pi_header{};
  pi_info& info = header.info;
  info.transparent = -1;
  info.width = read.width;
  info.height = read.height;
  if (read.last_position) {
    info.x = read.last_position->x;
    info.y = read.last_position->y;
    info.has_position = 1;
  }
  info.transparent = read.transparent_colour ? int{*read.transparent_colour} : -1;
  info.aspect_x = read.aspect[0];
  info.aspect_y = read.aspect[1];
  for (unsigned c = 0; c < 16; ++c) {
    for (unsigned k = 0; k < 3; ++k) info.palette[c][k] = read.palette[c][k];
  }
  if (size >= 2 && data[0] == PI_MAGIC_0 && data[1] == PI_MAGIC_1) {  // the comment follows
    info.comment = reinterpret_cast<const char*>(data) + 2;
    info.comment_size = read.comment_size;
  }
  if (read.further_text_size != 0) {
    header.text = reinterpret_cast<const char*>(data) + 2 + read.comment_size + 1;
    header.text_size = read.further_text_size;
  }
  header.mode = read.mode;
  header.planes = read.planes;
  std::memcpy(header.saver_code, read.saver_code.data(), 4);
  header.extension_size = read.extension_length;
  if (read.record_count != 0) {
    header.records = data + read.extension_offset;
    header.record_count = read.record_count;
  }
  header.file_palette = read.file_palette ? 1 : 0;
  header.body_offset = read.body_offset;
}

// A header of which nothing is known: no transparent colour among the rest.
pi_header unknown_header() {
  pi_header header{};
  header.info.transparent = -1;
  return header;
}

template <typename Word, std::size_t N>
bool reserved_zero(const Word (&reserved)[N]) {
  for (const Word word : reserved) {
    if (word != 0) return false;
  }
  return true;
}

// The options' work size, or a status for options that cannot be read.
int work_size_of(const pi_decode_options* options, unsigned& work_size) {
  work_size = pi::PROGRAM_WORK_SIZE;
  if (options == nullptr) return PI_OK;
  if (!reserved_zero(options->reserved)) return PI_RESERVED_NOT_ZERO;
  work_size = options->work_size;
  return PI_OK;
}

int read_header(const void* data, size_t size, pi_header& header) {
  header = unknown_header();
  if (const int status = pi::check_input(data, size, pi::PROGRAM_WORK_SIZE); status != PI_OK) {
    return status;
  }
  try {
    const pi::CallBuffer buffer(pi::PROGRAM_WORK_SIZE);
    if (!buffer.ok()) return PI_NO_MEMORY;
    const auto* bytes = static_cast<const unsigned char*>(data);
    pi::PiHeader read = measured_header();
    const int status =
        pi::read_memory_header(bytes, size, buffer.work(), pi::PROGRAM_WORK_SIZE, &read);
    fill_header(read, bytes, size, header);
    return status;
  } catch (const std::bad_alloc&) {
    return PI_NO_MEMORY;
  }
}

// One pass: the header into info, the rows checked against it (or taken, for pixels null), then
// the picture into them. Takes no memory of its own for the program's work size; the rows it
// takes are in sink.pixels on PI_OK and PI_SHORT_BODY, and freed on any other status.
int decode_rows(const void* data, size_t size, unsigned work_size, StrideSink& sink, pi_info& info,
                unsigned& lines_from_file) {
  info = unknown_header().info;
  lines_from_file = 0;
  if (const int status = pi::check_input(data, size, work_size); status != PI_OK) return status;
  int status = PI_OK;
  try {
    const pi::CallBuffer buffer(work_size);
    if (!buffer.ok()) return PI_NO_MEMORY;
    const auto* bytes = static_cast<const unsigned char*>(data);
    pi::PiHeader read = measured_header();
    sink.header = &read;
    const pi::MemoryDecode decoded = pi::decode_memory(
        bytes, size, buffer.work(), static_cast<uint16_t>(work_size), sink, &read);
    pi_header header;
    fill_header(read, bytes, size, header);
    info = header.info;
    status = decoded.status;
    if (status == PI_OK) {
      lines_from_file = decoded.lines_from_file;
      if (lines_from_file < info.height) status = PI_SHORT_BODY;
    }
  } catch (const std::bad_alloc&) {
    status = PI_NO_MEMORY;
  }
  if (status != PI_OK && status != PI_SHORT_BODY && sink.allocated) {
    std::free(sink.pixels);
    sink.pixels = nullptr;
  }
  return status;
}

// The pixels in one allocation, taken once the header gives their size.
int decode(const void* data, size_t size, unsigned work_size, pi_image& image) {
  StrideSink sink{nullptr, 0, 0, PI_COLOUR_NUMBERS, nullptr};
  unsigned lines = 0;
  const int status = decode_rows(data, size, work_size, sink, image.info, lines);
  if (sink.allocated) image.pixels = sink.pixels;
  image.lines_from_file = lines;
  return status;
}

// The picture into the caller's buffer; the header into info.
int decode_into(const void* data, size_t size, unsigned work_size, int format, void* pixels,
                size_t stride, size_t capacity, pi_info& info, unsigned& lines_from_file) {
  info = unknown_header().info;
  lines_from_file = 0;
  if (const int status = pi::check_input(data, size, work_size); status != PI_OK) return status;
  if (pixels == nullptr) return PI_NULL_POINTER;
  if (format != PI_COLOUR_NUMBERS && format != PI_RGBA8) return PI_BAD_FORMAT;
  StrideSink sink{static_cast<unsigned char*>(pixels), stride, capacity, format, nullptr};
  return decode_rows(data, size, work_size, sink, info, lines_from_file);
}

// The status of the first thing pi_encode cannot write, in the order the fields are checked.
int encode_argument_status(const pi_image& image, const pi_encode_options& options) {
  const pi_info& info = image.info;
  if (!reserved_zero(image.reserved) || !reserved_zero(info.reserved) ||
      !reserved_zero(options.reserved)) {
    return PI_RESERVED_NOT_ZERO;
  }
  if (info.width < 1 || info.width > PI_MAX_WIDTH || info.height < 1 ||
      info.height > PI_MAX_HEIGHT) {
    return PI_BAD_SIZE;
  }
  if (options.comment == nullptr && options.comment_size != 0) return PI_NULL_POINTER;
  if (options.has_position &&
      (options.x < 0 || options.x > 65535 || options.y < 0 || options.y > 65535)) {
    return PI_BAD_POSITION;
  }
  if (options.transparent < -1 || options.transparent > 15) return PI_BAD_TRANSPARENT;
  if (options.aspect_x > 255 || options.aspect_y > 255) return PI_BAD_ASPECT;
  if (options.level < 0 || options.level > pi::BEST_LEVEL) return PI_BAD_ENCODE_LEVEL;
  for (const unsigned char(&colour)[3] : info.palette) {
    for (const unsigned char level : colour) {
      if (level > 15) return PI_BAD_LEVEL;
    }
  }
  // What no decode would take: the comment alone past the input bound (the body and the rest
  // of the header are checked once written).
  if (options.comment_size > PI_MAX_INPUT_BYTES) return PI_TOO_LARGE;
  for (size_t i = 0; i < options.comment_size; ++i) {
    const auto c = static_cast<unsigned char>(options.comment[i]);
    if (c == PI_COMMENT_END || c == PI_TEXT_END) return PI_BAD_COMMENT;
  }
  const std::size_t count = std::size_t{info.width} * info.height;
  for (std::size_t i = 0; i < count; ++i) {
    if (image.pixels[i] > 15) return PI_BAD_COLOUR_NUMBER;
  }
  return PI_OK;
}

}  // namespace

extern "C" {

int pi_version(void) {
  return PI_VERSION;
}

const char* pi_version_string(void) {
  return LIBPI_VERSION_TEXT;
}

void pi_encode_options_init(pi_encode_options* options) {
  if (options == nullptr) return;
  *options = pi_encode_options{};
  options->transparent = -1;
}

void pi_encode_options_from_info(pi_encode_options* options, const pi_info* info) {
  pi_encode_options_init(options);
  if (options == nullptr || info == nullptr) return;
  options->comment = info->comment;
  options->comment_size = info->comment_size;
  options->has_position = info->has_position;
  options->x = info->x;
  options->y = info->y;
  options->transparent = info->transparent;
  options->aspect_x = info->aspect_x;
  options->aspect_y = info->aspect_y;
}

int pi_read_header(const void* data, size_t size, pi_header* header) {
  if (header == nullptr) return PI_NULL_POINTER;
  return read_header(data, size, *header);
}

int pi_read_info(const void* data, size_t size, pi_info* info) {
  if (info == nullptr) return PI_NULL_POINTER;
  pi_header header;
  const int status = read_header(data, size, header);
  *info = header.info;
  return status;
}

void pi_decode_options_init(pi_decode_options* options) {
  if (options == nullptr) return;
  *options = pi_decode_options{};
  options->work_size = pi::PROGRAM_WORK_SIZE;
}

int pi_decode_with(const void* data, size_t size, const pi_decode_options* options,
                   pi_image* image) {
  if (image == nullptr) return PI_NULL_POINTER;
  *image = pi_image{};
  image->info = unknown_header().info;
  unsigned work_size = 0;
  if (const int status = work_size_of(options, work_size); status != PI_OK) return status;
  return decode(data, size, work_size, *image);
}

int pi_decode_into(const void* data, size_t size, const pi_decode_options* options, int format,
                   void* pixels, size_t stride, size_t capacity, pi_info* info,
                   unsigned* lines_from_file) {
  pi_info read_info;
  unsigned lines = 0;
  unsigned work_size = 0;
  int status = work_size_of(options, work_size);
  if (status == PI_OK) {
    status = decode_into(data, size, work_size, format, pixels, stride, capacity, read_info, lines);
  } else {
    read_info = unknown_header().info;
  }
  if (info != nullptr) *info = read_info;
  if (lines_from_file != nullptr) *lines_from_file = lines;
  return status;
}

int pi_decode(const void* data, size_t size, pi_image* image) {
  return pi_decode_with(data, size, nullptr, image);
}

void pi_image_free(pi_image* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  image->pixels = nullptr;
}

int pi_encode(const pi_image* image, const pi_encode_options* options, void** data, size_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (image == nullptr || data == nullptr || size == nullptr || image->pixels == nullptr) {
    return PI_NULL_POINTER;
  }
  pi_encode_options defaults;
  pi_encode_options_init(&defaults);
  if (options == nullptr) options = &defaults;
  if (const int status = encode_argument_status(*image, *options); status != PI_OK) {
    return status;
  }
  const pi_info& info = image->info;
  try {
    // The caller's pixels and comment are encoded where they lie.
    pi::PictureView picture;
    picture.width = static_cast<int>(info.width);
    picture.height = static_cast<int>(info.height);
    picture.pixels = image->pixels;
    for (unsigned c = 0; c < 16; ++c) {
      picture.palette[c] = {info.palette[c][0], info.palette[c][1], info.palette[c][2]};
    }
    if (options->comment_size != 0) {
      picture.comment = std::string_view(options->comment, options->comment_size);
    }
    if (options->has_position) {
      picture.position =
          pi::Position{static_cast<uint16_t>(options->x), static_cast<uint16_t>(options->y)};
    }
    if (options->transparent >= 0) picture.transparent = static_cast<uint8_t>(options->transparent);
    picture.aspect = {static_cast<uint8_t>(options->aspect_x),
                      static_cast<uint8_t>(options->aspect_y)};
    if (!pi::check_picture(picture)) return PI_BAD_ARGUMENT;  // checked above
    const std::vector<uint8_t> file =
        pi::encode_pi(picture, options->level == 0 ? pi::DEFAULT_LEVEL : options->level);
    if (file.size() > PI_MAX_INPUT_BYTES) return PI_TOO_LARGE;
    void* out = std::malloc(file.empty() ? 1 : file.size());
    if (out == nullptr) return PI_NO_MEMORY;
    std::memcpy(out, file.data(), file.size());
    *data = out;
    *size = file.size();
    return PI_OK;
  } catch (const std::bad_alloc&) {
    return PI_NO_MEMORY;
  }
}

void pi_free(void* data) {
  std::free(data);
}

const char* pi_status_name(int status) {
  return pi::status_name(status);
}

const char* pi_status_message(int status) {
  return pi::status_message(status);
}

}  // extern "C"
