// One table, one run: for each of the five pictures, libpi's decode and encode against libpng
// and libspng on the same pixels, every subject timed in turn inside the same loop, so that
// each round finds the machine as busy as the others did; then the sizes beside optipng -o7 and
// zopflipng, and the whole `pitool encode` command against netpbm's two processes.
//
//   build/bench/speed_bench [--rounds N] [--quick]
//
// Times are wall times, the median of the rounds; ratios are of the medians. The subjects of a
// picture take turns in a shuffled order. pi_encode is the default level; a table of every level
// gives wall and CPU time (the encoder searches on two threads) and sizes.
// The PNGs are 4-bit palette PNGs of the same pixels (libpng's default filters, zlib level 9).
#include <png.h>
#include <spng.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pi/pi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/png_reference.h"
#include "libpi/levels.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  std::string name;
  std::vector<uint8_t> pi;   // the file as it is on disk (the samples' own, the build's)
  std::vector<uint8_t> png;  // libpng at level 9
  pi_image image{};          // the decoded pixels, for the encoders
  bench::Levels palette{};
};

// A 4-bit palette PNG of the pixels at the zlib level.
bool png_encode_level(const Picture& p, int level, std::vector<uint8_t>& out) {
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const unsigned width = p.image.info.width, height = p.image.info.height;
  std::vector<png_bytep> rows(height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp s, png_bytep data, png_size_t count) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(s));
        bytes->insert(bytes->end(), data, data + count);
      },
      [](png_structp) {});
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (unsigned c = 0; c < 16; ++c) {
    colours[c] = png_color{pi::level_to_8bit(p.palette[c][0]), pi::level_to_8bit(p.palette[c][1]),
                           pi::level_to_8bit(p.palette[c][2])};
  }
  png_set_PLTE(png, info, colours, 16);
  png_write_info(png, info);
  png_set_packing(png);
  for (unsigned y = 0; y < height; ++y) rows[y] = p.image.pixels + std::size_t{y} * width;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// libspng's decode into the PNG's own format, two pixels a byte: into `rows` when given (which
// must hold the picture), else into a buffer taken with malloc once the header gives its size
// and freed after, as pi_decode takes and pi_image_free gives back its pixels.
bool spng_decode_packed(const std::vector<uint8_t>& png, uint8_t* rows, std::size_t room) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return false;
  std::size_t size = 0;
  bool ok = spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
            spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) == 0;
  if (ok) {
    uint8_t* out = rows != nullptr ? rows : static_cast<uint8_t*>(std::malloc(size));
    ok = out != nullptr && size <= (rows != nullptr ? room : size) &&
         spng_decode_image(ctx, out, size, SPNG_FMT_PNG, 0) == 0;
    if (rows == nullptr) std::free(out);
  }
  spng_ctx_free(ctx);
  return ok;
}

// The process's CPU time, every thread's.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The minor page faults of the process so far: fresh pages touched.
long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f, %.1f, %.1f", load[0], load[1], load[2]);
  return text;
}

std::string time_text(double seconds) {
  char text[32];
  if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.1f µs", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  }
  return text;
}

std::string ratio_text(double r) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", r);
  return text;
}

// Runs the shell command; its wall time, or a negative number when it failed.
double run_timed(const std::string& command) {
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double t = std::chrono::duration<double>(Clock::now() - start).count();
  return status == 0 ? t : -1;
}

