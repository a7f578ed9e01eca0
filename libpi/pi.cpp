// The C API.
#include "pi/pi.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "piload/pi_format.h"
#include "platform/pc98.h"
#include "tools/pi_decode.h"
#include "tools/pi_encoder.h"
#include "tools/pi_picture.h"

static_assert(PI_MAX_INPUT_BYTES == pitool::PI_INPUT_LIMIT);

namespace {

// The decode runs on the one emulated machine, one call at a time.
std::mutex the_machine_lock;

// The offset of the extension's first record: after the zero byte that ends the comment and
// text, the mode, aspect, planes, saver code and the extension's length.
std::size_t extension_start(const unsigned char* data, size_t size) {
  const void* zero = std::memchr(data + 2, PI_TEXT_END, size - 2);
  return static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - data) + 11;
}

void fill_header(const piload::PiHeader& read, const unsigned char* data, size_t size,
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
  info.comment = reinterpret_cast<const char*>(data) + 2;
  info.comment_size = read.comment.size();
  header.text = read.further_text.empty() ? nullptr : info.comment + read.comment.size() + 1;
  header.text_size = read.further_text.size();
  header.mode = read.mode;
  header.planes = read.planes;
  std::memcpy(header.saver_code, read.saver_code.data(), 4);
  header.extension_size = read.extension_length;
  const std::size_t records = extension_start(data, size);
  header.records = data + records;
  for (std::size_t at = records;
       at - records < read.extension_length && at + PI_RECORD_BYTES <= size &&
       (data[at] == PI_RECORD_POSITION || data[at] == PI_RECORD_TRANSPARENT);
       at += PI_RECORD_BYTES) {
    ++header.record_count;
  }
  header.file_palette = read.file_palette ? 1 : 0;
  header.body_offset = read.body_offset;
}

int decode(const void* data, size_t size, unsigned work_size, pi_header& header,
           pi_image* image) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  header = pi_header{};
  if (size > PI_MAX_INPUT_BYTES) return PI_TOO_LARGE;
  if (data == nullptr && size != 0) return PI_BAD_ARGUMENT;
  if (work_size > 65535) return PI_BAD_ARGUMENT;
  try {
    const std::vector<uint8_t> file(bytes, bytes + size);
    pitool::DecodedPi decoded;
    pitool::FileLines lines;
    int16_t status;
    {
      const std::lock_guard<std::mutex> lock(the_machine_lock);
      status = pitool::decode_pi(file, work_size, decoded);
      if (status == PI_OK && image != nullptr) lines = pitool::lines_from_file(file);
    }
    if (status == PI_OK) fill_header(decoded.header, bytes, size, header);
    if (status != PI_OK || image == nullptr) return status;
    image->info = header.info;
    image->pixels = static_cast<unsigned char*>(std::malloc(decoded.pixels.size()));
    if (image->pixels == nullptr) return PI_NO_MEMORY;
    std::memcpy(image->pixels, decoded.pixels.data(), decoded.pixels.size());
    image->lines_from_file = lines.from_file;
    return lines.complete() ? PI_OK : PI_SHORT_BODY;
  } catch (const std::bad_alloc&) {
    return PI_NO_MEMORY;
  }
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
  return decode(data, size, PROGRAM_WORK_SIZE, *header, nullptr);
}

int pi_read_info(const void* data, size_t size, pi_info* info) {
  if (info == nullptr) return PI_BAD_ARGUMENT;
  pi_header header;
  const int status = decode(data, size, PROGRAM_WORK_SIZE, header, nullptr);
  *info = header.info;
  return status;
}

void pi_decode_options_init(pi_decode_options* options) {
  if (options == nullptr) return;
  *options = pi_decode_options{};
  options->work_size = PROGRAM_WORK_SIZE;
}

