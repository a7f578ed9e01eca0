// The loader's decoder against the plain decoder of the tests, on arbitrary files.
//
// The input's first byte chooses the work size (bits 0-2, WORK_SIZES), which decides where the
// input's blocks end; the rest is the file. The two must agree on whether the header is one
// the loader takes, on the palette, and on every pixel the plain decoder got from the body (a
// body that ends early leaves the loader decoding old buffer bytes, which the plain decoder
// does not model). The plain decoder takes the file whole and reads a bit at a time; the loader
// reads it in blocks, tables and windows of bits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "libpi/memory.h"
#include "tests/piload/plain_decoder.h"

namespace {

constexpr std::array<uint16_t, 8> WORK_SIZES = {8098, 8099, 8100, 8200, 10000, 12288, 32768, 65535};

// Pictures that cost more than this are left out, so that every input runs in well under a
// millisecond: a line costs its pixels and a fixed part.
constexpr uint32_t PICTURE_BUDGET = 1u << 14;
constexpr uint32_t LINE_COST = 32;

alignas(16) uint8_t work[65535];

struct Collect {
  std::vector<uint8_t> pixels;
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    for (std::size_t i = 0; i < std::size_t{width} * count; ++i) pixels.push_back(lines[i] >> 4);
  }
};

[[noreturn]] void fail(const char* what, std::size_t at = 0) {
  std::fprintf(stderr, "fuzz_differential: %s (at %zu)\n", what, at);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const uint16_t work_size = WORK_SIZES[data[0] & 7];
  const std::vector<uint8_t> file(data + 1, data + size);

  const auto header = plain_decoder::read_header(file);
  const bool takes = header && header->width >= 1 && header->width <= 1280 && header->height >= 1;
  if (takes && (uint32_t{header->width} + LINE_COST) * header->height > PICTURE_BUDGET) return -1;

  Collect sink;
  pi::PiHeader read;
  const int16_t status =
      pi::decode_memory(file.data(), file.size(), work, work_size, sink, &read).status;
  if (!takes) {
    if (status == PI_OK) fail("the loader took a file the plain decoder refuses");
    return 0;
  }
  if (status != PI_OK) fail("the loader refused a file the plain decoder takes");
  for (int i = 0; i < 48; ++i) {
    if (read.palette[i / 3][i % 3] != header->palette[i]) fail("the palettes differ", i);
  }

  const auto plain = plain_decoder::decode_body(
      file.data() + header->body, file.size() - header->body, header->width, header->height);
  const std::size_t pixels = std::size_t{header->width} * header->height;
  if (sink.pixels.size() != pixels) fail("the loader handed over another number of pixels");
  if (plain.pixels.size() > pixels || (plain.complete && plain.pixels.size() != pixels)) {
    fail("the plain decoder gave another number of pixels");
  }
  for (std::size_t i = 0; i < plain.pixels.size(); ++i) {
    if (sink.pixels[i] != plain.pixels[i]) fail("the pixels differ", i);
  }
  return 0;
}
