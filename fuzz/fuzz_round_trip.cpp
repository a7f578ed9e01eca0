// Pictures encoded by the encoder come back from the loader's decoder (the core's, from memory)
// pixel for pixel.
//
// The input describes the picture:
//   0, 1  the width: byte 0 is 0xff, 1 + byte 2 x 256 + byte 1 modulo 1,280 (any width);
//         otherwise 1 + byte 1 modulo 64
//   2     the height: 1 + this byte modulo the most lines the budget leaves for the width
//   3     bit 0: the default palette, else a palette made from the bytes; bit 1: a position;
//         bits 4-7: the encode level, this number modulo 10 (0: the default level, so inputs
//         made before the levels keep their meaning)
//   4...  the pixels, two a byte (high four bits first), repeated from the start as often as
//         the picture needs; no bytes: every pixel colour 0
// Every picture must pass the encoder's checks, decode with status 0, give exactly its pixels
// and palette back, and read no pixel the load has not decoded (the work buffer starts filled
// with bytes no pixel has).
//
// The encoder's search costs about a microsecond a pixel here, and several on a wide line, so a
// picture is at most PICTURE_BUDGET pixels or one line, and only one input in 256 asks for a
// width past 64.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libpi/encoder.h"
#include "libpi/format.h"
#include "libpi/memory.h"
#include "libpi/picture.h"

namespace {

constexpr std::size_t CONTROL_BYTES = 4;
constexpr uint8_t NO_PIXEL = 0x0f;  // bits 3-0 set: a byte no decoded pixel has

constexpr int PICTURE_BUDGET = 256;

alignas(16) uint8_t work[pi::PROGRAM_WORK_SIZE];

struct Collect {
  std::vector<uint8_t> bytes;
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    bytes.insert(bytes.end(), lines, lines + std::size_t{width} * count);
  }
};

[[noreturn]] void fail(const char* what, int width, int height, std::size_t at = 0) {
  std::fprintf(stderr, "fuzz_round_trip: %s (%d x %d, at %zu)\n", what, width, height, at);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < CONTROL_BYTES) return -1;
  pi::PiPicture picture;
  picture.width = data[0] == 0xff ? 1 + (data[2] << 8 | data[1]) % PI_MAX_WIDTH : 1 + data[1] % 64;
  const int most_lines = std::max(1, PICTURE_BUDGET / picture.width);
  picture.height = 1 + data[2] % most_lines;
  const int w = picture.width, h = picture.height;
  if (data[3] & 1) {
    picture.palette = pi::default_palette();
  } else {
    for (int c = 0; c < 16; ++c) {
      const uint8_t b = data[(CONTROL_BYTES + c) % size];
      picture.palette[c] = pi::Level3{static_cast<uint8_t>(b & 15), static_cast<uint8_t>(b >> 4),
                                      static_cast<uint8_t>((b ^ c) & 15)};
    }
  }
  if (data[3] & 2) picture.position = pi::Position{data[2], data[1]};

  const uint8_t* pixels = data + CONTROL_BYTES;
  const std::size_t nibbles = 2 * (size - CONTROL_BYTES);
  picture.pixels.resize(std::size_t(w) * h);
  for (std::size_t i = 0; i < picture.pixels.size() && nibbles != 0; ++i) {
    const std::size_t n = i % nibbles;
    picture.pixels[i] = n % 2 == 0 ? pixels[n / 2] >> 4 : pixels[n / 2] & 15;
  }
  if (!pi::check_picture(picture)) fail("the encoder refuses the picture", w, h);
  const int level = (data[3] >> 4) % 10;
  const std::vector<uint8_t> file = pi::encode_pi(picture, level == 0 ? pi::DEFAULT_LEVEL : level);

  std::memset(work, NO_PIXEL, sizeof work);
  Collect sink;
  pi::PiHeader header;
  const int16_t status =
      pi::decode_memory(file.data(), file.size(), work, sizeof work, sink, &header).status;
  if (status != PI_OK)
    fail("the encoded file does not load", w, h, static_cast<std::size_t>(status));
  if (header.width != w || header.height != h) fail("another size came back", w, h);
  if (sink.bytes.size() != picture.pixels.size()) fail("another number of pixels", w, h);
  for (std::size_t i = 0; i < sink.bytes.size(); ++i) {
    if (sink.bytes[i] & NO_PIXEL) fail("a copy read a pixel the load had not decoded", w, h, i);
    if (sink.bytes[i] >> 4 != picture.pixels[i]) fail("the pixels differ", w, h, i);
  }
  for (int c = 0; c < 16; ++c) {
    const auto& level = header.palette[c];
    const pi::Level3 back{level[0], level[1], level[2]};
    if (!(back == picture.palette[c]))
      fail("the palette differs", w, h, static_cast<std::size_t>(c));
  }
  return 0;
}
