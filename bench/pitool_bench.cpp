// pitool's figures: the compression table, then encode and decode times.
//
//   build/bench/pitool_bench [--no-table] [benchmark options]
//
// The table sets each picture's Pi file against the same pixels as a 4-bit palette PNG from
// libpng at zlib level 9, and from optipng -o7 when it is on the PATH.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "libpi/encoder.h"
#include "tests/support/png_pictures.h"
#include "tools/pi_decode.h"
#include "tools/picture_convert.h"

namespace {

using pi::PiPicture;

struct Named {
  std::string name;
  PiPicture picture;
};

// All pixels start as colour 0. The 16 palette entries all differ (entry 3 has levels 3, 3 and
// 12), so the drawing functions only have to write colour numbers.
PiPicture blank(int w, int h) {
  PiPicture p;
  p.width = w;
  p.height = h;
  p.pixels.assign(static_cast<std::size_t>(w) * h, 0);
  for (int c = 0; c < 16; ++c) {
    const auto l = static_cast<uint8_t>(c);
    p.palette[c] = pi::Level3{l, l, static_cast<uint8_t>(15 - c)};
  }
  return p;
}

// Nothing when the file cannot be read, decoded or turned into a picture; pictures() then leaves
// that picture out instead of failing the run.
std::optional<PiPicture> from_png(const std::string& path) {
  const pi::Result<std::vector<uint8_t>> bytes = files::read_file(path);
  if (!bytes) return std::nullopt;
  const pi::Result<files::PngImage> image = files::decode_png(*bytes);
  PiPicture p;
  if (!image || !png_pictures::picture_from_png(*image, {}, p)) return std::nullopt;
  return p;
}

// Flat shapes over a two-colour background: circles, boxes and bars, as drawn pictures are.
PiPicture shapes() {
  PiPicture p = blank(640, 400);
  // The seed is fixed and the raw generator's sequence is set by the C++ standard, so every run
  // draws the same picture and its sizes can be compared. Adding or reordering draws changes the
  // picture.
  std::mt19937 rng(11);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) p.pixels[y * 640 + x] = y < 260 ? 1 : 2;
  // Later shapes cover earlier ones, and even n gives a circle, odd n a box.
  for (int n = 0; n < 40; ++n) {
    // The centre lies inside the picture and r runs from 8 to 57. The colour below is 3 to 15, so
    // a shape never takes the background's 1 or 2.
    const int cx = rng() % 640, cy = rng() % 400, r = 8 + rng() % 50;
    const auto c = static_cast<uint8_t>(3 + rng() % 13);
    const bool round = n % 2 == 0;
    // The bounds are cut to the picture because a shape may hang over its edge: cy 5 with r 20
    // covers rows 0 to 24.
    for (int y = std::max(0, cy - r); y < std::min(400, cy + r); ++y)
      for (int x = std::max(0, cx - r); x < std::min(640, cx + r); ++x)
        if (!round || (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) p.pixels[y * 640 + x] = c;
  }
  return p;
}

// Smooth colour bands in steps of one colour: a sky of horizontal gradient steps.
PiPicture bands() {
  PiPicture p = blank(640, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      // The wave shifts the band edges up and down by less than 30 rows along the picture.
      const double wave = 20 * std::sin(x / 60.0) + 10 * std::sin(x / 23.0);
      // A band is 25 rows high: y 100 with a wave of 10 gives 110 / 25 = 4.4, colour 4. The clamp
      // catches both ends, such as y 399 with the same wave, where 16.36 becomes 15.
      p.pixels[y * 640 + x] = static_cast<uint8_t>(std::clamp((y + wave) / 25.0, 0.0, 15.0));
    }
  return p;
}

// A checkerboard of two colours in one half, noise of four colours in a band: dithered parts.
PiPicture dither() {
  PiPicture p = blank(640, 400);
  std::mt19937 rng(5);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      // The later tests win: noise replaces the checkerboard from row 251 down, and the flat strip
      // of colour 12 covers both in columns 0 to 159.
      uint8_t c = ((x + y) & 1) ? 4 : 9;
      if (y > 250) c = static_cast<uint8_t>(rng() % 4);
      if (x < 160) c = 12;
      p.pixels[y * 640 + x] = c;
    }
  return p;
}

PiPicture noise() {
  PiPicture p = blank(640, 400);
  std::mt19937 rng(3);
  // All 16 colours are equally likely and independent, so a pixel carries about 4 bits and a
  // compressor has almost nothing to gain.
  for (auto& c : p.pixels) c = static_cast<uint8_t>(rng() % 16);
  return p;
}

