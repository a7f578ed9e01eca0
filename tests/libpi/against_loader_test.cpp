// The library decodes every picture as the program's loads draw it: the program's pictures, the
// samples whole and cut, and every file of the fuzz corpora, each at the program's work size and
// the smallest. The load runs on the emulated machine and its planes are read back pixel by
// pixel; the library's count of lines from the file is held against the count of a decode that
// stops at the first bit wanted past the file's end, found by padding the file's comment so that
// its end falls on a block boundary and failing the read there.
#include <gtest/gtest.h>
#include <pi/pi.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libpi/load.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"
#include "tests/piload/decode_file.h"

namespace {

const std::string SAMPLES = BMICHECK_SAMPLES_DIR;
const std::string CORPORA = BMICHECK_CORPUS_DIR;
const std::string BUILD = BMICHECK_BUILD_DIR;
constexpr char NAME[] = "LIBPI.PI";

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A zeroed buffer, its work area on its first 16-byte boundary, as the library's own.
using Work = piload::WorkBuffer;

struct Loaded {
  int16_t status = PI_OK;
  pi::PiHeader header;
  std::vector<uint8_t> pixels;  // colour numbers, as far as the planes hold the picture
  bool on_screen = false;       // the whole picture lies in the two pages
};

struct CountLines {
  unsigned lines = 0;
  void write_lines(const uint8_t*, uint16_t, unsigned count) { lines += count; }
};

// A load at 0, 0 into the planes of a machine fresh from power-on, the file's transparent
// colour refused so that every pixel is drawn; lines from 400 on go to page 1.
Loaded load_on_machine(const std::vector<uint8_t>& file, unsigned work_size) {
  Loaded loaded;
  pc98::reset();
  {
    Work work(work_size);
    pc98::serve_file(NAME, file);
    CountLines none;
    piload::decode_file(NAME, work.work(), static_cast<uint16_t>(work_size), none, 0,
                        &loaded.header);
  }
  pc98::reset();
  Work work(work_size);
  pc98::serve_file(NAME, file);
  loaded.status = pi_load(NAME, work.work(), static_cast<uint16_t>(work_size), 0, 0, 100, 0xff00);
  const unsigned width = loaded.header.width, height = loaded.header.height;
  loaded.on_screen = loaded.status == PI_OK && width <= 640 && height <= 800;
  if (!loaded.on_screen) return loaded;
  loaded.pixels.resize(std::size_t{width} * height);
  for (unsigned y = 0; y < height; ++y) {
    const auto& planes = pc98::machine().pages[y / 400].planes;
    for (unsigned x = 0; x < width; ++x) {
      const std::size_t at = std::size_t{y % 400} * 80 + x / 8;
      unsigned colour = 0;
      for (unsigned p = 0; p < 4; ++p) colour |= ((planes[p][at] >> (7 - x % 8)) & 1u) << p;
      loaded.pixels[std::size_t{y} * width + x] = static_cast<uint8_t>(colour);
    }
  }
  return loaded;
}

// The lines of a decode that stops at the first bit wanted past the file's end. The loader reads
// the next block when it fetches a block's last byte, which it does only when it wants one of
// that byte's bits: a copy of the file whose comment is longer by the spaces that make the copy
// end one byte after a block boundary, that byte a stand-in, fails at the read there.
unsigned padded_lines_from_file(const std::vector<uint8_t>& file) {
  constexpr std::size_t BLOCK = PROGRAM_WORK_SIZE - pi::INPUT_BUFFER_OFFSET;
  const std::size_t spaces = (BLOCK - (file.size() + 1) % BLOCK) % BLOCK;
  std::vector<uint8_t> copy(file.begin(), file.begin() + 2);
  copy.insert(copy.end(), spaces, ' ');
  copy.insert(copy.end(), file.begin() + 2, file.end());
  copy.push_back(0);
  pc98::reset();
  pc98::serve_file(NAME, copy);
  pc98::fail_read(static_cast<unsigned>(copy.size() / BLOCK) + 1, pc98::DOS_READ_FAULT);
  Work work(PROGRAM_WORK_SIZE);
  CountLines sink;
  pi::PiHeader header;
  piload::decode_file(NAME, work.work(), PROGRAM_WORK_SIZE, sink, 0, &header);
  pc98::machine().files.failing_reads.clear();
  return std::min<unsigned>(sink.lines, header.height);
}

// Holds the library's decode of `file` against the machine's load; says what differs.
void expect_same_as_load(const std::vector<uint8_t>& file, unsigned work_size) {
  SCOPED_TRACE("work size " + std::to_string(work_size));
  const Loaded loaded = load_on_machine(file, work_size);
  pi_decode_options options;
  pi_decode_options_init(&options);
  options.work_size = work_size;
  pi_image image{};
  const int status = pi_decode_with(file.data(), file.size(), &options, &image);
  if (loaded.status != PI_OK) {
    EXPECT_EQ(status, loaded.status);
    EXPECT_EQ(image.pixels, nullptr);
    return;
  }
  ASSERT_TRUE(status == PI_OK || status == PI_SHORT_BODY) << pi_status_name(status);
  ASSERT_NE(image.pixels, nullptr);
  const pi::PiHeader& h = loaded.header;
  EXPECT_EQ(image.info.width, h.width);
  EXPECT_EQ(image.info.height, h.height);
  for (unsigned c = 0; c < 16; ++c) {
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(image.info.palette[c][k], h.palette[c][k]);
  }
  EXPECT_EQ(image.info.transparent, h.transparent_colour ? *h.transparent_colour : -1);
  EXPECT_EQ(image.info.has_position, h.positions.empty() ? 0 : 1);
  if (!h.positions.empty()) {
    EXPECT_EQ(image.info.x, h.positions.back().x);
    EXPECT_EQ(image.info.y, h.positions.back().y);
  }
  EXPECT_EQ(
      std::string(image.info.comment == nullptr ? "" : image.info.comment, image.info.comment_size),
      h.comment);
  if (loaded.on_screen) {
    const std::size_t count = std::size_t{h.width} * h.height;
    const auto first = std::mismatch(loaded.pixels.begin(), loaded.pixels.end(), image.pixels);
    EXPECT_TRUE(first.first == loaded.pixels.end())
        << "pixel " << (first.first - loaded.pixels.begin()) % h.width << ", "
        << (first.first - loaded.pixels.begin()) / h.width << " of " << h.width << " x " << h.height
        << ": " << int{*first.first} << " in the planes, " << int{*first.second}
        << " from the library (" << count << " pixels)";
  }
  const unsigned expected_lines = padded_lines_from_file(file);
  EXPECT_EQ(image.lines_from_file, expected_lines);
  EXPECT_EQ(status, expected_lines < h.height ? PI_SHORT_BODY : PI_OK);
  pi_image_free(&image);
}

// A file cut at the given share of its body's bytes.
std::vector<uint8_t> cut(const std::vector<uint8_t>& file, std::size_t body, double share) {
  return {file.begin(),
          file.begin() + body + static_cast<std::size_t>((file.size() - body) * share)};
}

std::size_t body_offset(const std::vector<uint8_t>& file) {
  pi_header header{};
  EXPECT_EQ(pi_read_header(file.data(), file.size(), &header), PI_OK);
  return header.body_offset;
}

TEST(AgainstTheLoader, TheProgramsPicturesAndTheSamplesWholeAndCut) {
  std::vector<std::string> paths = {BUILD + "/VOSK.001", BUILD + "/VOSK.002"};
  for (const char* name : {"cartoon", "fsgrad", "plasma"}) {
    paths.push_back(SAMPLES + "/" + name + ".pi");
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> file = read_bytes(path);
    ASSERT_FALSE(file.empty()) << path << " is missing (the samples folder is "
                               << "BMICHECK_SAMPLES_DIR; the program's pictures are built)";
    const std::size_t body = body_offset(file);
    for (double share : {1.0, 0.999, 0.5, 0.1, 0.0}) {
      SCOPED_TRACE("cut to " + std::to_string(share) + " of the body");
      const std::vector<uint8_t> part = share == 1.0 ? file : cut(file, body, share);
      for (unsigned work_size : {unsigned{PROGRAM_WORK_SIZE}, 8098u}) {
        expect_same_as_load(part, work_size);
      }
    }
  }
}

// The corpora's inputs begin with bytes that choose how their target runs the file.
TEST(AgainstTheLoader, EveryFileOfTheFuzzCorpora) {
  const struct {
    const char* target;
    std::size_t control_bytes;
  } corpora[] = {{"fuzz_pi_load", 9}, {"fuzz_differential", 1}, {"fuzz_pitool_decode", 1}};
  std::size_t files = 0;
  for (const auto& corpus : corpora) {
    const std::filesystem::path folder = CORPORA + "/" + corpus.target;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::vector<uint8_t> input = read_bytes(entry.path());
      if (input.size() < corpus.control_bytes) continue;
      SCOPED_TRACE(entry.path().string());
      const std::vector<uint8_t> file(input.begin() + corpus.control_bytes, input.end());
      for (unsigned work_size : {unsigned{PROGRAM_WORK_SIZE}, 8098u}) {
        expect_same_as_load(file, work_size);
        if (HasFailure()) return;  // one file's faults at a time
      }
      ++files;
    }
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
