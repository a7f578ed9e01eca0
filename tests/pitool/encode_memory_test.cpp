// The heap of a whole `pitool encode` of a tall picture as a PNG file: the PNG is read a row at
// a time into colour numbers (or levels) and the file's bytes go before the encode, so the peak
// is a few bytes a pixel, not the RGBA copy and the rest held together. Slow (some seconds), and
// an executable of its own, since it counts every allocation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "cli_run.h"
#include "heap_counter.h"
#include "tests/support/png_pictures.h"

namespace {

using namespace pitool_test;

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 16384;
constexpr std::size_t PIXELS = std::size_t{WIDTH} * HEIGHT;

// Written as pitool decode writes a picture (4-bit palette), or as an editor's RGB PNG.
std::vector<uint8_t> tall_png(bool noisy, bool rgb) {
  std::vector<uint8_t> indices(PIXELS, 3);
  std::mt19937 rng(7);
  if (noisy) {
    for (auto& c : indices) c = static_cast<uint8_t>(rng() & 15);
  }
  const auto palette = png_pictures::png_palette(pi::default_palette());
  if (!rgb) return files::encode_png_indexed(WIDTH, HEIGHT, indices.data(), palette, 4, 1);
  std::vector<uint8_t> colours(PIXELS * 3);
  for (std::size_t i = 0; i < PIXELS; ++i) {
    colours[i * 3] = palette[indices[i]].r;
    colours[i * 3 + 1] = palette[indices[i]].g;
    colours[i * 3 + 2] = palette[indices[i]].b;
  }
  return files::encode_png_rgb(WIDTH, HEIGHT, colours.data());
}

struct Case {
  const char* name;
  bool noisy;
  bool rgb;
  std::size_t searches;  // the encoder's searches at once, each with its windows
};

class EncodeHeap : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeHeap, StaysWithinAFewBytesAPixel) {
  const Case c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("pitool_heap_" + std::to_string(getpid()));
  fs::create_directories(dir);
  write(dir / "tall.png", tall_png(c.noisy, c.rgb));
  heap_peak = heap_live.load();
  const std::size_t before = heap_live.load();
  const Result r = run({"encode", (dir / "tall.png").string(), "-o", (dir / "tall.pi").string()});
  const std::size_t peak = heap_peak.load() - before;
  fs::remove_all(dir);
  ASSERT_EQ(r.code, 0) << r.err;
  // The colour numbers and the encoder's own share (about two bytes a pixel for noise; an RGB
  // PNG's levels, two bytes a pixel, are gone by then), and a fixed 28 MiB for each search's
  // windows.
  const std::size_t bound = 3 * PIXELS + c.searches * (std::size_t{28} << 20);
  EXPECT_LE(peak, bound) << c.name << ": " << peak / double(PIXELS) << " bytes a pixel";
}

INSTANTIATE_TEST_SUITE_P(Tall, EncodeHeap,
                         ::testing::Values(Case{"flat", false, false, 1},
                                           Case{"noisy", true, false, 2},
                                           Case{"noisy_rgb", true, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
