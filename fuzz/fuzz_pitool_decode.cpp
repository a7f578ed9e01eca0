// pitool's reading of Pi files, run in-process: decode to an indexed PNG, decode --work-size N,
// and info, on arbitrary bytes given as standard input.
//
// The input's first byte chooses the command (bits 0-1: 2 info, else decode) and the work size
// (bits 2-4, decode only); the rest is the file. Every run must end with exit 0 and exactly one
// output, or with exit 1, an error message and no output at all. A decode's output must be a
// PNG of a 16-colour picture of at most 1,280 pixels a line, and info's the header's lines.
//
// decode --screen is left out: it renders and compresses the whole screen, some 15 ms a run
// whatever the file, and what it adds to decode (the plane writer, the renderer) is the same
// for every file of a given size; fuzz_pi_load drives the plane writer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/png.h"
#include "tests/piload/plain_decoder.h"
#include "tools/commands.h"

namespace {

constexpr std::array<const char*, 8> WORK_SIZES = {nullptr, "8097",  "8098",  "8099",
                                                   "8200",  "12288", "32768", "65535"};
// Pictures that cost more than this are left out, so that every input runs in well under a
// millisecond: a line costs its pixels and a fixed part. Decoding and compressing a whole
// screen reaches no code of pitool's that a piece of one does not; the seed maker cuts pieces
// of the sample pictures for this target.
constexpr uint32_t PICTURE_BUDGET = 1u << 12;
constexpr uint32_t LINE_COST = 32;

[[noreturn]] void fail(const char* what, int code) {
  std::fprintf(stdout, "fuzz_pitool_decode: %s (exit %d)\n", what, code);
  std::fflush(stdout);
  std::abort();
}

bool too_large(const std::vector<uint8_t>& file) {
  const auto header = plain_decoder::read_header(file);
  return header && (uint32_t{header->width} + LINE_COST) * header->height > PICTURE_BUDGET;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const unsigned command = data[0] & 3;
  const char* work_size = WORK_SIZES[(data[0] >> 2) & 7];
  const std::vector<uint8_t> file(data + 1, data + size);
  if (too_large(file)) return -1;

  std::vector<std::string> args;
  if (command == 2) {
    args = {"info", "-"};
  } else {
    args = {"decode", "-", "-"};
    if (work_size != nullptr) args.insert(args.end(), {"--work-size", work_size});
  }

  unsigned outputs = 0;
  unsigned errors = 0;
  std::vector<uint8_t> output;
  pitool::Streams streams;
  streams.read_input = [&file](std::size_t) -> pitool::Result<std::vector<uint8_t>> {
    return file;
  };
  streams.write_output = [&](const std::vector<uint8_t>& bytes) -> pitool::Result<> {
    ++outputs;
    output = bytes;
    return {};
  };
  streams.error = [&errors](const std::string&) { ++errors; };

  const int code = pitool::run_pitool(args, streams);
  if (code == pitool::EXIT_BAD_FILE) {
    if (errors == 0) fail("a failure without a message", code);
    if (outputs != 0) fail("output written by a failing run", code);
    return 0;
  }
  if (code != pitool::EXIT_OK) fail("an exit a run on a file may not give", code);
  if (outputs != 1 || errors != 0) fail("a good run without exactly one output", code);

  if (command == 2) {
    if (output.size() < 9 || std::string(output.begin(), output.begin() + 9) != "comment: ") {
      fail("info's output does not begin with the comment line", code);
    }
    return 0;
  }
  const pi::Result<files::PngImage> decoded = files::decode_png(output);
  if (!decoded) fail("a decode's output is no PNG", code);
  const files::PngImage& image = *decoded;
  if (!image.paletted || image.palette.size() > 16) fail("a picture of more than 16 colours", code);
  if (image.width < 1 || image.width > 1280 || image.height < 1)
    fail("a picture size no load takes", code);
  for (uint8_t index : image.indices) {
    if (index > 15) fail("a pixel of a colour past 15", code);
  }
  return 0;
}
