// The C API, on the loader's core: the header reader and decoder read the caller's bytes block
// by block as a load of the program reads its file, in a work buffer of the call's own.
#include "pi/pi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "libpi/pi_bounds.h"
#include "libpi/pi_encoder.h"
#include "piload/memory.h"
#include "piload/pi_format.h"
#include "piload/work_area.h"
#include "platform/pc98.h"  // DOS's error numbers, which only the program's loads meet
#include "tools/pi_picture.h"

static_assert(PI_MAX_INPUT_BYTES == libpi::MAX_INPUT_BYTES);

namespace {

struct FreeBytes {
  void operator()(void* bytes) const { std::free(bytes); }
};

// A call's work buffer, zeroed as the program's first load of a fresh buffer finds it, its work
// area on its first 16-byte boundary with work_size bytes from there.
class WorkBuffer {
 public:
  explicit WorkBuffer(unsigned work_size)
      : bytes_(static_cast<unsigned char*>(std::calloc(work_size + 16, 1))) {}
  bool ok() const { return bytes_ != nullptr; }
  void* work() const {
    const auto start = reinterpret_cast<uintptr_t>(bytes_.get());
    return bytes_.get() + ((16 - (start & 15)) & 15);
  }

 private:
  std::unique_ptr<unsigned char, FreeBytes> bytes_;
};

// The picture's pixels, colour numbers, into a buffer taken once its size is known.
struct PixelSink {
  unsigned char* pixels = nullptr;
  std::size_t total = 0;
  std::size_t filled = 0;
  bool no_memory = false;
  void begin_picture(const piload::LoaderWorkArea& area) {
    total = std::size_t{area.width} * area.height;
    pixels = static_cast<unsigned char*>(std::malloc(total));
    no_memory = pixels == nullptr;
  }
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    if (pixels == nullptr) return;
    std::size_t n = std::size_t{width} * count;
    if (n > total - filled) n = total - filled;
    unsigned char* out = pixels + filled;
    std::size_t i = 0;
    // Sixteen or eight pixels at a time: each byte's high four bits, the colour, into its low
    // four.
#if defined(__SSE2__)
    const __m128i low_four = _mm_set1_epi8(0x0f);
    for (; i + 16 <= n; i += 16) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_and_si128(_mm_srli_epi16(sixteen, 4), low_four));
    }
#endif
    for (; i + 8 <= n; i += 8) {
      uint64_t eight;
      std::memcpy(&eight, lines + i, 8);
      eight = (eight >> 4) & 0x0f0f0f0f0f0f0f0f;
      std::memcpy(out + i, &eight, 8);
    }
    for (; i < n; ++i) out[i] = static_cast<unsigned char>(lines[i] >> 4);
    filled += n;
  }
};

// The header as far as it was read.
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

// Checks that every call makes before it reads a byte.
int check_input(const void* data, size_t size, unsigned work_size) {
  if (size > PI_MAX_INPUT_BYTES) return PI_TOO_LARGE;
  if (data == nullptr && size != 0) return PI_BAD_ARGUMENT;
  if (work_size > 65535) return PI_BAD_ARGUMENT;
  if (work_size < piload::MIN_USABLE_SIZE) return PI_WORK_TOO_SMALL;
  return PI_OK;
}

int read_header(const void* data, size_t size, pi_header& header) {
  header = pi_header{};
  if (const int status = check_input(data, size, PROGRAM_WORK_SIZE); status != PI_OK) {
    return status;
  }
  try {
    const WorkBuffer buffer(PROGRAM_WORK_SIZE);
    if (!buffer.ok()) return PI_NO_MEMORY;
    const auto* bytes = static_cast<const unsigned char*>(data);
    piload::PiHeader read;
    const int status =
        piload::read_memory_header(bytes, size, buffer.work(), PROGRAM_WORK_SIZE, &read);
    fill_header(read, bytes, size, header);
    return status;
  } catch (const std::bad_alloc&) {
    return PI_NO_MEMORY;
  }
}

int decode(const void* data, size_t size, unsigned work_size, pi_image& image) {
  if (const int status = check_input(data, size, work_size); status != PI_OK) return status;
  PixelSink sink;
  try {
    const WorkBuffer buffer(work_size);
    if (!buffer.ok()) return PI_NO_MEMORY;
    const auto* bytes = static_cast<const unsigned char*>(data);
    piload::PiHeader read;
    const piload::MemoryDecode decoded = piload::decode_memory(
        bytes, size, buffer.work(), static_cast<uint16_t>(work_size), sink, &read);
    pi_header header;
    fill_header(read, bytes, size, header);
    image.info = header.info;
    if (sink.no_memory) return PI_NO_MEMORY;
    if (decoded.status != PI_OK) {
      std::free(sink.pixels);
      return decoded.status;
    }
    image.pixels = sink.pixels;
    image.lines_from_file = decoded.lines_from_file;
    return decoded.lines_from_file < image.info.height ? PI_SHORT_BODY : PI_OK;
  } catch (const std::bad_alloc&) {
    std::free(sink.pixels);
    return PI_NO_MEMORY;
  }
}

// Every status with its name and the loader's message for it.
struct StatusText {
  int status;
  const char* name;
  const char* message;
};
constexpr StatusText STATUS_TEXTS[] = {
    {PI_OK, "PI_OK", "done"},
    {PI_WORK_TOO_SMALL, "PI_WORK_TOO_SMALL", "the work buffer is too small"},
    {PI_NOT_PI, "PI_NOT_PI", "not a Pi file"},
    {PI_NOT_16_COLOURS, "PI_NOT_16_COLOURS", "not a 16-colour picture"},
    {PI_BAD_SIZE, "PI_BAD_SIZE", "width 0, height 0 or width over 1280"},
    {PI_SHORT_FILE, "PI_SHORT_FILE", "the file ends inside its header"},
    {PI_SHORT_BODY, "PI_SHORT_BODY", "the body ends early"},
    {PI_TOO_LARGE, "PI_TOO_LARGE", "larger than any Pi picture can be"},
    {PI_NO_MEMORY, "PI_NO_MEMORY", "out of memory"},
    {PI_BAD_ARGUMENT, "PI_BAD_ARGUMENT", "an argument is missing or out of range"},
    {pc98::DOS_FILE_NOT_FOUND, "DOS_FILE_NOT_FOUND", "file not found"},
    {pc98::DOS_PATH_NOT_FOUND, "DOS_PATH_NOT_FOUND", "path not found"},
    {pc98::DOS_NO_HANDLE, "DOS_NO_HANDLE", "no file handle left"},
    {pc98::DOS_ACCESS_DENIED, "DOS_ACCESS_DENIED", "access denied"},
    {pc98::DOS_INVALID_HANDLE, "DOS_INVALID_HANDLE", "invalid handle"},
    {pc98::DOS_READ_FAULT, "DOS_READ_FAULT", "the file could not be read"},
};

const StatusText* status_text(int status) {
  for (const StatusText& text : STATUS_TEXTS) {
    if (text.status == status) return &text;
  }
  return nullptr;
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
  options->work_size = PROGRAM_WORK_SIZE;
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
      picture.position =
          pitool::Position{static_cast<uint16_t>(options->x), static_cast<uint16_t>(options->y)};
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
  const StatusText* text = status_text(status);
  return text != nullptr ? text->name : "PI_UNKNOWN_STATUS";
}

const char* pi_status_message(int status) {
  const StatusText* text = status_text(status);
  return text != nullptr ? text->message : "unknown status";
}

}  // extern "C"
