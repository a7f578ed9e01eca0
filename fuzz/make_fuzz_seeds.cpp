// Makes the seed corpora of the picture targets from sample pictures.
//
//   make_fuzz_seeds OUT_DIR PICTURE...
//
// A Pi file is taken whole. A PNG of at most 16 colours is cut into small pictures of the shapes
// where the loader's arithmetic changes (widths below one byte, odd widths, edge bytes, the
// widest line, a picture taller than both graphics pages) and written as Pi files with the
// header's records and the default palette. Every picture goes to OUT_DIR/fuzz_pi_load under a
// few ways of calling the load, and to OUT_DIR/fuzz_pitool_decode under each command.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "tools/pi_encoder.h"
#include "tools/picture_convert.h"

namespace {

namespace fs = std::filesystem;

// The control bytes of fuzz_pi_load: work size and alignment, options (2), x (2), y (2), fade
// level, failing read.
using LoadCall = std::array<uint8_t, 9>;
const std::vector<LoadCall> LOAD_CALLS = {
    {0x04, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x00, 100, 0x00},  // as the program loads
    {0x01, 0x0b, 0x00, 0xff, 0xff, 0xff, 0xff, 40, 0x00},   // the smallest work, file's position
    {0x9f, 0x5d, 0x03, 0x03, 0x00, 0x8e, 0x01, 100, 0x00},  // counted, misaligned, colour 3 clear
    {0x03, 0x19, 0xff, 0x05, 0x00, 0x05, 0x00, 120, 0x12},  // small blocks, the second read fails
};
// The first byte of fuzz_pitool_decode: decode, decode --screen, info, decode --work-size 8098.
const std::vector<uint8_t> TOOL_CALLS = {0x00, 0x01, 0x02, 0x0c};

struct Shape {
  int width;
  int height;
  const char* name;
};
const std::vector<Shape> SHAPES = {
    {1, 1, "dot"},    {1, 6, "column"},    {3, 1, "pair"},   {7, 3, "narrow"},
    {8, 4, "byte"},   {9, 5, "odd"},       {20, 6, "edges"}, {33, 9, "wide_odd"},
    {640, 4, "line"}, {1280, 2, "widest"}, {8, 805, "tall"}, {64, 48, "block"},
};

bool write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool add_seeds(const fs::path& out, const std::string& name, const std::vector<uint8_t>& pi) {
  bool ok = true;
  for (std::size_t i = 0; i < LOAD_CALLS.size(); ++i) {
    std::vector<uint8_t> seed(LOAD_CALLS[i].begin(), LOAD_CALLS[i].end());
    seed.insert(seed.end(), pi.begin(), pi.end());
    ok = write(out / "fuzz_pi_load" / (name + "." + std::to_string(i)), seed) && ok;
  }
  for (std::size_t i = 0; i < TOOL_CALLS.size(); ++i) {
    std::vector<uint8_t> seed{TOOL_CALLS[i]};
    seed.insert(seed.end(), pi.begin(), pi.end());
    ok = write(out / "fuzz_pitool_decode" / (name + "." + std::to_string(i)), seed) && ok;
  }
  return ok;
}

// A piece of the picture of the given shape from its top left, repeated where it is too small.
pitool::PiPicture cut(const pitool::PiPicture& from, const Shape& shape) {
  pitool::PiPicture piece;
  piece.width = shape.width;
  piece.height = shape.height;
  piece.palette = from.palette;
  piece.pixels.resize(static_cast<std::size_t>(shape.width) * shape.height);
  for (int y = 0; y < shape.height; ++y) {
    for (int x = 0; x < shape.width; ++x) {
      piece.pixels[static_cast<std::size_t>(y) * shape.width + x] =
          from.pixels[static_cast<std::size_t>(y % from.height) * from.width + x % from.width];
    }
  }
  return piece;
}

bool add_pieces(const fs::path& out, const std::string& stem, const pitool::PiPicture& picture) {
  bool ok = true;
  for (std::size_t i = 0; i < SHAPES.size(); ++i) {
    pitool::PiPicture piece = cut(picture, SHAPES[i]);
    // Each shape with another part of the header, so that every record and both palette forms
    // reach the seeds.
    switch (i % 5) {
      case 1:
        piece.position = pitool::Position{3, 5};
        break;
      case 2:
        piece.transparent = 5;
        break;
      case 3:
        piece.aspect = {2, 1};
        piece.comment = "seed";
        break;
      case 4:
        piece.palette = pitool::default_palette();
        break;
      default:
        break;
    }
    if (!pitool::check_picture(piece).empty()) continue;
    ok = add_seeds(out, stem + "_" + SHAPES[i].name, pitool::encode_pi(piece)) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUT_DIR PICTURE...\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out / "fuzz_pi_load");
  fs::create_directories(out / "fuzz_pitool_decode");
  int failures = 0;
  for (int a = 2; a < argc; ++a) {
    const fs::path path = argv[a];
    std::vector<uint8_t> bytes;
    std::string error;
    if (!files::read_file(path.string(), bytes, error)) {
      std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.c_str());
      ++failures;
      continue;
    }
    const std::string stem = path.stem().string() + path.extension().string().substr(1);
    if (path.extension() != ".png") {
      if (!add_seeds(out, stem, bytes)) ++failures;
      continue;
    }
    files::PngImage image;
    pitool::PiPicture picture;
    if (!files::decode_png(bytes, image, error) ||
        !pitool::picture_from_png(image, pitool::ConvertOptions{}, picture, error)) {
      std::fprintf(stderr, "make_fuzz_seeds: %s: %s\n", path.c_str(), error.c_str());
      ++failures;
      continue;
    }
    if (!add_pieces(out, stem, picture)) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
