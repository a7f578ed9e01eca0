// A whole pi_load of each sample picture (header, decoding, planes, mode and palette), and
// libpng decoding the same picture stored as a 4-bit indexed PNG, measured in the same run.
// The PNGs are encoded in memory at start-up from the pixels the loader decodes.
//
// BM_pi_load and BM_png_decode time each on its own; BM_pi_load_vs_png runs one of each per
// iteration and reports their ratio (pi_load time / libpng time: below 1 the whole load wins).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/png_reference.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"
#include "tests/piload/decode_file.h"

namespace {

const char* const SAMPLES[] = {"cartoon", "plasma", "fsgrad"};
constexpr uint16_t WORK_SIZE = PROGRAM_WORK_SIZE;
alignas(16) uint8_t work[WORK_SIZE];

struct Sample {
  std::string dos_name;
  std::vector<uint8_t> pi;
  std::vector<uint8_t> png;
};
std::map<std::string, Sample> samples;

struct Collect {
  std::vector<uint8_t> colours;
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    for (size_t i = 0; i < size_t{width} * count; ++i) colours.push_back(lines[i] >> 4);
  }
};

bool prepare(const std::string& folder) {
  for (const char* name : SAMPLES) {
    Sample sample;
    sample.dos_name = std::string(name).substr(0, 8) + ".PI";
    sample.pi = bench::read_file(folder + "/" + name + ".pi");
    if (sample.pi.empty()) {
      std::fprintf(stderr, "piload_bench: %s/%s.pi not found\n", folder.c_str(), name);
      return false;
    }
    pc98::serve_file(sample.dos_name, sample.pi);
    Collect pixels;
    pi::PiHeader header;
    if (piload::decode_file(sample.dos_name.c_str(), work, WORK_SIZE, pixels, 0, &header) !=
        PI_OK) {
      std::fprintf(stderr, "piload_bench: %s.pi does not load\n", name);
      return false;
    }
    if (!bench::png_encode(header.width, header.height, pixels.colours.data(), header.palette,
                           sample.png)) {
      std::fprintf(stderr, "piload_bench: libpng could not encode %s.pi\n", name);
      return false;
    }
    samples[name] = sample;
  }
  return true;
}

void BM_pi_load(benchmark::State& state, const char* name) {
  const Sample& sample = samples.at(name);
  for (auto _ : state) {
    const int16_t status =
        pi_load(sample.dos_name.c_str(), work, WORK_SIZE, 0, 0, 100, PROGRAM_OPTIONS);
    if (status != PI_OK) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(status);
  }
  state.SetLabel(std::to_string(sample.pi.size()) + " bytes");
}

void BM_png_decode(benchmark::State& state, const char* name) {
  const Sample& sample = samples.at(name);
  std::vector<uint8_t> rows;
  for (auto _ : state) {
    if (!bench::png_decode_packed(sample.png, rows)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetLabel(std::to_string(sample.png.size()) + " bytes of 4-bit PNG");
}

void BM_pi_load_vs_png(benchmark::State& state, const char* name) {
  const Sample& sample = samples.at(name);
  bench::time_against_png(state, sample.png, "pi_load_us", [&] {
    benchmark::DoNotOptimize(
        pi_load(sample.dos_name.c_str(), work, WORK_SIZE, 0, 0, 100, PROGRAM_OPTIONS));
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  pc98::reset();
  if (!prepare(BMICHECK_SAMPLES_DIR)) return 1;
  for (const char* name : SAMPLES) {
    benchmark::RegisterBenchmark((std::string("BM_pi_load/") + name).c_str(), BM_pi_load, name);
    benchmark::RegisterBenchmark((std::string("BM_png_decode/") + name).c_str(), BM_png_decode,
                                 name);
    benchmark::RegisterBenchmark((std::string("BM_pi_load_vs_png/") + name).c_str(),
                                 BM_pi_load_vs_png, name);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
