// libpi's C API on arbitrary bytes, as a program of someone else's calls it.
//
// The input's first byte chooses the decode's work size (bits 0-2) and whether the picture is
// encoded again (bit 3), at the level bits 4-7 give modulo 10 (0: the default level, so inputs
// made before the levels keep their meaning); the rest is the file. Every call must end in 0 or a
// status, and:
//   - the header alone (pi_read_info, pi_read_header) and the decode agree: the same status for
//     a refused header, the same fields for a good one;
//   - a decode is whole or refused: 0 or PI_SHORT_BODY with pixels of colours 0-15 and
//     lines_from_file at most the height (the height exactly when 0), any other status with no
//     pixels;
//   - with bit 3, a whole picture encoded with its own header fields decodes to the same pixels,
//     palette and fields.
// Leaks and every fault in memory are the sanitizers'.
#include <pi/pi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::array<unsigned, 8> WORK_SIZES = {10000, 8098, 8099, 8200, 12288, 32768, 65535, 8097};
// Pictures that cost more than this are left out, so that every input runs in well under a
// millisecond; the header alone says what a picture costs.
constexpr std::size_t PICTURE_BUDGET = 1u << 14;
constexpr std::size_t ENCODE_BUDGET = 1u << 10;  // the encoder's search costs more a pixel

[[noreturn]] void fail(const char* what, int status) {
  std::fprintf(stdout, "fuzz_libpi: %s (status %d, %s)\n", what, status, pi_status_name(status));
  std::fflush(stdout);
  std::abort();
}

bool same_fields(const pi_info& a, const pi_info& b) {
  return a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y &&
         a.has_position == b.has_position && a.transparent == b.transparent &&
         a.aspect_x == b.aspect_x && a.aspect_y == b.aspect_y &&
         std::memcmp(a.palette, b.palette, sizeof a.palette) == 0 &&
         a.comment_size == b.comment_size &&
         (a.comment_size == 0 || std::memcmp(a.comment, b.comment, a.comment_size) == 0);
}

void round_trip(const pi_image& image, int level) {
  pi_encode_options options;
  pi_encode_options_from_info(&options, &image.info);
  options.level = level;
  void* data = nullptr;
  std::size_t size = 0;
  const int status = pi_encode(&image, &options, &data, &size);
  // A file may hold what the encoder does not write: a zero byte in its comment (which would end
  // it early) or a transparent colour past 15 (a record's byte as it stands).
  if ((status == PI_BAD_COMMENT && image.info.comment_size != 0 &&
       std::memchr(image.info.comment, 0, image.info.comment_size) != nullptr) ||
      (status == PI_BAD_TRANSPARENT && image.info.transparent > 15)) {
    return;
  }
  if (status != PI_OK || data == nullptr) fail("a decoded picture does not encode", status);
  pi_image again;
  const int back = pi_decode(data, size, &again);
  if (back != PI_OK) fail("an encoded picture does not decode whole", back);
  // The comment now points into the new file; its bytes must be the same.
  if (!same_fields(again.info, image.info)) fail("the header changed in a round trip", back);
  if (std::memcmp(again.pixels, image.pixels, std::size_t{image.info.width} * image.info.height) !=
      0) {
    fail("the pixels changed in a round trip", back);
  }
  pi_image_free(&again);
  pi_free(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  pi_decode_options options;
  pi_decode_options_init(&options);
  options.work_size = WORK_SIZES[data[0] & 7];
  const bool encode = (data[0] & 8) != 0;
  const uint8_t* file = data + 1;
  const std::size_t file_size = size - 1;

  pi_info info;
  const int read = pi_read_info(file, file_size, &info);
  if (read == PI_OK && std::size_t{info.width} * info.height > PICTURE_BUDGET) return -1;
  pi_header header;
  const int whole_header = pi_read_header(file, file_size, &header);
  if (whole_header != read) fail("the header alone reads otherwise than its fields", whole_header);
  if (read == PI_OK && !same_fields(header.info, info)) fail("two readings of one header", read);

  pi_image image;
  const int status = pi_decode_with(file, file_size, &options, &image);
  if (status == PI_OK || status == PI_SHORT_BODY) {
    if (read != PI_OK) fail("a picture decoded from a header that was refused", status);
    if (!same_fields(image.info, info)) fail("the decode reads the header otherwise", status);
    if (image.pixels == nullptr) fail("a decode without pixels", status);
    const std::size_t pixels = std::size_t{info.width} * info.height;
    for (std::size_t i = 0; i < pixels; ++i) {
      if (image.pixels[i] > 15) fail("a pixel of a colour past 15", status);
    }
    if ((status == PI_OK) != (image.lines_from_file == info.height) ||
        image.lines_from_file > info.height) {
      fail("lines from the file that do not fit the status", status);
    }
    if (encode && status == PI_OK && pixels <= ENCODE_BUDGET)
      round_trip(image, (data[0] >> 4) % 10);
  } else {
    if (image.pixels != nullptr) fail("pixels with a refusal", status);
    // A header the library takes is refused only by the work size.
    if (read == PI_OK && status != PI_WORK_TOO_SMALL) fail("a good header refused", status);
    if (read != PI_OK && status != read && status != PI_WORK_TOO_SMALL) {
      fail("the decode refuses otherwise than the header", status);
    }
  }
  pi_image_free(&image);
  return 0;
}
