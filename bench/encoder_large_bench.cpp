// The encoder on the largest pictures the format holds: time and peak memory of one encode.
//
//   build/bench/encoder_large_bench                  every case below, each in a process of its own
//   build/bench/encoder_large_bench KIND [W H]       one case: KIND flat, noisy or drawn
//   build/bench/encoder_large_bench --png KIND FILE [W H]      the case's picture as a PNG file
//   build/bench/encoder_large_bench --rgb-png KIND FILE [W H]  the same as an RGB PNG
//
// The PNGs are the input of bench/pitool_large.sh, which measures the whole `pitool encode`.
//
// A case makes its picture in memory, encodes it once and prints a row: the file's size, the
// encode's wall time, and the process's peak resident set before the encode (the picture, W x H
// bytes, and the program) and at its end, which is the "Maximum resident set size" that
// `/usr/bin/time -v build/bench/encoder_large_bench KIND` reports; the last column is the
// encode's own share, bytes a pixel. With no arguments each case runs in a child of its own, so
// that one case's peak does not hide the next's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "files/png.h"
#include "libpi/encoder.h"
#include "tests/support/png_pictures.h"

namespace {

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// flat: one colour; noisy: every pixel one of sixteen colours at random; drawn: long runs of a
// few colours broken now and then, lines that mostly repeat the line above.
bool make(const std::string& kind, int w, int h, pi::PiPicture& p) {
  p.width = w;
  p.height = h;
  p.pixels.assign(static_cast<std::size_t>(w) * h, 3);
  std::mt19937 rng(7);
  if (kind == "noisy") {
    for (auto& c : p.pixels) c = static_cast<uint8_t>(rng() & 15);
  } else if (kind == "drawn") {
    for (std::size_t i = 1; i < p.pixels.size(); ++i) {
      const std::size_t up = i >= static_cast<std::size_t>(w) ? i - w : i - 1;
      const uint32_t r = rng() % 64;
      p.pixels[i] = r == 0   ? static_cast<uint8_t>(rng() % 6)
                    : r < 40 ? p.pixels[up]
                             : p.pixels[i - 1];
    }
  } else if (kind != "flat") {
    return false;
  }
  return true;
}

int one(const std::string& kind, int w, int h) {
  pi::PiPicture p;
  if (!make(kind, w, h, p)) {
    std::fprintf(stderr, "encoder_large_bench: unknown kind %s (flat, noisy, drawn)\n",
                 kind.c_str());
    return 2;
  }
  const long before = peak_kib();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> file = pi::encode_pi(p);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long during = peak_kib();
  const double pixels = static_cast<double>(w) * h;
  std::printf("| %s | %d x %d | %zu | %.2f s | %.1f ns | %.1f MB | %.1f MB | %.2f |\n",
              kind.c_str(), w, h, file.size(), seconds, seconds * 1e9 / pixels, before / 1024.0,
              during / 1024.0, (during - before) * 1024.0 / pixels);
  std::fflush(stdout);
  return 0;
}

// Writes the case's picture as a palette PNG of 4 bits (or of RGB colours) in the default
// palette's colours, as pitool decode would.
int png(const std::string& kind, const char* path, bool rgb, int w, int h) {
  pi::PiPicture p;
  if (!make(kind, w, h, p)) return 2;
  const std::vector<files::Rgb8> palette = png_pictures::png_palette(pi::default_palette());
  std::vector<uint8_t> file;
  if (rgb) {
    std::vector<uint8_t> colours(p.pixels.size() * 3);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
      const files::Rgb8& c = palette[p.pixels[i]];
      colours[i * 3] = c.r;
      colours[i * 3 + 1] = c.g;
      colours[i * 3 + 2] = c.b;
    }
    file = files::encode_png_rgb(w, h, colours.data());
  } else {
    file = files::encode_png_indexed(w, h, p.pixels.data(), palette, 4, 6);
  }
  std::FILE* out = std::fopen(path, "wb");
  const bool ok = out != nullptr && !file.empty() &&
                  std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (out != nullptr && std::fclose(out) != 0) return 1;
  if (!ok) std::fprintf(stderr, "encoder_large_bench: %s not written\n", path);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && (std::strcmp(argv[1], "--png") == 0 || std::strcmp(argv[1], "--rgb-png") == 0)) {
    const int w = argc >= 6 ? std::atoi(argv[4]) : 1280;
    const int h = argc >= 6 ? std::atoi(argv[5]) : 65535;
    if (w < 1 || w > 1280 || h < 1 || h > 65535) {
      std::fprintf(stderr, "encoder_large_bench: W 1 to 1280, H 1 to 65535\n");
      return 2;
    }
    return png(argv[2], argv[3], std::strcmp(argv[1], "--rgb-png") == 0, w, h);
  }
  if (argc >= 2) {
    const int w = argc >= 4 ? std::atoi(argv[2]) : 1280;
    const int h = argc >= 4 ? std::atoi(argv[3]) : 65535;
    if (w < 1 || w > 1280 || h < 1 || h > 65535) {
      std::fprintf(stderr, "encoder_large_bench: W 1 to 1280, H 1 to 65535\n");
      return 2;
    }
    return one(argv[1], w, h);
  }
  std::printf(
      "| picture | size | file bytes | encode | a pixel | peak RSS before | peak RSS after | "
      "encoder bytes a pixel |\n|---|---|---:|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);
  for (const char* kind : {"flat", "noisy", "drawn"}) {
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      execl("/proc/self/exe", argv[0], kind, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "encoder_large_bench: the %s case failed\n", kind);
      return 1;
    }
  }
  return 0;
}