int pi_decode_with(const void* data, size_t size, const pi_decode_options* options,
                   pi_image* image) {
  if (image == nullptr) return PI_BAD_ARGUMENT;
  *image = pi_image{};
  pi_decode_options defaults;
  pi_decode_options_init(&defaults);
  if (options == nullptr) options = &defaults;
  pi_header header;
  const int status = decode(data, size, options->work_size, header, image);
  if (status != PI_OK && status != PI_SHORT_BODY) pi_image_free(image);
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

int pi_encode(const pi_image* image, const pi_encode_options* options, void** data,
              size_t* size) {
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
    pitool::PiPicture picture;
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
      picture.position = pitool::Position{static_cast<uint16_t>(options->x),
                                          static_cast<uint16_t>(options->y)};
    }
    if (options->transparent >= 0) picture.transparent = static_cast<uint8_t>(options->transparent);
    picture.aspect = {static_cast<uint8_t>(options->aspect_x),
                      static_cast<uint8_t>(options->aspect_y)};
    if (!pitool::check_picture(picture).empty()) return PI_BAD_ARGUMENT;
    const std::vector<uint8_t> file = pitool::encode_pi(picture);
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
  switch (status) {
    case PI_OK:
      return "PI_OK";
    case PI_WORK_TOO_SMALL:
      return "PI_WORK_TOO_SMALL";
    case PI_NOT_PI:
      return "PI_NOT_PI";
    case PI_NOT_16_COLOURS:
      return "PI_NOT_16_COLOURS";
    case PI_BAD_SIZE:
      return "PI_BAD_SIZE";
    case PI_SHORT_FILE:
      return "PI_SHORT_FILE";
    case PI_SHORT_BODY:
      return "PI_SHORT_BODY";
    case PI_TOO_LARGE:
      return "PI_TOO_LARGE";
    case PI_NO_MEMORY:
      return "PI_NO_MEMORY";
    case PI_BAD_ARGUMENT:
      return "PI_BAD_ARGUMENT";
    case pc98::DOS_FILE_NOT_FOUND:
      return "DOS_FILE_NOT_FOUND";
    case pc98::DOS_PATH_NOT_FOUND:
      return "DOS_PATH_NOT_FOUND";
    case pc98::DOS_NO_HANDLE:
      return "DOS_NO_HANDLE";
    case pc98::DOS_ACCESS_DENIED:
      return "DOS_ACCESS_DENIED";
    case pc98::DOS_INVALID_HANDLE:
      return "DOS_INVALID_HANDLE";
    case pc98::DOS_READ_FAULT:
      return "DOS_READ_FAULT";
    default:
      return "PI_UNKNOWN_STATUS";
  }
}

const char* pi_status_message(int status) {
  switch (status) {
    case PI_OK:
      return "done";
    case PI_WORK_TOO_SMALL:
      return "the work buffer is too small";
    case PI_NOT_PI:
      return "not a Pi file";
    case PI_NOT_16_COLOURS:
      return "not a 16-colour picture";
    case PI_BAD_SIZE:
      return "width 0, height 0 or width over 1280";
    case PI_SHORT_FILE:
      return "the file ends inside its header";
    case PI_SHORT_BODY:
      return "the body ends early";
    case PI_TOO_LARGE:
      return "larger than any Pi picture can be";
    case PI_NO_MEMORY:
      return "out of memory";
    case PI_BAD_ARGUMENT:
      return "an argument is missing or out of range";
    case pc98::DOS_FILE_NOT_FOUND:
      return "file not found";
    case pc98::DOS_PATH_NOT_FOUND:
      return "path not found";
    case pc98::DOS_NO_HANDLE:
      return "no file handle left";
    case pc98::DOS_ACCESS_DENIED:
      return "access denied";
    case pc98::DOS_INVALID_HANDLE:
      return "invalid handle";
    case pc98::DOS_READ_FAULT:
      return "the file could not be read";
    default:
      return "unknown status";
  }
}

}  // extern "C"
