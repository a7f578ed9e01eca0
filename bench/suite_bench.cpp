// The figures of docs/performance.md, printed as one table: for every picture a load as the
// program makes it, the decoder alone, the plane writer alone, pitool's encoder, and libpng
// decoding and encoding the same pixels; then a memcpy of the four 32 KB planes and a whole
// headless cycle of the program at full speed. Every time is also given as a ratio to libpng
// decoding the same picture in the same run (the rows without a picture: the title picture),
// which keeps the figures comparable from one machine to another.
//
// Pictures: every .pi file of the samples folder, and VOSK.001 and VOSK.002 of the build folder.
// Run it in the build folder (scripts/bench does); a picture that is missing is left out. Times
// are CPU times, which other work on the machine disturbs less than wall-clock times.
#include <benchmark/benchmark.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/png_reference.h"
#include "files/host_files.h"
#include "host/headless.h"
#include "host/key_script.h"
#include "libpi/encoder.h"
#include "libpi/picture.h"
#include "piload/pi_load.h"
#include "piload/plane_writer.h"
#include "platform/pc98.h"
#include "tests/piload/decode_file.h"

#ifndef BMICHECK_SAMPLES_DIR
#define BMICHECK_SAMPLES_DIR "../shared/samples"
#endif
#ifndef BMICHECK_BUILD_DIR
#define BMICHECK_BUILD_DIR "."
#endif

namespace {

namespace fs = std::filesystem;

// The program's work buffer and its call.
constexpr uint16_t WORK_SIZE = PROGRAM_WORK_SIZE;
alignas(16) int16_t work_buffer[5001];

// Each figure is the median of this many runs, which a burst of other work on the machine moves
// less than it moves one longer run.
constexpr int REPETITIONS = 5;

constexpr char CYCLE_SCRIPT[] = "<wait><Enter><wait>170<Enter><wait>60<Enter><wait>Q";
constexpr char REFERENCE_PICTURE[] = "VOSK.001";
constexpr std::size_t FLOOR_PIXELS = 640 * 400;

// One group of decoded lines as the decoder hands it to its sink.
struct Group {
  std::vector<uint8_t> lines;
  uint16_t width = 0;
  unsigned count = 0;
};

struct Picture {
  std::string name;
  std::vector<uint8_t> file;
  pi::PiHeader header;
  std::vector<uint8_t> colours;  // colour numbers, row by row
  std::vector<Group> groups;
  std::vector<uint8_t> png;  // the same pixels as a 4-bit palette PNG
};

std::vector<Picture> pictures;

// ---- The loader's parts ---------------------------------------------------------------------

struct DiscardLines {
  void write_lines(const uint8_t*, uint16_t, unsigned) {}
};

struct KeepGroups {
  std::vector<Group>* groups;
  std::vector<uint8_t>* colours;
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    groups->push_back(
        Group{std::vector<uint8_t>(lines, lines + std::size_t{width} * count), width, count});
    for (std::size_t i = 0; i < std::size_t{width} * count; ++i) colours->push_back(lines[i] >> 4);
  }
};

void bench_pi_load(benchmark::State& state, const Picture* picture) {
  pc98::ServedLoad load(picture->file);
  for (auto _ : state) {
    const int16_t status = pi_load(load.name(), work_buffer, WORK_SIZE, 0, 0, 100, PROGRAM_OPTIONS);
    if (status != PI_OK) state.SkipWithError("the load failed");
  }
}

void bench_decoder(benchmark::State& state, const Picture* picture) {
  pc98::ServedLoad load(picture->file);
  DiscardLines sink;
  for (auto _ : state) {
    if (piload::decode_file(load.name(), work_buffer, WORK_SIZE, sink) != PI_OK) {
      state.SkipWithError("the decode failed");
    }
  }
}

// The groups of a decoded picture into the planes, on a work area that a load of the picture
// at 0, 0 has filled; only the place of the next line and the page are set back every time.
void bench_plane_writer(benchmark::State& state, const Picture* picture) {
  pc98::ServedLoad load(picture->file);
  if (pi_load(load.name(), work_buffer, WORK_SIZE, 0, 0, 100, PROGRAM_OPTIONS) != PI_OK) {
    state.SkipWithError("the load failed");
    return;
  }
  auto& area = *reinterpret_cast<pi::LoaderWorkArea*>(work_buffer);
  for (auto _ : state) {
    area.vram_offset = 0;
    area.state_flags = 0;
    piload::PlaneWriter writer;
    writer.begin_picture(area);
    for (const Group& group : picture->groups) {
      writer.begin_group();
      writer.write_lines(group.lines.data(), group.width, group.count);
    }
    pc98::out(pc98::PORT_DRAW_PAGE, 0);
  }
}

