// A whole pi_load of each sample picture (header, decoding, planes, mode and palette), and
// libpng decoding the same picture stored as a 4-bit indexed PNG, measured in the same run.
// The PNGs are encoded in memory at start-up from the pixels the loader decodes.
//
// BM_pi_load and BM_png_decode time each on its own; BM_pi_load_vs_png runs one of each per
// iteration and reports their ratio (pi_load time / libpng time: below 1 the whole load wins).
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "piload/decode.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"

namespace {

const char* const SAMPLES[] = {"cartoon", "plasma", "fsgrad"};
constexpr uint16_t WORK_SIZE = PROGRAM_WORK_SIZE;
alignas(16) uint8_t work[WORK_SIZE];

struct Sample {
  std::string dos_name;
  std::vector<uint8_t> pi;
  std::vector<uint8_t> png;
  int width = 0;
  int height = 0;
};
std::map<std::string, Sample> samples;

struct Collect {
  std::vector<uint8_t> colours;
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    for (size_t i = 0; i < size_t{width} * count; ++i) colours.push_back(lines[i] >> 4);
  }
};

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

// A 4-bit indexed PNG of the colours, with the grey ramp as its palette.
std::vector<uint8_t> encode_png_4bit(int width, int height, const std::vector<uint8_t>& colours) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, width, height, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  for (int k = 0; k < 16; ++k) {
    palette[k].red = palette[k].green = palette[k].blue = static_cast<png_byte>(k * 17);
  }
  png_set_PLTE(png, info, palette, 16);
  png_write_info(png, info);
  std::vector<uint8_t> row((width + 1) / 2);
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < width; ++x) {
      row[x / 2] |= static_cast<uint8_t>(colours[size_t(y) * width + x] << (x % 2 ? 0 : 4));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at;
};
void read_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<Reader*>(png_get_io_ptr(png));
  if (in->at + length > in->bytes->size()) png_error(png, "past the end");
  std::memcpy(data, in->bytes->data() + in->at, length);
  in->at += length;
}

// libpng's decode of the whole picture, row by row into its own 4-bit rows.
bool decode_png(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Reader reader{&bytes, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, read_bytes);
  png_read_info(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  rows.resize(stride * height);
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, &rows[y * stride], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool prepare(const std::string& folder) {
  for (const char* name : SAMPLES) {
    Sample sample;
    sample.dos_name = std::string(name).substr(0, 8) + ".PI";
    sample.pi = read_file(folder + "/" + name + ".pi");
    if (sample.pi.empty()) {
      std::fprintf(stderr, "piload_bench: %s/%s.pi not found\n", folder.c_str(), name);
      return false;
    }
    pc98::serve_file(sample.dos_name, sample.pi);
    Collect pixels;
    piload::PiHeader header;
    if (piload::decode_file(sample.dos_name.c_str(), work, WORK_SIZE, pixels, 0, &header) !=
        PI_OK) {
      std::fprintf(stderr, "piload_bench: %s.pi does not load\n", name);
      return false;
    }
    sample.width = header.width;
    sample.height = header.height;
    sample.png = encode_png_4bit(sample.width, sample.height, pixels.colours);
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
    if (!decode_png(sample.png, rows)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetLabel(std::to_string(sample.png.size()) + " bytes of 4-bit PNG");
}

void BM_pi_load_vs_png(benchmark::State& state, const char* name) {
  using Clock = std::chrono::steady_clock;
  const Sample& sample = samples.at(name);
  std::vector<uint8_t> rows;
  Clock::duration load_time{}, png_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(
        pi_load(sample.dos_name.c_str(), work, WORK_SIZE, 0, 0, 100, PROGRAM_OPTIONS));
    const auto middle = Clock::now();
    decode_png(sample.png, rows);
    benchmark::DoNotOptimize(rows.data());
    const auto end = Clock::now();
    load_time += middle - start;
    png_time += end - middle;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pi_load_us"] = std::chrono::duration<double, std::micro>(load_time).count() / n;
  state.counters["png_us"] = std::chrono::duration<double, std::micro>(png_time).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(load_time).count() /
                            std::chrono::duration<double>(png_time).count();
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