// A picture's position here is the argument its benchmarks run with. A PNG that does not load
// moves the later ones up: shapes is 2 with both build pictures, 0 with neither.
std::vector<Named> pictures() {
  std::vector<Named> out;
  const std::string build = PITOOL_BUILD_DIR;
  if (auto p = from_png(build + "/assets/title.png")) out.push_back({"VOSK.001 (title)", *p});
  if (auto p = from_png(build + "/assets/entry.png")) out.push_back({"VOSK.002 (entry)", *p});
  out.push_back({"shapes", shapes()});
  out.push_back({"bands", bands()});
  out.push_back({"dither", dither()});
  out.push_back({"noise", noise()});
  for (const char* name : {"cartoon", "plasma", "fsgrad"}) {
    if (auto p = from_png(std::string(BMICHECK_SAMPLES_DIR) + "/" + name + ".png")) {
      out.push_back({std::string("sample ") + name, *p});
    }
  }
  return out;
}

std::vector<files::Rgb8> rgb_palette(const PiPicture& p) {
  return png_pictures::png_palette(p.palette);
}

bool have_optipng() {
  return std::system("optipng -v >/dev/null 2>&1") == 0;
}

// The size optipng -o7 reaches from the given PNG, or 0 when it fails.
std::size_t optipng_size(const std::vector<uint8_t>& png) {
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps two runs at the same time from writing over each other's files.
  const std::string in = (dir / ("pitool_bench_" + std::to_string(::getpid()) + ".png")).string();
  const std::string out = in + ".o7.png";
  if (!files::write_file(in, png)) return 0;
  std::size_t size = 0;
  if (std::system(("optipng -quiet -o7 -out '" + out + "' '" + in + "'").c_str()) == 0) {
    size = std::filesystem::file_size(out);
  }
  // Removing a file that does not exist is no error, so this also serves when optipng wrote
  // nothing.
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return size;
}

void print_table() {
  const bool optipng = have_optipng();
  std::printf(
      "Compression, bytes (Pi file with its header; PNG 4-bit palette, best of the PNGs "
      "in the last column):\n\n");
  std::printf("| picture | Pi | PNG libpng -9 | PNG optipng -o7 | Pi / best PNG |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const Named& n : pictures()) {
    const auto pi = pi::encode_pi(n.picture);
    const auto png = files::encode_png_indexed(
        n.picture.width, n.picture.height, n.picture.pixels.data(), rgb_palette(n.picture), 4, 9);
    // 0 means either no optipng or a failed run; the row then shows "-" and is measured against
    // libpng's size alone.
    const std::size_t o7 = optipng ? optipng_size(png) : 0;
    const std::size_t best = o7 != 0 ? std::min(o7, png.size()) : png.size();
    // Below 1 the Pi file is smaller: 9000 bytes against a best PNG of 10000 prints 0.90. The
    // to_string temporary lives until the printf call ends, so its c_str() is valid there.
    std::printf("| %s | %zu | %zu | %s | %.2f |\n", n.name.c_str(), pi.size(), png.size(),
                o7 != 0 ? std::to_string(o7).c_str() : "-", double(pi.size()) / double(best));
  }
  std::printf("\n");
  // Puts the table out before the benchmark library prints its own lines.
  std::fflush(stdout);
}

// Built on the first call, which all_pictures makes while the benchmarks are being registered,
// before main. Being a local static, it does not depend on the order in which globals are set up.
const std::vector<Named>& timed_pictures() {
  static const std::vector<Named> all = pictures();
  return all;
}

void BM_Encode(benchmark::State& state) {
  const Named& n = timed_pictures()[state.range(0)];
  state.SetLabel(n.name);
  // The result is freed within the iteration, so its release is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(pi::encode_pi(n.picture));
  // An item is a pixel, so the reported rate is pixels a second.
  state.SetItemsProcessed(state.iterations() * n.picture.pixels.size());
}

// pitool decode's decode of a file in memory to colour numbers, on libpi, as pitool runs it.
void BM_Decode(benchmark::State& state) {
  const Named& n = timed_pictures()[state.range(0)];
  state.SetLabel(n.name);
  // Encoded outside the loop, so only the decode is timed.
  const std::vector<uint8_t> file = pi::encode_pi(n.picture);
  for (auto _ : state) {
    const pi::Result<pitool::DecodedPi> decoded =
        pitool::decode_pi(file, pitool::DEFAULT_WORK_SIZE);
    if (!decoded) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("the decode failed");
      break;
    }
    benchmark::DoNotOptimize(decoded->pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * n.picture.pixels.size());
}

void all_pictures(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < timed_pictures().size(); ++i) b->Arg(static_cast<int>(i));
}

// Wall time: the encoder may search on a second thread.
BENCHMARK(BM_Encode)->Apply(all_pictures)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without UseRealTime this goes by the main thread's CPU time, the library's default.
BENCHMARK(BM_Decode)->Apply(all_pictures)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bool table = true;
  std::vector<char*> rest;
  // Starts at 0 to keep the program name, which Initialize expects first. Our own flag is left
  // out, or it would be reported as unrecognized.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-table") == 0) {
      table = false;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  // Initialize takes out the options it knows and lowers count; a leftover option ends the run
  // before the slow table starts.
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  if (table) print_table();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
