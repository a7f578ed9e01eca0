// The library's decode of each picture into its pixels (pi_decode: header, body, one byte a
// pixel) against libpng decoding the same picture, stored as a 4-bit indexed PNG, into its own
// rows, measured in the same run. The pictures are the three samples and the program's two; the
// PNGs are encoded in memory at start-up from the pixels the library decodes.
//
// BM_pi_decode and BM_png_decode time each on its own; BM_pi_decode_vs_png runs one of each per
// iteration and reports their ratio (pi_decode time / libpng time: below 1 the library wins).
#include <benchmark/benchmark.h>
#include <pi/pi.h>
#include <png.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Picture {
  std::string name;
  std::vector<unsigned char> pi;
  std::vector<unsigned char> png;
};
std::vector<Picture> pictures;

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

// A 4-bit indexed PNG of the colours, with the grey ramp as its palette.
std::vector<unsigned char> encode_png_4bit(unsigned width, unsigned height,
                                           const unsigned char* colours) {
  std::vector<unsigned char> out;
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
  std::vector<unsigned char> row((width + 1) / 2);
  for (unsigned y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (unsigned x = 0; x < width; ++x) {
      row[x / 2] |=
          static_cast<unsigned char>(colours[std::size_t{y} * width + x] << (x % 2 ? 0 : 4));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Reader {
  const std::vector<unsigned char>* bytes;
  std::size_t at;
};
void read_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<Reader*>(png_get_io_ptr(png));
  if (in->at + length > in->bytes->size()) png_error(png, "past the end");
  std::memcpy(data, in->bytes->data() + in->at, length);
  in->at += length;
}

// libpng's decode of the whole picture, row by row into its own 4-bit rows.
bool decode_png(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& rows) {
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
  const std::size_t stride = png_get_rowbytes(png, info);
  rows.resize(stride * height);
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, &rows[y * stride], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool prepare() {
  const std::string samples = BMICHECK_SAMPLES_DIR;
  const std::string build = BMICHECK_BUILD_DIR;
  const std::pair<const char*, std::string> files[] = {
      {"cartoon.pi", samples + "/cartoon.pi"}, {"fsgrad.pi", samples + "/fsgrad.pi"},
      {"plasma.pi", samples + "/plasma.pi"},   {"VOSK.001", build + "/VOSK.001"},
      {"VOSK.002", build + "/VOSK.002"},
  };
  for (const auto& [name, path] : files) {
    Picture picture{name, read_file(path), {}};
    pi_image image{};
    if (picture.pi.empty() || pi_decode(picture.pi.data(), picture.pi.size(), &image) != PI_OK) {
      std::fprintf(stderr, "libpi_bench: %s is missing or does not decode\n", path.c_str());
      pi_image_free(&image);
      return false;
    }
    picture.png = encode_png_4bit(image.info.width, image.info.height, image.pixels);
    pi_image_free(&image);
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
  std::vector<unsigned char> rows;
  for (auto _ : state) {
    if (!decode_png(picture->png, rows)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetLabel(std::to_string(picture->png.size()) + " bytes of 4-bit PNG");
}

void BM_pi_decode_vs_png(benchmark::State& state, const Picture* picture) {
  using Clock = std::chrono::steady_clock;
  std::vector<unsigned char> rows;
  Clock::duration pi_time{}, png_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(decode_pi(*picture));
    const auto middle = Clock::now();
    decode_png(picture->png, rows);
    benchmark::DoNotOptimize(rows.data());
    const auto end = Clock::now();
    pi_time += middle - start;
    png_time += end - middle;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pi_decode_us"] = std::chrono::duration<double, std::micro>(pi_time).count() / n;
  state.counters["png_us"] = std::chrono::duration<double, std::micro>(png_time).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(pi_time).count() /
                            std::chrono::duration<double>(png_time).count();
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
