// The header the encoder writes, what it refuses, and how PNG colours become colour numbers.
#include <gtest/gtest.h>

#include "libpi/encoder.h"
#include "tests/case_name.h"
#include "tests/holds.h"
#include "tests/pitool/loader_decode.h"
#include "tests/support/png_pictures.h"

namespace {

using pi::Level3;
using pi::PiPicture;

// Each test sends a picture or an image one way through the library and checks what comes out. The
// header tests start from one 20 x 6 picture, change its options, encode it and compare the header
// and pixels the loader's decoder gives back. The refusal cases go no further than the check made
// on a picture before encoding. The conversion tests build small images in memory, turn them into
// a palette and colour numbers, and compare these with values worked out by hand. No state is
// shared between tests.
PiPicture small_picture() {
  return pitool_test::make_picture(20, 6, 2, 16, 5);
}

TEST(Header, OptionalRecordsReachTheLoader) {
  PiPicture p = small_picture();
  p.comment = "a comment";
  p.position = pi::Position{100, 50};
  p.transparent = 5;
  p.aspect = {2, 1};
  const auto d = pitool_test::decode_with_loader(pi::encode_pi(p));
  ASSERT_EQ(d.status, PI_OK);
  EXPECT_EQ(d.header.comment, "a comment");
  EXPECT_EQ(d.header.aspect, (std::array<uint8_t, 2>{2, 1}));
  ASSERT_EQ(d.header.positions.size(), 1u);
  EXPECT_EQ(d.header.positions[0].x, 100);
  EXPECT_EQ(d.header.positions[0].y, 50);
  EXPECT_EQ(d.header.transparent_colour, std::optional<uint8_t>(5));
  EXPECT_EQ(d.header.planes, 4);
  EXPECT_TRUE(d.header.file_palette);
  // Both sides hold levels of 0 to 15, not bytes, so they are compared without scaling.
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(d.header.palette[c][0], p.palette[c].red);
    EXPECT_EQ(d.header.palette[c][1], p.palette[c].green);
    EXPECT_EQ(d.header.palette[c][2], p.palette[c].blue);
  }
  EXPECT_EQ(d.pixels, p.pixels);
}

TEST(Header, WithoutOptionsNoRecordsAndTheDefaultAspect) {
  const auto d = pitool_test::decode_with_loader(pi::encode_pi(small_picture()));
  ASSERT_EQ(d.status, PI_OK);
  EXPECT_EQ(d.header.extension_length, 0);
  EXPECT_TRUE(d.header.positions.empty());
  // The field is an optional, so none set differs from colour 0 set as transparent.
  EXPECT_FALSE(d.header.transparent_colour);
  EXPECT_EQ(d.header.aspect, (std::array<uint8_t, 2>{0, 0}));
}

TEST(Header, TheDefaultPaletteIsLeftOut) {
  PiPicture p = small_picture();
  // Measured before the palette is replaced below, as the same picture is encoded both times.
  const std::size_t with_palette = pi::encode_pi(p).size();
  p.palette = pi::default_palette();
  const auto file = pi::encode_pi(p);
  // 16 colours of 3 bytes each make the 48 bytes. The pixels are unchanged, so nothing else in the
  // file may grow or shrink.
  EXPECT_EQ(file.size() + 48, with_palette);
  const auto d = pitool_test::decode_with_loader(file);
  ASSERT_EQ(d.status, PI_OK);
  EXPECT_FALSE(d.header.file_palette);
  // The top bit of the mode byte is set when the file carries no palette.
  EXPECT_EQ(d.header.mode & 0x80, 0x80);
  EXPECT_EQ(d.pixels, p.pixels);
  // Left out, the palette is the one the loader gives such a file: the picture's own colours.
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(d.header.palette[c][0], p.palette[c].red) << "colour " << c;
    EXPECT_EQ(d.header.palette[c][1], p.palette[c].green) << "colour " << c;
    EXPECT_EQ(d.header.palette[c][2], p.palette[c].blue) << "colour " << c;
  }
}

// One picture that must be refused. The message is a part to be found in the fault's text, not the
// whole of it.
struct Refusal {
  const char* what;
  int width, height;
  std::string comment;
  const char* message;
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithAMessage) {
  const Refusal& r = GetParam();
  PiPicture p;
  p.width = r.width;
  p.height = r.height;
  // The pixel count always matches the size, 1281 x 4 = 5124 for the wide case, so a wrong count
  // can't be the reason for the refusal. The clamp to 0 keeps a negative side from becoming a huge
  // unsigned count.
  p.pixels.assign(static_cast<std::size_t>(std::max(0, r.width)) * std::max(0, r.height), 1);
  p.comment = r.comment;
  const pi::Result<void> checked = pi::check_picture(p);
  // This must stop the test on failure: asking a successful result for its error ends the program.
  ASSERT_FALSE(checked) << r.what;
  EXPECT_EQ(checked.error().kind, pi::Fault::Kind::usage) << r.what;
  const std::string& fault = checked.error().message;
  EXPECT_NE(fault.find(r.message), std::string::npos) << r.what << ": " << fault;
}

