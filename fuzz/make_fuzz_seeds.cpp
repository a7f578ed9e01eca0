// Makes the seed corpora of the picture targets from sample pictures.
//
//   make_fuzz_seeds OUT_DIR PICTURE...
//
// A Pi file is taken whole. A PNG of at most 16 colours is cut into small pictures of the shapes
// where the loader's arithmetic changes (widths below one byte, odd widths, edge bytes, the
// widest line, a picture taller than both graphics pages) and written as Pi files with the
// header's records and the default palette. Every picture goes to OUT_DIR/fuzz_pi_load under a
// few ways of calling the load, to OUT_DIR/fuzz_pitool_decode under each command and to
// OUT_DIR/fuzz_differential at two work sizes, to OUT_DIR/fuzz_libpi at two work sizes (one with
// a round trip); the pieces' pixels also go to
// OUT_DIR/fuzz_round_trip as pictures to encode.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "libpi/encoder.h"
#include "tests/support/png_pictures.h"

namespace {

namespace fs = std::filesystem;

// The control bytes of fuzz_pi_load: work size and alignment, options (2), x (2), y (2), fade
// level, failing read.
using Prefixes = std::vector<std::vector<uint8_t>>;
const Prefixes LOAD_CALLS = {
    {0x04, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x00, 100, 0x00},  // as the program loads
    {0x01, 0x0b, 0x00, 0xff, 0xff, 0xff, 0xff, 40, 0x00},   // the smallest work, file's position
    {0x9f, 0x5d, 0x03, 0x03, 0x00, 0x8e, 0x01, 100, 0x00},  // counted, misaligned, colour 3 clear
    {0x03, 0x19, 0xff, 0x05, 0x00, 0x05, 0x00, 120, 0x12},  // small blocks, the second read fails
};
// The first byte of fuzz_pitool_decode: decode, decode --screen, info, decode --work-size 8098.
const Prefixes TOOL_CALLS = {{0x00}, {0x01}, {0x02}, {0x0c}};
// The first byte of fuzz_differential: the program's work size and the smallest.
const Prefixes DIFFERENTIAL_CALLS = {{0x04}, {0x00}};
// The first byte of fuzz_libpi: the program's work size with a round trip, the smallest without.
const Prefixes LIBRARY_CALLS = {{0x08}, {0x01}};
// Each target that takes a Pi file after its control bytes, and the control bytes of its seeds.
const std::vector<std::pair<const char*, const Prefixes*>> PI_TARGETS = {
    {"fuzz_pi_load", &LOAD_CALLS},
    {"fuzz_pitool_decode", &TOOL_CALLS},
    {"fuzz_differential", &DIFFERENTIAL_CALLS},
    {"fuzz_libpi", &LIBRARY_CALLS},
};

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

// The file as a seed of every target that takes a Pi file: NAME.N, the target's Nth control
// bytes before it.
bool add_seeds(const fs::path& out, const std::string& name, const std::vector<uint8_t>& pi) {
  bool ok = true;
  for (const auto& [target, prefixes] : PI_TARGETS) {
    for (std::size_t i = 0; i < prefixes->size(); ++i) {
      std::vector<uint8_t> seed = (*prefixes)[i];
      seed.insert(seed.end(), pi.begin(), pi.end());
      ok = write(out / target / (name + "." + std::to_string(i)), seed) && ok;
    }
  }
  return ok;
}

// The picture as fuzz_round_trip's input: the width and height bytes, the palette flag, the
// pixels two a byte. Pictures wider than 64 are given as their first line.
bool add_round_trip_seed(const fs::path& out, const std::string& name, const pi::PiPicture& piece) {
  const int w = piece.width - 1;
  const bool wide = piece.width > 64;
  std::vector<uint8_t> seed = {static_cast<uint8_t>(wide ? 0xff : 0x00), static_cast<uint8_t>(w),
                               static_cast<uint8_t>(wide ? w >> 8 : piece.height - 1), 0x01};
  const std::size_t pixels = wide ? piece.width : piece.pixels.size();
  for (std::size_t i = 0; i + 1 < pixels; i += 2) {
    seed.push_back(static_cast<uint8_t>(piece.pixels[i] << 4 | piece.pixels[i + 1]));
  }
  if (pixels % 2 != 0) seed.push_back(static_cast<uint8_t>(piece.pixels[pixels - 1] << 4));
  return write(out / "fuzz_round_trip" / name, seed);
}

// A piece of the picture of the given shape from its top left, repeated where it is too small.
pi::PiPicture cut(const pi::PiPicture& from, const Shape& shape) {
  pi::PiPicture piece;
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

bool add_pieces(const fs::path& out, const std::string& stem, const pi::PiPicture& picture) {
  bool ok = true;
  for (std::size_t i = 0; i < SHAPES.size(); ++i) {
    pi::PiPicture piece = cut(picture, SHAPES[i]);
    // Each shape with another part of the header, so that every record and both palette forms
    // reach the seeds.
    switch (i % 5) {
      case 1:
        piece.position = pi::Position{3, 5};
        break;
      case 2:
        piece.transparent = 5;
        break;
      case 3:
        piece.aspect = {2, 1};
        piece.comment = "seed";
        break;
      case 4:
        piece.palette = pi::default_palette();
        break;
      default:
        break;
    }
    if (!pi::check_picture(piece)) continue;
    ok = add_seeds(out, stem + "_" + SHAPES[i].name, pi::encode_pi(piece)) && ok;
    ok = add_round_trip_seed(out, stem + "_" + SHAPES[i].name, piece) && ok;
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
  fs::create_directories(out / "fuzz_differential");
  fs::create_directories(out / "fuzz_round_trip");
  fs::create_directories(out / "fuzz_libpi");
  int failures = 0;
  for (int a = 2; a < argc; ++a) {
    const fs::path path = argv[a];
    const pi::Result<std::vector<uint8_t>> read = files::read_file(path.string());
    if (!read) {
      std::fprintf(stderr, "make_fuzz_seeds: %s\n", read.error().message.c_str());
      ++failures;
      continue;
    }
    const std::vector<uint8_t>& bytes = *read;
    const std::string stem = path.stem().string() + path.extension().string().substr(1);
    if (path.extension() != ".png") {
      if (!add_seeds(out, stem, bytes)) ++failures;
      continue;
    }
    pi::PiPicture picture;
    const pi::Result<files::PngImage> image = files::decode_png(bytes);
    const pi::Result<void> made =
        image ? png_pictures::picture_from_png(*image, pitool::ConvertOptions{}, picture)
              : pi::Result<void>(image.error());
    if (!made) {
      // The tests keep PNGs that pitool refuses on purpose (too wide, too many colours): they
      // are no pictures to encode, and no fault of the seeds.
      std::fprintf(stderr, "make_fuzz_seeds: %s: not a seed: %s\n", path.c_str(),
                   made.error().message.c_str());
      continue;
    }
    if (!add_pieces(out, stem, picture)) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