void bench_pitool_encode(benchmark::State& state, const Picture* picture) {
  pi::PiPicture pi;
  pi.width = picture->header.width;
  pi.height = picture->header.height;
  pi.pixels = picture->colours;
  for (int c = 0; c < 16; ++c) {
    const auto& level = picture->header.palette[c];
    pi.palette[c] = pi::Level3{level[0], level[1], level[2]};
  }
  for (auto _ : state) benchmark::DoNotOptimize(pi::encode_pi(pi));
}

// ---- libpng, the reference: 4-bit palette PNGs, one byte a pixel in memory ------------------

void bench_png_decode(benchmark::State& state, const Picture* picture) {
  std::vector<uint8_t> indices;
  for (auto _ : state) {
    if (!bench::png_decode(picture->png, indices)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(indices.data());
  }
}

void bench_png_decode_packed(benchmark::State& state, const Picture* picture) {
  std::vector<uint8_t> rows;
  for (auto _ : state) {
    if (!bench::png_decode_packed(picture->png, rows)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(rows.data());
  }
}

// A load and libpng's decode of the same picture in turn, each timed on its own: the ratio of
// their sums, which a stretch of other work on the machine moves far less than it moves two
// figures measured apart.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void bench_load_against_png(benchmark::State& state, const Picture* picture) {
  pc98::ServedLoad served(picture->file);
  std::vector<uint8_t> rows;
  double load = 0, png = 0;
  for (auto _ : state) {
    const double start = thread_seconds();
    if (pi_load(served.name(), work_buffer, WORK_SIZE, 0, 0, 100, PROGRAM_OPTIONS) != PI_OK) {
      state.SkipWithError("the load failed");
    }
    const double middle = thread_seconds();
    if (!bench::png_decode_packed(picture->png, rows)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(rows.data());
    load += middle - start;
    png += thread_seconds() - middle;
  }
  state.counters["ratio"] = png > 0 ? load / png : 0;
}

void bench_png_encode(benchmark::State& state, const Picture* picture) {
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!bench::png_encode(picture->header.width, picture->header.height, picture->colours.data(),
                           picture->header.palette, out)) {
      state.SkipWithError("libpng failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// ---- Whole runs -----------------------------------------------------------------------------

void bench_memcpy_planes(benchmark::State& state) {
  static pc98::Page from, to;
  benchmark::DoNotOptimize(&from);  // both pages may be seen from outside, so every copy is made
  benchmark::DoNotOptimize(&to);
  for (auto _ : state) {
    std::memcpy(&to, &from, sizeof to);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeof to);
}

// The floor of the plane writer: a plain SSE2 loop that packs the 256,000 pixel bytes of the
// reference picture into four arrays of 32,000 bytes, with nothing of the machine around it.
void bench_packing_floor(benchmark::State& state) {
  const auto picture = std::find_if(pictures.begin(), pictures.end(),
                                    [](const Picture& p) { return p.name == REFERENCE_PICTURE; });
  if (picture == pictures.end() || picture->colours.size() != FLOOR_PIXELS) {
    state.SkipWithError("no 640 x 400 reference picture");
    return;
  }
  std::vector<uint8_t> pixels(FLOOR_PIXELS);
  for (std::size_t i = 0; i < FLOOR_PIXELS; ++i) pixels[i] = picture->colours[i] << 4;
  static uint8_t planes[4][FLOOR_PIXELS / 8];
  benchmark::DoNotOptimize(pixels.data());
  for (auto _ : state) {
#if defined(__SSE2__)
    const uint8_t* in = pixels.data();
    for (std::size_t at = 0; at < FLOOR_PIXELS / 8; at += 2, in += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      // Each eight pixels reversed, so that the first lands in bit 7 of its byte.
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1b), 0x1b);
      v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      const auto p3 = static_cast<uint16_t>(_mm_movemask_epi8(v));
      const auto p2 = static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi64(v, 1)));
      const auto p1 = static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi64(v, 2)));
      const auto p0 = static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi64(v, 3)));
      std::memcpy(&planes[0][at], &p0, 2);
      std::memcpy(&planes[1][at], &p1, 2);
      std::memcpy(&planes[2][at], &p2, 2);
      std::memcpy(&planes[3][at], &p3, 2);
    }