// The comment's text is split after \x1a because a hex escape takes in every hex digit that
// follows, and b is one.
INSTANTIATE_TEST_SUITE_P(Pictures, Refused,
                         testing::Values(Refusal{"width 0", 0, 4, "", "width 0"},
                                         Refusal{"too wide", 1281, 4, "", "width 1281"},
                                         Refusal{"height 0", 8, 0, "", "height 0"},
                                         Refusal{"comment end", 8, 4,
                                                 "a\x1a"
                                                 "b",
                                                 "0x1a"}),
                         test_support::CaseName{});

// The loader reads a header over as many blocks as it takes: a comment longer than the first
// block of the program's work size reaches it whole, and so does the picture after it.
TEST(Header, ACommentLongerThanTheFirstBlockReachesTheLoader) {
  PiPicture p = small_picture();
  p.comment = std::string(3000, 'c');
  p.position = pi::Position{8, 2};
  ASSERT_TRUE(pi::check_picture(p));
  const auto d = pitool_test::decode_with_loader(pi::encode_pi(p));
  ASSERT_EQ(d.status, PI_OK);
  EXPECT_EQ(d.header.comment, p.comment);
  ASSERT_EQ(d.header.positions.size(), 1u);
  EXPECT_EQ(d.header.positions[0].x, 8);
  EXPECT_EQ(d.pixels, p.pixels);
}

// Fills the image line by line with the colours in turn, starting over when they run out, all of
// them opaque. The list must not be empty, since its size is the divisor of the remainder.
files::PngImage rgb_image(int w, int h, const std::vector<files::Rgb8>& colours) {
  files::PngImage image;
  image.width = w;
  image.height = h;
  for (int i = 0; i < w * h; ++i) {
    const files::Rgb8& c = colours[i % colours.size()];
    image.rgba.insert(image.rgba.end(), {c.r, c.g, c.b, 255});
  }
  return image;
}

TEST(Convert, RgbColoursAreNumberedDarkestFirstWithTheirLevels) {
  // 0x11 and 0x12 both reduce to level 1; 0xf0 to 14.
  const auto image = rgb_image(6, 2, {{0xf0, 0xf0, 0xf0}, {0x11, 0x12, 0x11}, {0x80, 0, 0}});
  // Levels are bytes divided by 17 and rounded to the nearest: 0x80 is 128, 128 / 17 is 7.5, so
  // level 8. Taking the top four bits instead would turn 0xf0 into 15, not 14.
  PiPicture p;
  ASSERT_TRUE(holds(png_pictures::picture_from_png(image, {}, p)));
  EXPECT_EQ(p.palette[0], (Level3{1, 1, 1}));
  EXPECT_EQ(p.palette[1], (Level3{8, 0, 0}));
  EXPECT_EQ(p.palette[2], (Level3{14, 14, 14}));
  EXPECT_EQ(std::vector<uint8_t>(p.pixels.begin(), p.pixels.begin() + 3),
            (std::vector<uint8_t>{2, 0, 1}));
}

