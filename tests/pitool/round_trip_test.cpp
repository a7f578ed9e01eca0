// Encoded pictures come back from the loader's own decoder pixel for pixel.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "files/host_files.h"
#include "files/png.h"
#include "loader_decode.h"
#include "tests/case_name.h"
#include "tools/pi_encoder.h"
#include "tools/picture_convert.h"

namespace {

using pitool::PiPicture;
using pitool_test::decode_with_loader;
using pitool_test::expect_round_trip;
using pitool_test::make_picture;

// Widths around every boundary the positions care about (1 and 2, where some distances are
// too short to copy from; odd widths, where pairs straddle lines; the byte and line-buffer
// limits), by heights of one to three groups, partial ones included.
class RoundTrip : public testing::TestWithParam<int> {};

TEST_P(RoundTrip, RandomPicturesOfEveryKind) {
  const int width = GetParam();
  for (int height : {1, 2, 3, 4, 5, 7, 8, 9}) {
    for (int kind = 0; kind < 4; ++kind) {
      for (int colours : {2, 16}) {
        const uint32_t seed = static_cast<uint32_t>(width * 1000 + height * 10 + kind);
        expect_round_trip(make_picture(width, height, kind, colours, seed),
                          std::to_string(width) + "x" + std::to_string(height) + " kind " +
                              std::to_string(kind) + ", " + std::to_string(colours) + " colours");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, RoundTrip,
                         testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 127,
                                         255, 319, 320, 321, 639, 640, 641, 1023, 1279, 1280),
                         test_support::CaseName{});

// One pixel wide, four colours repeating down the line: a copy from four back would code all of
// it at once, but at the start of a group that source lies before the loader's line buffer.
TEST(RoundTripNarrow, NoCopyFromBeforeTheLineBuffer) {
  for (int height = 5; height <= 16; ++height) {
    PiPicture p = make_picture(1, height, 0, 16, 3);
    for (int y = 0; y < height; ++y) p.pixels[y] = static_cast<uint8_t>(1 + y % 4);
    expect_round_trip(p, "height " + std::to_string(height));
  }
}

TEST(RoundTripLarge, NoiseAndStructuresAtFullScreen) {
  for (int kind = 0; kind < 4; ++kind) {
    expect_round_trip(make_picture(640, 400, kind, 16, 77 + kind), "kind " + std::to_string(kind));
  }
}

// An 8 x 4 picture known to code in 38 bits (a copy, a run of two pairs, two copies) takes at
// most its five bytes.
TEST(Compression, KnownCodingOfFiveBytesIsReached) {
  PiPicture p;
  p.width = 8;
  p.height = 4;
  p.pixels = {0, 15, 0, 15, 0, 15, 0, 15, 13, 13, 12, 12, 12, 12, 12, 12,
              0, 15, 0, 15, 0, 15, 0, 15, 13, 13, 12, 12, 12, 12, 12, 12};
  EXPECT_LE(pitool::compress_body(8, 4, p.pixels.data()).size(), 5u);
  expect_round_trip(p, "8 x 4");
}

// The three samples come from another encoder; ours decodes to the same pixels in fewer bytes,
// and within 1% of what the search reached when it was written (4,212, 30,451 and 37,411).
TEST(Samples, SmallerThanTheSamplesOwnFilesAndExact) {
  const std::filesystem::path dir = pitool_test::samples_dir();
  if (!std::filesystem::exists(dir / "cartoon.png")) {
    GTEST_SKIP() << "no sample pictures in " << dir;
  }
  for (const auto& [name, bound] :
       {std::pair{"cartoon", 4254}, std::pair{"plasma", 30755}, std::pair{"fsgrad", 37785}}) {
    std::vector<uint8_t> png, pi;
    std::string error;
    ASSERT_TRUE(files::read_file((dir / (std::string(name) + ".png")).string(), png, error));
    ASSERT_TRUE(files::read_file((dir / (std::string(name) + ".pi")).string(), pi, error));
    files::PngImage image;
    ASSERT_TRUE(files::decode_png(png, image, error)) << error;
    PiPicture p;
    ASSERT_TRUE(pitool::picture_from_png(image, {}, p, error)) << error;
    expect_round_trip(p, name);
    const std::size_t size = pitool::encode_pi(p).size();
    EXPECT_LT(size, pi.size()) << name;
    EXPECT_LE(size, static_cast<std::size_t>(bound)) << name;
  }
}

// The program's pictures decode to their sources.
TEST(Assets, BothPicturesDecodeToTheirSources) {
  const std::filesystem::path build = PITOOL_BUILD_DIR;
  for (const auto& [pi_name, png_name] :
       {std::pair{"VOSK.001", "assets/title.png"}, std::pair{"VOSK.002", "assets/entry.png"}}) {
    std::vector<uint8_t> pi, png;
    std::string error;
    ASSERT_TRUE(files::read_file((build / pi_name).string(), pi, error)) << error;
    ASSERT_TRUE(files::read_file((build / png_name).string(), png, error)) << error;
    files::PngImage image;
    ASSERT_TRUE(files::decode_png(png, image, error)) << error;
    ASSERT_TRUE(image.paletted);
    const auto d = decode_with_loader(pi);
    ASSERT_EQ(d.status, PI_OK) << pi_name;
    EXPECT_EQ(d.header.width, 640);
    EXPECT_EQ(d.header.height, 400);
    EXPECT_EQ(d.pixels, image.indices) << pi_name;
    for (int c = 0; c < 16; ++c) {
      EXPECT_EQ(d.header.palette[c][0] * 17, image.palette[c].r) << pi_name << " colour " << c;
      EXPECT_EQ(d.header.palette[c][1] * 17, image.palette[c].g) << pi_name << " colour " << c;
      EXPECT_EQ(d.header.palette[c][2] * 17, image.palette[c].b) << pi_name << " colour " << c;
    }
  }
}

}  // namespace