#else
    state.SkipWithError("the floor is an SSE2 loop");
    return;
#endif
    benchmark::ClobberMemory();
  }
}

void bench_headless_cycle(benchmark::State& state) {
  host::HeadlessRun run;
  run.speed = host::Speed::max;
  pi::Result<host::KeyScript> script = host::parse_key_script(CYCLE_SCRIPT);
  if (!script) {
    state.SkipWithError("the cycle's script does not parse");
    return;
  }
  run.script = std::move(script).value();
  pc98::machine().files.served.clear();
  pc98::machine().files.directory = BMICHECK_BUILD_DIR;
  for (auto _ : state) {
    if (host::run_script(run) != 0) state.SkipWithError("the cycle did not end with exit 0");
  }
}

// ---- Loading the pictures -------------------------------------------------------------------

bool prepare(const fs::path& path, Picture& picture) {
  picture.name = path.filename().string();
  pi::Result<std::vector<uint8_t>> file = files::read_file(path.string());
  if (!file) return false;
  picture.file = std::move(file).value();
  pc98::ServedLoad load(picture.file);
  KeepGroups keep{&picture.groups, &picture.colours};
  if (piload::decode_file(load.name(), work_buffer, WORK_SIZE, keep, 0, &picture.header) != PI_OK) {
    std::fprintf(stderr, "bench: %s does not load; left out\n", path.c_str());
    return false;
  }
  return bench::png_encode(picture.header.width, picture.header.height, picture.colours.data(),
                           picture.header.palette, picture.png);
}

void find_pictures() {
  std::vector<fs::path> paths;
  std::error_code fault;
  for (const auto& entry : fs::directory_iterator(BMICHECK_SAMPLES_DIR, fault)) {
    if (entry.path().extension() == ".pi") paths.push_back(entry.path());
  }
  if (fault) std::fprintf(stderr, "bench: no samples folder %s\n", BMICHECK_SAMPLES_DIR);
  std::sort(paths.begin(), paths.end());
  for (const char* name : {"VOSK.001", "VOSK.002"}) {
    const fs::path path = fs::path(BMICHECK_BUILD_DIR) / name;
    if (fs::exists(path)) {
      paths.push_back(path);
    } else {
      std::fprintf(stderr, "bench: no %s (build the pictures target)\n", path.c_str());
    }
  }
  pictures.reserve(paths.size());
  for (const fs::path& path : paths) {
    Picture picture;
    if (prepare(path, picture)) pictures.push_back(std::move(picture));
  }
}

// ---- The table ------------------------------------------------------------------------------

struct Measure {
  const char* key;
  const char* title;
  void (*run)(benchmark::State&, const Picture*);
};
const Measure MEASURES[] = {
    {"pi_load", "pi_load", bench_pi_load},
    {"load_against_png", "pi_load / libpng in turn", bench_load_against_png},
    {"decoder", "decoder alone", bench_decoder},
    {"plane_writer", "plane writer alone", bench_plane_writer},
    {"pitool_encode", "pitool encode", bench_pitool_encode},
    {"libpng_decode", "libpng decode", bench_png_decode_packed},
    {"libpng_unpack", "libpng decode to bytes", bench_png_decode},
    {"libpng_encode", "libpng encode", bench_png_encode},
};

std::string shown_time(double ms) {
  char text[32];
  if (ms >= 100) {
    std::snprintf(text, sizeof text, "%.0f ms", ms);
  } else if (ms >= 1) {
    std::snprintf(text, sizeof text, "%.2f ms", ms);
  } else {
    std::snprintf(text, sizeof text, "%.1f µs", ms * 1000);
  }
  return text;
}

std::string cell(double ms, double reference_ms) {
  if (ms < 0) return "–";
  std::string text = shown_time(ms);
  if (reference_ms > 0) {
    char ratio[32];
    const double r = ms / reference_ms;
    std::snprintf(ratio, sizeof ratio, r >= 10 ? " (%.0f)" : r >= 0.1 ? " (%.2f)" : " (%.3f)", r);
    text += ratio;
  }
  return text;
}

