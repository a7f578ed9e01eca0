// The C API, the picture core's face: the header reader and decoder read the caller's bytes block
// by block as a load of the program reads its file, in a work buffer of the call's own.
#include "pi/pi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libpi/bounds.h"
#include "libpi/decode.h"
#include "libpi/encoder.h"
#include "libpi/format.h"
#include "libpi/picture.h"
#include "libpi/status.h"

static_assert(PI_MAX_INPUT_BYTES == pi::MAX_INPUT_BYTES);

namespace {

// The header as far as it was read.
void fill_header(const pi::PiHeader& read, const unsigned char* data, size_t size,
                 pi_header& header) {
  header = pi_header{};
  pi_info& info = header.info;
  info.width = read.width;
  info.height = read.height;
  if (!read.positions.empty()) {
    info.x = read.positions.back().x;
    info.y = read.positions.back().y;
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
    info.comment_size = read.comment.size();
  }
  if (!read.further_text.empty()) {
    header.text = reinterpret_cast<const char*>(data) + 2 + read.comment.size() + 1;
    header.text_size = read.further_text.size();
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

int read_header(const void* data, size_t size, pi_header& header) {
  header = pi_header{};
  if (const int status = pi::check_input(data, size, pi::PROGRAM_WORK_SIZE); status != PI_OK) {
    return status;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  pi::PiHeader read;
  const int status = pi::read_picture_header({bytes, size}, read);
  if (status != PI_NO_MEMORY) fill_header(read, bytes, size, header);
  return status;
}

int decode(const void* data, size_t size, unsigned work_size, pi_image& image) {
  if (const int status = pi::check_input(data, size, work_size); status != PI_OK) return status;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The pixels in memory of the C library's, which pi_image_free frees.
  unsigned char* pixels = nullptr;
  const pi::PixelRoom room{[](std::size_t total, void* context) -> uint8_t* {
                             auto* taken = static_cast<unsigned char*>(std::malloc(total));
                             *static_cast<unsigned char**>(context) = taken;
                             return taken;
                           },
                           &pixels};
  pi::PiHeader read;
  pi::FileLines lines;
  const int status = pi::decode({bytes, size}, work_size, read, room, lines);
  pi_header header;
  fill_header(read, bytes, size, header);
  image.info = header.info;
  if (status != PI_OK) {
    std::free(pixels);
    return status;
  }
  image.pixels = pixels;
  image.lines_from_file = lines.from_file;
  return lines.complete() ? PI_OK : PI_SHORT_BODY;
}

}  // namespace

extern "C" {

void pi_encode_options_init(pi_encode_options* options) {
  if (options == nullptr) return;
  *options = pi_encode_options{};
  options->transparent = -1;
}

int pi_read_header(const void* data, size_t size, pi_header* header) {
  if (header == nullptr) return PI_BAD_ARGUMENT;
  return read_header(data, size, *header);
}

int pi_read_info(const void* data, size_t size, pi_info* info) {
  if (info == nullptr) return PI_BAD_ARGUMENT;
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
  if (image == nullptr) return PI_BAD_ARGUMENT;
  *image = pi_image{};
  pi_decode_options defaults;
  pi_decode_options_init(&defaults);
  return decode(data, size, (options != nullptr ? options : &defaults)->work_size, *image);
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
    return PI_BAD_ARGUMENT;
  }
  pi_encode_options defaults;
  pi_encode_options_init(&defaults);
  if (options == nullptr) options = &defaults;
  const pi_info& info = image->info;
  if (info.width < 1 || info.width > PI_MAX_WIDTH || info.height < 1 ||
      info.height > PI_MAX_HEIGHT) {
    return PI_BAD_SIZE;
  }
  if ((options->comment == nullptr && options->comment_size != 0) ||
      (options->has_position &&
       (options->x < 0 || options->x > 65535 || options->y < 0 || options->y > 65535)) ||
      options->transparent < -1 || options->transparent > 15 || options->aspect_x > 255 ||
      options->aspect_y > 255) {
    return PI_BAD_ARGUMENT;
  }
  try {
    pi::PiPicture picture;
    picture.width = static_cast<int>(info.width);
    picture.height = static_cast<int>(info.height);
    picture.pixels.assign(image->pixels, image->pixels + std::size_t{info.width} * info.height);
    for (unsigned c = 0; c < 16; ++c) {
      picture.palette[c] = {info.palette[c][0], info.palette[c][1], info.palette[c][2]};
    }
    if (options->comment_size != 0) {
      picture.comment.assign(options->comment, options->comment_size);
    }
    if (options->has_position) {
      picture.position =
          pi::Position{static_cast<uint16_t>(options->x), static_cast<uint16_t>(options->y)};
    }
    if (options->transparent >= 0) picture.transparent = static_cast<uint8_t>(options->transparent);
    picture.aspect = {static_cast<uint8_t>(options->aspect_x),
                      static_cast<uint8_t>(options->aspect_y)};
    if (!pi::check_picture(picture).empty()) return PI_BAD_ARGUMENT;
    const std::vector<uint8_t> file = pi::encode_pi(picture);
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
