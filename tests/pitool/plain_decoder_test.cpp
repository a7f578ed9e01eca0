// The plain decoder of the tests agrees with the sample pictures' own pixels, and the loader's
// decoder agrees with it on any body, cut short or not.
#include "tests/piload/plain_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "loader_decode.h"
#include "tests/holds.h"

namespace {

using pitool_test::decode_with_loader;

// A file of the given size without a palette of its own, then the body.
std::vector<uint8_t> file_of(int width, int height, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> file = {'P', 'i', 0x1a, 0x00, 0x80, 0, 0, 4, 'T', 'E', 'S', 'T', 0, 0};
  for (int value : {width, height}) {
    file.push_back(static_cast<uint8_t>(value >> 8));
    file.push_back(static_cast<uint8_t>(value));
  }
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST(PlainDecoder, SamplesDecodeToTheirPngs) {
  const std::filesystem::path dir = pitool_test::samples_dir();
  if (!std::filesystem::exists(dir / "cartoon.pi")) GTEST_SKIP() << "no sample pictures in " << dir;
  for (const char* name : {"cartoon", "plasma", "fsgrad"}) {
    std::vector<uint8_t> pi, png;
    ASSERT_TRUE(holds(files::read_file((dir / (std::string(name) + ".pi")).string()), pi));
    ASSERT_TRUE(holds(files::read_file((dir / (std::string(name) + ".png")).string()), png));
    files::PngImage image;
    ASSERT_TRUE(holds(files::decode_png(png), image));
    ASSERT_TRUE(image.paletted) << name;

    const auto header = plain_decoder::read_header(pi);
    ASSERT_TRUE(header) << name;
    ASSERT_EQ(header->width, image.width) << name;
    ASSERT_EQ(header->height, image.height) << name;
    for (int c = 0; c < 16; ++c) {
      EXPECT_EQ(header->palette[3 * c] * 17, image.palette[c].r) << name << " colour " << c;
      EXPECT_EQ(header->palette[3 * c + 1] * 17, image.palette[c].g) << name << " colour " << c;
      EXPECT_EQ(header->palette[3 * c + 2] * 17, image.palette[c].b) << name << " colour " << c;
    }
    const auto picture = plain_decoder::decode_body(
        pi.data() + header->body, pi.size() - header->body, header->width, header->height);
    EXPECT_TRUE(picture.complete) << name;
    EXPECT_EQ(picture.pixels, image.indices) << name;
  }
}

// 8 x 4 in 38 bits: a copy, a run of two pairs, two copies. Cut to four bytes, the body ends
// inside the last copy's length, after the first two lines.
TEST(PlainDecoder, KnownBodyWholeAndCut) {
  const std::vector<uint8_t> body = {0xb7, 0x08, 0xbc, 0x25, 0xc0};
  const std::vector<uint8_t> lines = {0, 15, 0, 15, 0, 15, 0, 15, 13, 13, 12, 12, 12, 12, 12, 12};
  std::vector<uint8_t> picture = lines;
  picture.insert(picture.end(), lines.begin(), lines.end());

  const auto whole = plain_decoder::decode_body(body.data(), body.size(), 8, 4);
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(whole.pixels, picture);

  const auto cut = plain_decoder::decode_body(body.data(), 4, 8, 4);
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.pixels, lines);
}

TEST(PlainDecoder, HeaderFormsAndRefusals) {
  const std::vector<uint8_t> file = file_of(3, 2, {0x00});
  const auto header = plain_decoder::read_header(file);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 3);
  EXPECT_EQ(header->height, 2);
  EXPECT_EQ(header->body, file.size() - 1);
  EXPECT_EQ(header->palette[3 * 9 + 2], 15);  // the default palette: colour 9 is blue
  EXPECT_EQ(header->palette[3 * 9], 0);
  EXPECT_EQ(header->palette[3 * 6 + 1], 7);  // colour 6: red and green at level 7
  EXPECT_EQ(header->palette[3 * 6], 7);
  EXPECT_EQ(header->palette[3 * 6 + 2], 0);

  // A zero byte inside the comment ends the text only when the comment is not echoed.
  std::vector<uint8_t> echoed = file;
  echoed.insert(echoed.begin() + 2, {'a', 0x00, 'b'});
  EXPECT_EQ(plain_decoder::read_header(echoed, true)->width, 3);
  EXPECT_FALSE(plain_decoder::read_header(echoed, false));

  std::vector<uint8_t> eight_planes = file;
  eight_planes[7] = 8;
  EXPECT_FALSE(plain_decoder::read_header(eight_planes));
  EXPECT_FALSE(plain_decoder::read_header({'P', 'I', 0x1a, 0x00}));
  EXPECT_FALSE(plain_decoder::read_header(std::vector<uint8_t>(file.begin(), file.end() - 3)));
}

// Random bodies at the widths where positions reach their own pixels or before the buffer (1
// and 2), where pairs straddle lines (odd widths) and the widest: every pixel the plain decoder
// got from the body, the loader's decoder gives too.
TEST(PlainDecoder, TheLoaderAgreesOnRandomBodies) {
  std::mt19937 rng(12);
  for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33, 1280}) {
    for (int round = 0; round < 60; ++round) {
      const int height = 1 + static_cast<int>(rng() % 13);
      std::vector<uint8_t> body(1 + rng() % 48);
      // Mostly ones or mostly zeros now and then, for long copies and long runs.
      const unsigned bias = rng() % 3;
      for (uint8_t& b : body) {
        b = static_cast<uint8_t>(rng());
        if (bias == 1) b |= static_cast<uint8_t>(rng());
        if (bias == 2) b &= static_cast<uint8_t>(rng());
      }
      const auto plain = plain_decoder::decode_body(body.data(), body.size(), width, height);
      const auto loader = decode_with_loader(file_of(width, height, body));
      const std::string what = std::to_string(width) + " x " + std::to_string(height) + ", round " +
                               std::to_string(round);
      ASSERT_EQ(loader.status, PI_OK) << what;
      ASSERT_EQ(loader.pixels.size(), static_cast<std::size_t>(width) * height) << what;
      if (plain.complete) {
        ASSERT_EQ(loader.pixels, plain.pixels) << what;
      } else {
        ASSERT_LE(plain.pixels.size(), loader.pixels.size()) << what;
        ASSERT_TRUE(std::equal(plain.pixels.begin(), plain.pixels.end(), loader.pixels.begin()))
            << what;
      }
    }
  }
}

}  // namespace
