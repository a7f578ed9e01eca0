// libpng, the reference the decode benchmarks measure against: the same pixels as a 4-bit palette
// PNG in memory, decoded the ways libpng offers, and a run of a decode against libpng's in the
// same iterations.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A palette as 4-bit levels: red, green, blue.
using Levels = std::array<std::array<uint8_t, 3>, 16>;

// Encodes the colour numbers (one byte a pixel, row by row) as a 4-bit palette PNG of the
// palette's colours (each level x 17), at zlib's default level with libpng's default filters.
// False when libpng fails.
bool png_encode(unsigned width, unsigned height, const uint8_t* indices, const Levels& palette,
                std::vector<uint8_t>& out);

// Decodes into one byte a pixel (the palette index). False when libpng fails.
bool png_decode(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& indices);

// Decodes into libpng's own rows, two pixels a byte as the PNG stores them: libpng's fastest way
// through the picture, and the reference of every ratio. False when libpng fails.
bool png_decode_packed(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& rows);

// The whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// Runs `subject` and libpng's packed decode of `png` once each per iteration, and reports the
// subject's time per iteration in microseconds as the counter `subject_us`, libpng's as png_us,
// and their ratio (subject / libpng: below 1 the subject wins).
template <class Subject>
void time_against_png(benchmark::State& state, const std::vector<uint8_t>& png,
                      const char* subject_us, Subject&& subject) {
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> rows;
  Clock::duration subject_time{}, png_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    subject();
    const auto middle = Clock::now();
    png_decode_packed(png, rows);
    benchmark::DoNotOptimize(rows.data());
    const auto end = Clock::now();
    subject_time += middle - start;
    png_time += end - middle;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[subject_us] = std::chrono::duration<double, std::micro>(subject_time).count() / n;
  state.counters["png_us"] = std::chrono::duration<double, std::micro>(png_time).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(subject_time).count() /
                            std::chrono::duration<double>(png_time).count();
}

}  // namespace bench
