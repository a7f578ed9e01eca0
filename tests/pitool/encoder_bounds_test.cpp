// The encoder on pictures larger than it searches at one time: the same bytes as the encoder has
// always written for the pictures it was tuned on, exact round trips over many windows, and a
// memory use that grows with the body it writes, not with the picture.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "files/host_files.h"
#include "files/png.h"
#include "loader_decode.h"
#include "tests/case_name.h"
#include "tools/pi_encoder.h"
#include "tools/picture_convert.h"

namespace {

// Every byte the program holds on the heap, counted as malloc hands it out.
std::atomic<std::size_t> heap_live{0};
std::atomic<std::size_t> heap_peak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = heap_live += malloc_usable_size(p);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  heap_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  return counted(n);
}
void* operator new[](std::size_t n) {
  return counted(n);
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  uncounted(p);
}

namespace {

using pitool::PiPicture;
using pitool_test::make_picture;

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3;
  return h;
}

// Pictures and the body the encoder wrote for them before it held the picture a window at a
// time: the same search must give the same bytes, one window or several.
struct IdentityCase {
  const char* what;
  int width, height, kind, colours;
  uint32_t seed;
  uint64_t body;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
  *os << c.what;
}

class SameBytes : public testing::TestWithParam<IdentityCase> {};

TEST_P(SameBytes, AsBefore) {
  const IdentityCase& c = GetParam();
  const PiPicture p = make_picture(c.width, c.height, c.kind, c.colours, c.seed);
  EXPECT_EQ(fnv1a(pitool::compress_body(p.width, p.height, p.pixels.data())), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SameBytes,
    testing::Values(IdentityCase{"one column of noise", 1, 300, 0, 16, 1, 1937650209395186031u},
                    IdentityCase{"three columns of runs", 3, 200, 1, 5, 2, 17363439413810420767u},
                    IdentityCase{"odd width, lines from above", 37, 90, 2, 16, 3, 12199037119149852845u},
                    IdentityCase{"runs 640 x 400", 640, 400, 1, 8, 4, 11112144513044887952u},
                    IdentityCase{"lines from above 640 x 400", 640, 400, 2, 16, 5, 4327683105126803397u},
                    IdentityCase{"dither 1280 x 50", 1280, 50, 3, 2, 6, 13017695118010743824u},
                    IdentityCase{"noise over two windows", 1280, 412, 0, 16, 7, 4550425683509407709u},
                    IdentityCase{"lines from above over two windows", 1280, 412, 2, 6, 8, 12279089508847090572u},
                    IdentityCase{"runs over two windows, odd width", 1279, 420, 1, 16, 9, 1208834957462285527u}),
    test_support::CaseName{});

// The samples and the program's pictures, from their PNGs.
TEST(SameBytes, SamplesAndTheProgramsPictures) {
  const std::filesystem::path samples = pitool_test::samples_dir();
  const std::filesystem::path assets = std::filesystem::path(PITOOL_BUILD_DIR) / "assets";
  const struct {
    std::filesystem::path png;
    bool sample;
    uint64_t body;
  } cases[] = {{assets / "title.png", false, 18132373008739493707u},
               {assets / "entry.png", false, 2333639770066759272u},
               {samples / "cartoon.png", true, 3060759189783007286u},
               {samples / "plasma.png", true, 17676284357232030846u},
               {samples / "fsgrad.png", true, 3481521949188469595u}};
  int missing_samples = 0;
  for (const auto& c : cases) {
    if (c.sample && !std::filesystem::exists(c.png)) {
      ++missing_samples;
      continue;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    files::PngImage image;
    PiPicture p;
    ASSERT_TRUE(files::read_file(c.png.string(), bytes, error) &&
                files::decode_png(bytes, image, error) &&
                pitool::picture_from_png(image, {}, p, error))
        << c.png << ": " << error;
    EXPECT_EQ(fnv1a(pitool::compress_body(p.width, p.height, p.pixels.data())), c.body) << c.png;
  }
  if (missing_samples != 0) GTEST_SKIP() << "no sample pictures in " << samples;
}

// Pictures of several windows decode to themselves; a run or a copy that crosses from one window
// to the next, or a window held one pixel short, would not.
TEST(ManyWindows, RoundTripExactly) {
  for (const auto& [what, kind, colours] :
       {std::tuple{"noise", 0, 16}, std::tuple{"runs", 1, 16}, std::tuple{"lines from above", 2, 6},
        std::tuple{"dither", 3, 2}}) {
    pitool_test::expect_round_trip(make_picture(1280, 1000, kind, colours, 21), what);
  }
  // Copies of the longest length, which the greedy coding looks ahead along farther than the
  // search's window: its coding is the smaller here, by two bytes.
  PiPicture flat = make_picture(1279, 1001, 1, 1, 22);
  flat.pixels[flat.pixels.size() - 3] = 5;
  pitool_test::expect_round_trip(flat, "one colour and a dot, odd width");
}

// The heap's peak during one compress_body, above what was held before.
std::size_t peak_while_encoding(const PiPicture& p, std::size_t& body_size) {
  const std::size_t before = heap_live.load();
  heap_peak = before;
  body_size = pitool::compress_body(p.width, p.height, p.pixels.data()).size();
  return heap_peak.load() - before;
}

// From 820 lines to three times as many the heap may grow by the bodies (the two searches' and
// their vectors' room, a few times the body) but not by anything a pixel: a copy of the picture,
// or a step kept for every pair, would add megabytes.
TEST(Memory, GrowsWithTheBodyNotThePicture) {
  for (const auto& [what, kind, colours] :
       {std::tuple{"one colour", 1, 1}, std::tuple{"noise", 0, 16}, std::tuple{"runs", 1, 8}}) {
    const PiPicture small = make_picture(1280, 820, kind, colours, 31);
    const PiPicture large = make_picture(1280, 3 * 820, kind, colours, 31);
    std::size_t small_body = 0, large_body = 0;
    const std::size_t small_peak = peak_while_encoding(small, small_body);
    const std::size_t large_peak = peak_while_encoding(large, large_body);
    const std::size_t allowed = 6 * (large_body - small_body) + (std::size_t{1} << 20);
    EXPECT_LE(large_peak, small_peak + allowed)
        << what << ": " << small_peak << " bytes at most for " << small.pixels.size()
        << " pixels, " << large_peak << " for " << large.pixels.size();
  }
}

}  // namespace
