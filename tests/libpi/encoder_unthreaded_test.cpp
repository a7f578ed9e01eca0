// The encoder built without threads, as the browser edition has it, against the threaded build:
// on pictures large enough to be searched in parts, every level writes the same file in both,
// and that file loads back to the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libpi/decode.h"
#include "tests/case_name.h"
#include "tests/pitool/loader_decode.h"  // and the encoder's header

namespace {

namespace fs = std::filesystem;
using pi::PiPicture;

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every level's file from the unthreaded build, quickest first.
std::vector<std::vector<uint8_t>> unthreaded_files(const PiPicture& p, const std::string& name) {
  const fs::path dir = fs::temp_directory_path() /
                       ("encoder_unthreaded_" + name + "_" +
                        std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  const fs::path in = dir / "picture", out = dir / "files";
  {
    std::ofstream f(in, std::ios::binary);
    const uint8_t size[4] = {static_cast<uint8_t>(p.width), static_cast<uint8_t>(p.width >> 8),
                             static_cast<uint8_t>(p.height), static_cast<uint8_t>(p.height >> 8)};
    f.write(reinterpret_cast<const char*>(size), 4);
    f.write(reinterpret_cast<const char*>(p.pixels.data()),
            static_cast<std::streamsize>(p.pixels.size()));
  }
  const std::string command =
      std::string("'") + UNTHREADED_ENCODER + "' '" + in.string() + "' '" + out.string() + "'";
  const int status = std::system(command.c_str());
  const std::vector<uint8_t> bytes = read_bytes(out);
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << command;
  std::vector<std::vector<uint8_t>> files;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    const std::size_t size = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                             static_cast<std::size_t>(bytes[at + 3]) << 24;
    at += 4;
    if (size > bytes.size() - at) break;
    files.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
  }
  return files;
}

void expect_same_files(PiPicture p, const std::string& name) {
  p.palette = pi::default_palette();
  const auto files = unthreaded_files(p, name);
  ASSERT_EQ(files.size(), std::size_t{pi::BEST_LEVEL - pi::FASTEST_LEVEL + 1}) << name;
  for (int level = pi::FASTEST_LEVEL; level <= pi::BEST_LEVEL; ++level) {
    const std::string what = name + " at level " + std::to_string(level);
    const std::vector<uint8_t>& file = files[level - pi::FASTEST_LEVEL];
    const std::vector<uint8_t> threaded = pi::encode_pi(p, level);
    ASSERT_EQ(file.size(), threaded.size()) << what;
    ASSERT_TRUE(file == threaded) << what << ": the same size, other bytes";
    const auto d = pitool_test::decode_with_loader(file);
    ASSERT_EQ(d.status, PI_OK) << what;
    ASSERT_TRUE(d.clean) << what << ": a copy read a pixel this load had not decoded";
    ASSERT_EQ(d.pixels, p.pixels) << what;
  }
}

struct MadeCase {
  const char* what;
  int width, height, kind, colours;
};

void PrintTo(const MadeCase& c, std::ostream* os) {
  *os << c.what;
}

class UnthreadedEncoder : public testing::TestWithParam<MadeCase> {};

TEST_P(UnthreadedEncoder, WritesTheThreadedBuildsBytes) {
  const MadeCase& c = GetParam();
  expect_same_files(pitool_test::make_picture(c.width, c.height, c.kind, c.colours, 7), c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, UnthreadedEncoder,
    testing::Values(
        // The smallest picture searched in parts, and one pixel short of it (searched whole).
        MadeCase{"just_in_parts", 256, 256, 2, 16}, MadeCase{"just_whole", 255, 257, 0, 16},
        // Odd widths shift the pairs against the lines and the parts' seams.
        MadeCase{"odd_width_noise", 641, 103, 0, 16}, MadeCase{"odd_width_runs", 1279, 420, 1, 5},
        // Few wide lines: parts shorter than the lines searched for a place to cut.
        MadeCase{"few_wide_lines", 1280, 52, 1, 2},
        // One colour: every seam falls inside one copy.
        MadeCase{"one_colour", 1280, 220, 1, 1},
        // Past the search's window of pairs, and past a stretch of two windows.
        MadeCase{"two_windows", 1280, 450, 2, 16}, MadeCase{"over_a_stretch", 1280, 830, 2, 16}),
    test_support::CaseName{});

// The program's own pictures and the samples (640 x 400 each).
TEST(UnthreadedEncoder, WritesTheThreadedBuildsBytesOfTheProgramsPicturesAndTheSamples) {
  std::vector<fs::path> paths = {fs::path(PITOOL_BUILD_DIR) / "VOSK.001",
                                 fs::path(PITOOL_BUILD_DIR) / "VOSK.002"};
  const fs::path samples = pitool_test::samples_dir();
  if (fs::exists(samples / "cartoon.pi")) {
    for (const char* name : {"cartoon.pi", "fsgrad.pi", "plasma.pi"}) {
      paths.push_back(samples / name);
    }
  } else {
    std::cout << "The samples are missing (" << samples << "): only the program's pictures\n";
  }
  for (const fs::path& path : paths) {
    pi::DecodedPicture decoded;
    ASSERT_EQ(pi::decode(read_bytes(path), pi::PROGRAM_WORK_SIZE, decoded), PI_OK) << path;
    PiPicture p;
    p.width = decoded.header.width;
    p.height = decoded.header.height;
    p.pixels = decoded.pixels;
    expect_same_files(p, path.filename().string());
  }
}

}  // namespace