bool on_path(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

std::size_t size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::size_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 41;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
      rounds = 5;
    } else {
      std::fprintf(stderr, "usage: speed_bench [--rounds N] [--quick]\n");
      return 2;
    }
  }
  const std::string samples = BMICHECK_SAMPLES_DIR, build = BMICHECK_BUILD_DIR;
  const std::pair<const char*, std::string> files[] = {
      {"cartoon", samples + "/cartoon.pi"}, {"fsgrad", samples + "/fsgrad.pi"},
      {"plasma", samples + "/plasma.pi"},   {"VOSK.001", build + "/VOSK.001"},
      {"VOSK.002", build + "/VOSK.002"},
  };
  std::vector<Picture> pictures;
  for (const auto& [name, path] : files) {
    Picture p;
    p.name = name;
    p.pi = bench::read_file(path);
    if (p.pi.empty() || pi_decode(p.pi.data(), p.pi.size(), &p.image) != PI_OK) {
      std::fprintf(stderr, "speed_bench: %s is missing or does not decode\n", path.c_str());
      return 1;
    }
    for (unsigned c = 0; c < 16; ++c) {
      for (unsigned k = 0; k < 3; ++k) p.palette[c][k] = p.image.info.palette[c][k];
    }
    if (!png_encode_level(p, 9, p.png)) return 1;
    pictures.push_back(std::move(p));
  }

  std::size_t most = 0;  // the largest picture's pixels, the room of the decode into rows
  for (const Picture& p : pictures) {
    most = std::max(most, std::size_t{p.image.info.width} * p.image.info.height);
  }
  const std::string load_before = load_average();
  std::printf("Run of speed_bench, %d rounds, load average %s at the start", rounds,
              load_before.c_str());
  std::fflush(stdout);

  // Each picture's subjects, timed in turn in every round.
  struct Subject {
    const char* name;
    std::function<bool(const Picture&)> run;
  };
  std::vector<uint8_t> rows, indices, spng_rows, png_out, into;
  into.resize(most);
  spng_rows.resize(most);  // at least the packed picture's size
  void* pi_out = nullptr;
  std::size_t pi_out_size = 0;
  const std::vector<Subject> subjects = {
      {"pi_decode",
       [](const Picture& p) {
         pi_image image{};
         const int status = pi_decode(p.pi.data(), p.pi.size(), &image);
         pi_image_free(&image);
         return status == PI_OK;
       }},
      {"pi_decode_into",
       [&](const Picture& p) {
         return pi_decode_into(p.pi.data(), p.pi.size(), nullptr, PI_COLOUR_NUMBERS, into.data(),
                               p.image.info.width, into.size(), nullptr, nullptr) == PI_OK;
       }},
      {"libpng packed", [&](const Picture& p) { return bench::png_decode_packed(p.png, rows); }},
      {"libpng to bytes", [&](const Picture& p) { return bench::png_decode(p.png, indices); }},
      {"libspng packed", [](const Picture& p) { return spng_decode_packed(p.png, nullptr, 0); }},
      {"libspng packed into rows",
       [&](const Picture& p) {
         return spng_decode_packed(p.png, spng_rows.data(), spng_rows.size());
       }},
      {"pi_encode",
       [&](const Picture& p) {
         pi_free(pi_out);
         pi_out = nullptr;
         return pi_encode(&p.image, nullptr, &pi_out, &pi_out_size) == PI_OK;
       }},
      {"libpng level 9", [&](const Picture& p) { return png_encode_level(p, 9, png_out); }},
  };
  // Each encode level, timed in the same rounds after the subjects above, wall and CPU time
  // (the encoder searches on two threads), and the size it writes.
  constexpr int LEVELS = 9;
  auto encode_at = [&](const Picture& p, int level) {
    pi_free(pi_out);
    pi_out = nullptr;
    pi_encode_options options;
    pi_encode_options_init(&options);
    options.level = level;
    return pi_encode(&p.image, &options, &pi_out, &pi_out_size) == PI_OK;
  };
  std::vector<std::vector<std::vector<double>>> times(
      pictures.size(), std::vector<std::vector<double>>(subjects.size()));
  std::vector<std::vector<std::vector<double>>> level_wall(
      pictures.size(), std::vector<std::vector<double>>(LEVELS));
  auto level_cpu = level_wall;
  std::vector<std::vector<std::size_t>> level_sizes(pictures.size(),
                                                    std::vector<std::size_t>(LEVELS));
  std::vector<std::vector<std::vector<double>>> faults = times;
  std::vector<std::size_t> pi_sizes(pictures.size());
  std::vector<std::size_t> order(subjects.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 shuffle(1);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      // The subjects in an order of their own each round (shuffled, the same for every run):
      // one that comes after an encode finds the caches and the predictors cold, one after a
      // decode of the same picture finds them warm, and each should have its share of both.
      std::shuffle(order.begin(), order.end(), shuffle);
      for (const std::size_t s : order) {
        const long faults_before = page_faults();
        const auto start = Clock::now();
        if (!subjects[s].run(pictures[i])) {
          std::fprintf(stderr, "speed_bench: %s failed on %s\n", subjects[s].name,
                       pictures[i].name.c_str());
          return 1;
        }
        times[i][s].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        faults[i][s].push_back(static_cast<double>(page_faults() - faults_before));
        if (std::strcmp(subjects[s].name, "pi_encode") == 0) pi_sizes[i] = pi_out_size;
      }
      for (int level = 1; level <= LEVELS; ++level) {
        const double cpu = cpu_seconds();
        const auto start = Clock::now();
        if (!encode_at(pictures[i], level)) {
          std::fprintf(stderr, "speed_bench: level %d failed on %s\n", level,
                       pictures[i].name.c_str());
          return 1;
        }
        level_wall[i][level - 1].push_back(
            std::chrono::duration<double>(Clock::now() - start).count());
        level_cpu[i][level - 1].push_back(cpu_seconds() - cpu);
        level_sizes[i][level - 1] = pi_out_size;
      }
    }
  }
  pi_free(pi_out);
  std::printf(", %s at the end.\n\n", load_average().c_str());

  // The ratios of the table, by the subjects' names: the first over the second.
  const std::pair<const char*, const char*> ratios[] = {
      {"pi_decode", "libpng packed"},  {"pi_decode", "libpng to bytes"},
      {"pi_decode", "libspng packed"}, {"pi_decode_into", "libspng packed into rows"},
      {"pi_encode", "libpng level 9"},
  };
  auto index_of = [&subjects](const char* name) {
    std::size_t s = 0;
    while (std::strcmp(subjects[s].name, name) != 0) ++s;
    return s;
  };
  std::printf("| picture |");
  for (const Subject& s : subjects) std::printf(" %s |", s.name);
  for (const auto& [over, under] : ratios) std::printf(" %s / %s |", over, under);
  std::printf("\n|---|");
  for (std::size_t s = 0; s < subjects.size() + std::size(ratios); ++s) std::printf("---:|");
  std::printf("\n");
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    std::vector<double> m;
    for (std::size_t s = 0; s < subjects.size(); ++s) m.push_back(median(times[i][s]));
    std::printf("| %s |", pictures[i].name.c_str());
    for (double t : m) std::printf(" %s |", time_text(t).c_str());
    for (const auto& [over, under] : ratios) {
      std::printf(" %s |", ratio_text(m[index_of(over)] / m[index_of(under)]).c_str());
    }
    std::printf("\n");
  }

  // The decodes' fresh pages, which the encoders between them leave to be found again: a decode
  // that takes its output anew pays for every page of it the allocator has given back.
  const char* const decodes[] = {"pi_decode", "pi_decode_into", "libspng packed",
                                 "libspng packed into rows"};
  std::printf("\n| picture (page faults a call, median) |");
  for (const char* name : decodes) std::printf(" %s |", name);
  std::printf("\n|---|");
  for (std::size_t d = 0; d < std::size(decodes); ++d) std::printf("---:|");
  std::printf("\n");
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    std::printf("| %s |", pictures[i].name.c_str());
    for (const char* name : decodes) std::printf(" %.0f |", median(faults[i][index_of(name)]));
    std::printf("\n");
  }

  // The levels: wall and CPU time (medians), and the file, beside libpng level 9's time.
  std::printf(
      "\n| picture | level | wall | CPU | / libpng level 9 | bytes | / level 9 |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n");
  const std::size_t png9 = index_of("libpng level 9");
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const double libpng = median(times[i][png9]);
    for (int level = 1; level <= LEVELS; ++level) {
      const double wall = median(level_wall[i][level - 1]);
      const std::size_t bytes = level_sizes[i][level - 1];
      char share[16];
      std::snprintf(
          share, sizeof share, "%+.2f %%",
          100.0 * static_cast<double>(bytes) / static_cast<double>(level_sizes[i][LEVELS - 1]) -
              100.0);
      std::printf("| %s | %d%s | %s | %s | %s | %zu | %s |\n", pictures[i].name.c_str(), level,
                  level == PI_DEFAULT_ENCODE_LEVEL ? " (default)" : "", time_text(wall).c_str(),
                  time_text(median(level_cpu[i][level - 1])).c_str(),
                  ratio_text(wall / libpng).c_str(), bytes, share);
    }
  }

  // Sizes: pitool's file, libpng at level 9, and the optimisers where they are installed.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("speed_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const bool optipng = on_path("optipng"), zopflipng = on_path("zopflipng");
  std::printf(
      "\n| picture | pi_encode | libpng level 9 | optipng -o7 | zopflipng |\n"
      "|---|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    const std::filesystem::path png = dir / (p.name + ".png");
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(p.png.data()),
               static_cast<std::streamsize>(p.png.size()));
    std::string opti = "-", zopfli = "-";
    if (optipng && !quick &&
        run_timed("optipng -quiet -o7 -out '" + (dir / "o.png").string() + "' '" + png.string() +
                  "'") >= 0) {
      opti = std::to_string(size_of(dir / "o.png"));
      std::filesystem::remove(dir / "o.png");
    }
    if (zopflipng && !quick &&
        run_timed("zopflipng -y -m '" + png.string() + "' '" + (dir / "z.png").string() +
                  "' >/dev/null 2>&1") >= 0) {
      zopfli = std::to_string(size_of(dir / "z.png"));
    }
    std::printf("| %s | %zu | %zu | %s | %s |\n", p.name.c_str(), pi_sizes[i], p.png.size(),
                opti.c_str(), zopfli.c_str());
  }

  // The whole command: pitool encode of the PNG against netpbm's read and level-9 write, each
  // run in turn as processes.
  const std::string pitool = PITOOL_EXECUTABLE;
  if (on_path("pngtopam") && on_path("pnmtopng")) {
    const int command_rounds = quick ? 3 : 15;
    std::printf(
        "\n| picture | pitool encode | pngtopam \\| pnmtopng -compression 9 | ratio |\n"
        "|---|---:|---:|---:|\n");
    for (const Picture& p : pictures) {
      const std::string png = (dir / (p.name + ".png")).string();
      const std::string out = (dir / "out").string();
      std::vector<double> ours, theirs;
      for (int r = 0; r < command_rounds; ++r) {
        ours.push_back(run_timed("'" + pitool + "' encode -q '" + png + "' -o '" + out + ".pi'"));
        theirs.push_back(run_timed("pngtopam '" + png + "' | pnmtopng -compression 9 > '" + out +
                                   ".png' 2>/dev/null"));
        std::filesystem::remove(out + ".pi");
      }
      if (*std::min_element(ours.begin(), ours.end()) < 0 ||
          *std::min_element(theirs.begin(), theirs.end()) < 0) {
        std::printf("| %s | failed | | |\n", p.name.c_str());
        continue;
      }
      std::printf("| %s | %s | %s | %s |\n", p.name.c_str(), time_text(median(ours)).c_str(),
                  time_text(median(theirs)).c_str(),
                  ratio_text(median(ours) / median(theirs)).c_str());
    }
  }
  std::filesystem::remove_all(dir);
  for (Picture& p : pictures) pi_image_free(&p.image);
  return 0;
}