// Collects the runs and prints the table at the end.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    cpus_ = context.cpu_info.num_cpus;
    mhz_ = context.cpu_info.cycles_per_second / 1e6;
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.error_occurred) {
        std::fprintf(stderr, "bench: %s: %s\n", run.benchmark_name().c_str(),
                     run.error_message.c_str());
        continue;
      }
      const double seconds =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      ms_[run.run_name.function_name] = seconds * 1000;
      if (const auto ratio = run.counters.find("ratio"); ratio != run.counters.end()) {
        ratios_[run.run_name.function_name] = ratio->second.value;
      }
      std::fprintf(stderr, "bench: %-28s %s\n", run.run_name.function_name.c_str(),
                   shown_time(seconds * 1000).c_str());
    }
  }

  void Finalize() override {
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    std::printf(
        "Run of %s on %d cores at %.0f MHz. CPU time per operation, the median of %d runs; in\n"
        "brackets the ratio to libpng decoding the same picture into its own 4-bit rows (for the\n"
        "rows below the pictures: %s). \"In turn\": a load and that decode one after the other\n"
        "in every iteration, the ratio of their times. \"Writer / floor\": the plane writer's "
        "time\n"
        "over the packing floor's.\n\n",
        date, cpus_, mhz_, REPETITIONS, REFERENCE_PICTURE);
    std::printf("| picture | size |");
    for (const Measure& m : MEASURES) {
      std::printf(" %s |", m.title);
      if (std::strcmp(m.key, "plane_writer") == 0) std::printf(" writer / floor |");
    }
    std::printf("\n|---|---|---|");
    for (std::size_t i = 0; i < std::size(MEASURES); ++i) std::printf("---|");
    std::printf("\n");
    const double floor = time_of("packing_floor");
    for (const Picture& p : pictures) {
      const double reference = time_of("libpng_decode/" + p.name);
      std::printf("| %s | %u x %u |", p.name.c_str(), p.header.width, p.header.height);
      for (const Measure& m : MEASURES) {
        const std::string name = std::string(m.key) + "/" + p.name;
        if (const auto ratio = ratios_.find(name); ratio != ratios_.end()) {
          std::printf(" %.2f |", ratio->second);
          continue;
        }
        const double ms = time_of(name);
        std::printf(" %s |", cell(ms, reference).c_str());
        if (std::strcmp(m.key, "plane_writer") == 0) {
          char ratio[32] = "–";
          if (ms > 0 && floor > 0) std::snprintf(ratio, sizeof ratio, "%.2f", ms / floor);
          std::printf(" %s |", ratio);
        }
      }
      std::printf("\n");
    }
    const double reference = time_of(std::string("libpng_decode/") + REFERENCE_PICTURE);
    std::printf("\n| whole operation | time |\n|---|---|\n");
    std::printf("| memcpy of the four 32 KB planes (128 KB) | %s |\n",
                cell(time_of("memcpy_planes"), reference).c_str());
    std::printf("| packing floor: 256,000 pixel bytes into four 32,000-byte planes (SSE2) | %s |\n",
                cell(floor, reference).c_str());
    std::printf("| headless cycle at full speed: title, entry, box, title, Q (36 loads) | %s |\n",
                cell(time_of("headless_cycle"), reference).c_str());
  }

 private:
  double time_of(const std::string& name) const {
    const auto it = ms_.find(name);
    return it == ms_.end() ? -1 : it->second;
  }

  std::map<std::string, double> ms_;
  std::map<std::string, double> ratios_;  // of the measures that give one
  int cpus_ = 0;
  double mhz_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The runs of all measurements are interleaved in a random order, so that a stretch of other
  // work on the machine falls on all of them alike and the ratios keep.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  find_pictures();
  for (const Measure& m : MEASURES) {
    for (const Picture& p : pictures) {
      benchmark::RegisterBenchmark((std::string(m.key) + "/" + p.name).c_str(), m.run, &p)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.1)
          ->Repetitions(REPETITIONS)
          ->ReportAggregatesOnly(true);
    }
  }
  benchmark::RegisterBenchmark("memcpy_planes", bench_memcpy_planes)
      ->MinTime(0.1)
      ->Repetitions(REPETITIONS)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("packing_floor", bench_packing_floor)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.1)
      ->Repetitions(REPETITIONS)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("headless_cycle", bench_headless_cycle)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.3)
      ->Repetitions(REPETITIONS)
      ->ReportAggregatesOnly(true);
  TableReporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
