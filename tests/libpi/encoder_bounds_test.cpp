// The encoder on pictures larger than it searches at one time: the same bytes as the encoder wrote
// before it held the picture a window at a time, and a greedy coding that looks past a window.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/host_files.h"
#include "files/png.h"
#include "tests/case_name.h"
#include "tests/holds.h"
#include "tests/pitool/loader_decode.h"  // and the encoder's header
#include "tests/support/png_pictures.h"

namespace {

using pi::PiPicture;
using pitool_test::make_picture;

using pitool_test::fnv1a;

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
  EXPECT_EQ(fnv1a(pi::compress_body(p.width, p.height, p.pixels.data(), pi::BEST_LEVEL)), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SameBytes,
    testing::Values(
        IdentityCase{"one column of noise", 1, 300, 0, 16, 1, 1937650209395186031u},
        IdentityCase{"three columns of runs", 3, 200, 1, 5, 2, 17363439413810420767u},
        IdentityCase{"odd width, lines from above", 37, 90, 2, 16, 3, 12199037119149852845u},
        IdentityCase{"runs 640 x 400", 640, 400, 1, 8, 4, 11112144513044887952u},
        IdentityCase{"lines from above 640 x 400", 640, 400, 2, 16, 5, 4327683105126803397u},
        IdentityCase{"dither 1280 x 50", 1280, 50, 3, 2, 6, 13017695118010743824u},
        IdentityCase{"noise over two windows", 1280, 412, 0, 16, 7, 4550425683509407709u},
        IdentityCase{"lines from above over two windows", 1280, 412, 2, 6, 8,
                     12279089508847090572u},
        IdentityCase{"runs over two windows, odd width", 1279, 420, 1, 16, 9,
                     1208834957462285527u}),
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
    ASSERT_TRUE(holds(files::read_file(c.png.string()), bytes) &&
                holds(files::decode_png(bytes), image) &&
                holds(png_pictures::picture_from_png(image, {}, p)))
        << c.png << ": " << error;
    EXPECT_EQ(fnv1a(pi::compress_body(p.width, p.height, p.pixels.data(), pi::BEST_LEVEL)), c.body)
        << c.png;
  }
  if (missing_samples != 0) GTEST_SKIP() << "no sample pictures in " << samples;
}

// One colour and a dot near the end: the greedy coding's copies of the longest length, which
// it looks ahead along farther than the stream holds at one time, make the smaller body here.
TEST(ManyWindows, TheGreedyCodingLooksPastTheHeldStretch) {
  PiPicture flat = make_picture(1279, 700, 1, 1, 22);
  flat.pixels[flat.pixels.size() - 3] = 5;
  pitool_test::expect_round_trip(flat, "one colour and a dot");
  EXPECT_EQ(pi::compress_body(flat.width, flat.height, flat.pixels.data(), pi::BEST_LEVEL).size(),
            20u)
      << "the greedy coding's size (the search's is 21)";
}

}  // namespace