// Brightness weighs green most, then red, then blue (75, 38, 15): each of these would move if two
// weights changed places. Blue 15 and green 3 are as bright (225); the lower key, red, green,
// blue as one number, comes first.
TEST(Convert, BrightnessWeighsGreenThenRedThenBlueAndTiesGoByColour) {
  const auto image =
      rgb_image(5, 1, {{136, 0, 0}, {0, 68, 0}, {102, 0, 0}, {0, 51, 0}, {0, 0, 255}});
  PiPicture p;
  ASSERT_TRUE(holds(png_pictures::picture_from_png(image, {}, p)));
  // In levels the five are red 8 (304), green 4 (300), red 6 (228), green 3 (225) and blue 15
  // (225). The tie goes to blue, whose key 0x00f is below green's 0x030. The sixth entry shows
  // that numbers left over are black here.
  EXPECT_EQ(
      std::vector<Level3>(p.palette.begin(), p.palette.begin() + 6),
      (std::vector<Level3>{{0, 0, 15}, {0, 3, 0}, {6, 0, 0}, {0, 4, 0}, {8, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(p.pixels, (std::vector<uint8_t>{4, 3, 2, 1, 0}));
}

TEST(Convert, ColoursOfTheDefaultPaletteTakeItsNumbers) {
  // Black, bright red (colour 10) and white (15): the file then needs no palette.
  const auto image = rgb_image(4, 1, {{0, 0, 0}, {255, 0, 0}, {255, 255, 255}});
  PiPicture p;
  ASSERT_TRUE(holds(png_pictures::picture_from_png(image, {}, p)));
  // Numbered by brightness these would be 0, 1 and 2, so the match with the default palette has to
  // come first. The fourth pixel is black again because the three colours start over.
  EXPECT_EQ(p.pixels, (std::vector<uint8_t>{0, 10, 15, 0}));
  EXPECT_EQ(p.palette, pi::default_palette());
}

TEST(Convert, PaletteIndicesAreKept) {
  files::PngImage image;
  image.width = 3;
  image.height = 1;
  image.paletted = true;
  // White stands at both 0 and 2. Going by colour alone would merge the two, so the pixels below
  // keep their numbers only if the indices themselves are used.
  image.palette = {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}};
  image.indices = {2, 1, 0};
  image.rgba = {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  PiPicture p;
  ASSERT_TRUE(holds(png_pictures::picture_from_png(image, {}, p)));
  EXPECT_EQ(p.pixels, (std::vector<uint8_t>{2, 1, 0}));
  EXPECT_EQ(p.palette[2], (Level3{15, 15, 15}));
  EXPECT_EQ(p.palette[3], pi::default_palette()[3]);  // entries the PNG lacks
}

// The first 16 colours are the red levels 0 to 15 without green. At i = 16 red wraps to 272 - 256
// = 16, which rounds to level 1, and green becomes 17, also level 1. That makes a 17th colour that
// stays distinct after reduction to levels.
std::vector<files::Rgb8> ramp(int count) {
  std::vector<files::Rgb8> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({static_cast<uint8_t>(i * 17 % 256), static_cast<uint8_t>(i / 16 * 17), 0});
  }
  return out;
}

TEST(Convert, SeventeenColoursAreCountedUnlessQuantized) {
  const auto image = rgb_image(17, 4, ramp(17));
  PiPicture p;
  const pi::Result<void> counted = png_pictures::picture_from_png(image, {}, p);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().kind, pi::Fault::Kind::bad_file);
  EXPECT_NE(counted.error().message.find("17 colours"), std::string::npos)
      << counted.error().message;
  // The first option turns on quantizing, the second dithering. The same picture is passed again
  // after the failed call.
  ASSERT_TRUE(holds(png_pictures::picture_from_png(image, {true, false}, p)));
  EXPECT_TRUE(pi::check_picture(p));
}

TEST(Convert, QuantizedPicturesStayCloseAndDitheringChangesThem) {
  // A two-way colour ramp of 4,096 colours over 128 x 32.
  files::PngImage image;
  image.width = 128;
  image.height = 32;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 128; ++x) {
      image.rgba.insert(image.rgba.end(),
                        {static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 8), 128, 255});
    }
  PiPicture plain, dithered;
  std::string error;
  ASSERT_TRUE(holds(png_pictures::picture_from_png(image, {true, false}, plain)));
  ASSERT_TRUE(holds(png_pictures::picture_from_png(image, {true, true}, dithered)));
  EXPECT_TRUE(pi::check_picture(plain));
  // The mean error per channel, over 4 x 4 blocks where dithering averages out.
  auto block_error = [&](const PiPicture& p) {
    double total = 0;
    for (int by = 0; by < 32; by += 4)
      for (int bx = 0; bx < 128; bx += 4)
        for (int channel = 0; channel < 3; ++channel) {
          // The sums keep their sign until the block is complete, so errors cancel within it. If
          // 100 is wanted and half the pixels give 85 and half 119, the sums are 1632 and 1600, an
          // error of 2, though each pixel is off by 15 or more.
          int want = 0, got = 0;
          for (int y = by; y < by + 4; ++y)
            for (int x = bx; x < bx + 4; ++x) {
              const Level3& l = p.palette[p.pixels[y * 128 + x]];
              // Times 17 brings a level back to the byte range, 15 to 255, to compare with the
              // source.
              got += (channel == 0 ? l.red : channel == 1 ? l.green : l.blue) * 17;
              want += image.rgba[(y * 128 + x) * 4 + channel];
            }
          total += std::abs(got - want) / 16.0;
        }
    // 8 rows of 32 blocks, with three channels each, make 768 terms.
    return total / (8 * 32 * 3);
  };
  const double plain_error = block_error(plain), dithered_error = block_error(dithered);
  EXPECT_LT(plain_error, 12.0);
  EXPECT_LT(dithered_error, plain_error);
  // A smaller error could come from another palette alone; this asks that the colour numbers
  // differ too.
  EXPECT_NE(plain.pixels, dithered.pixels);
}

}  // namespace
