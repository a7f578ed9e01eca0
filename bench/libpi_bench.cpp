// The library's decode of each picture into its pixels (pi_decode: header, body, one byte a
// pixel) against libpng decoding the same picture, stored as a 4-bit indexed PNG, into its own
// rows, measured in the same run. The pictures are the three samples and the program's two; the
// PNGs are encoded in memory at start-up from the pixels the library decodes.
//
// BM_pi_decode and BM_png_decode time each on its own; BM_pi_decode_vs_png runs one of each per
// iteration and reports their ratio (pi_decode time / libpng time: below 1 the library wins).
#include <benchmark/benchmark.h>
#include <pi/pi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/png_reference.h"

namespace {

struct Picture {
  std::string name;
  std::vector<uint8_t> pi;
  std::vector<uint8_t> png;
};
std::vector<Picture> pictures;

bool prepare() {
  const std::string samples = BMICHECK_SAMPLES_DIR;
  const std::string build = BMICHECK_BUILD_DIR;
  const std::pair<const char*, std::string> files[] = {
      {"cartoon.pi", samples + "/cartoon.pi"}, {"fsgrad.pi", samples + "/fsgrad.pi"},
      {"plasma.pi", samples + "/plasma.pi"},   {"VOSK.001", build + "/VOSK.001"},
      {"VOSK.002", build + "/VOSK.002"},
  };
  for (const auto& [name, path] : files) {
    Picture picture{name, bench::read_file(path), {}};
    pi_image image{};
    if (picture.pi.empty() || pi_decode(picture.pi.data(), picture.pi.size(), &image) != PI_OK) {
      std::fprintf(stderr, "libpi_bench: %s is missing or does not decode\n", path.c_str());
      pi_image_free(&image);
      return false;
    }
    bench::Levels palette;
    for (unsigned c = 0; c < 16; ++c) {
      palette[c] = {image.info.palette[c][0], image.info.palette[c][1], image.info.palette[c][2]};
    }
    const bool encoded =
        bench::png_encode(image.info.width, image.info.height, image.pixels, palette, picture.png);
    pi_image_free(&image);
    if (!encoded) {
      std::fprintf(stderr, "libpi_bench: libpng could not encode %s\n", path.c_str());
      return false;
    }
    pictures.push_back(std::move(picture));
  }
  return true;
}

int decode_pi(const Picture& picture) {
  pi_image image{};
  const int status = pi_decode(picture.pi.data(), picture.pi.size(), &image);
  benchmark::DoNotOptimize(image.pixels);
  pi_image_free(&image);
  return status;
}

void BM_pi_decode(benchmark::State& state, const Picture* picture) {
  for (auto _ : state) {
    if (decode_pi(*picture) != PI_OK) state.SkipWithError("the decode failed");
  }
  state.SetLabel(std::to_string(picture->pi.size()) + " bytes");
}

void BM_png_decode(benchmark::State& state, const Picture* picture) {
  std::vector<uint8_t> rows;
  for (auto _ : state) {
    if (!bench::png_decode_packed(picture->png, rows)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetLabel(std::to_string(picture->png.size()) + " bytes of 4-bit PNG");
}

void BM_pi_decode_vs_png(benchmark::State& state, const Picture* picture) {
  bench::time_against_png(state, picture->png, "pi_decode_us",
                          [&] { benchmark::DoNotOptimize(decode_pi(*picture)); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!prepare()) return 1;
  for (const Picture& picture : pictures) {
    benchmark::RegisterBenchmark(("BM_pi_decode/" + picture.name).c_str(), BM_pi_decode, &picture);
    benchmark::RegisterBenchmark(("BM_png_decode/" + picture.name).c_str(), BM_png_decode,
                                 &picture);
    benchmark::RegisterBenchmark(("BM_pi_decode_vs_png/" + picture.name).c_str(),
                                 BM_pi_decode_vs_png, &picture);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
