// pitool over a batch of 300 files: decode of 300 Pi files and encode of 300 PNGs into a
// folder, at several numbers of conversions at once, each whole batch timed by the wall clock
// (the work runs beside the calling thread).
//
//   build/bench/batch_bench [benchmark options]
//
// The files are the sample pictures and the program's two pictures, in turn, copied into a
// temporary folder once; every run writes the same outputs over again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "tools/commands.h"

namespace {

namespace fs = std::filesystem;

constexpr int FILES = 300;

struct Batch {
  fs::path dir;
  std::vector<std::string> pi;
  std::vector<std::string> png;
  ~Batch() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};

// The pictures a batch is made of, as pairs of the same picture: a Pi file and a PNG.
std::vector<std::pair<std::string, std::string>> sources() {
  std::vector<std::pair<std::string, std::string>> found;
  const std::string samples = BMICHECK_SAMPLES_DIR;
  for (const char* name : {"cartoon", "fsgrad", "plasma"}) {
    const std::string base = samples + "/" + name;
    if (fs::exists(base + ".pi") && fs::exists(base + ".png")) {
      found.emplace_back(base + ".pi", base + ".png");
    }
  }
  if (found.empty())
    std::fprintf(stderr, "batch_bench: no sample pictures in %s\n", samples.c_str());
  const std::string build = BMICHECK_BUILD_DIR;
  if (fs::exists(build + "/VOSK.001"))
    found.emplace_back(build + "/VOSK.001", build + "/assets/title.png");
  if (fs::exists(build + "/VOSK.002"))
    found.emplace_back(build + "/VOSK.002", build + "/assets/entry.png");
  return found;
}

const Batch& batch() {
  static const Batch made = [] {
    Batch b;
    b.dir = fs::temp_directory_path() / ("batch_bench_" + std::to_string(::getpid()));
    fs::create_directories(b.dir / "in");
    const auto from = sources();
    for (int i = 0; i < FILES && !from.empty(); ++i) {
      const auto& [pi, png] = from[i % from.size()];
      const std::string name = (b.dir / "in" / ("p" + std::to_string(i))).string();
      fs::copy_file(pi, name + ".pi", fs::copy_options::overwrite_existing);
      fs::copy_file(png, name + ".png", fs::copy_options::overwrite_existing);
      b.pi.push_back(name + ".pi");
      b.png.push_back(name + ".png");
    }
    return b;
  }();
  return made;
}

int run(const std::string& command, const std::vector<std::string>& inputs, int jobs,
        std::string& errors) {
  std::vector<std::string> args{command};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-o", (batch().dir / ("out_" + command)).string(), "--jobs",
                           std::to_string(jobs), "--quiet"});
  pitool::Streams s;
  s.read_input = [](std::size_t) -> pitool::Result<std::vector<uint8_t>> {
    return pi::Fault{pi::Fault::Kind::unreadable, "no input"};
  };
  s.write_output = [](const std::vector<uint8_t>&) -> pitool::Result<> {
    return pi::Fault{pi::Fault::Kind::unwritable, "no output"};
  };
  s.error = [&errors](const std::string& line) { errors += line + "\n"; };
  return pitool::run_pitool(args, s);
}

void batch_of(benchmark::State& state, const std::string& command,
              const std::vector<std::string>& inputs) {
  if (inputs.empty()) {
    state.SkipWithError("no pictures to make a batch of");
    return;
  }
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string errors;
    if (run(command, inputs, jobs, errors) != pitool::EXIT_OK) {
      state.SkipWithError(("the batch failed: " + errors).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}

void BM_DecodeBatch(benchmark::State& state) {
  batch_of(state, "decode", batch().pi);
}
void BM_EncodeBatch(benchmark::State& state) {
  batch_of(state, "encode", batch().png);
}

BENCHMARK(BM_DecodeBatch)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_EncodeBatch)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
