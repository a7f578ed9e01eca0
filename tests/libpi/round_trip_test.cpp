// Encoded pictures come back from the loader's own decoder pixel for pixel.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <tuple>

#include "files/host_files.h"
#include "files/png.h"
#include "libpi/encoder.h"
#include "tests/case_name.h"
#include "tests/holds.h"
#include "tests/pitool/loader_decode.h"
#include "tests/support/png_pictures.h"

namespace {

using pi::PiPicture;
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
  EXPECT_LE(pi::compress_body(8, 4, p.pixels.data()).size(), 5u);
  expect_round_trip(p, "8 x 4");
}

// 1,024 x 256 of one colour is 131,072 pairs after the history lines, one more than the longest
// copy: two copies code them. One copy of them all, past the longest length the loader counts,
// would make a shorter file that is wrong.
TEST(Compression, OnePairMoreThanTheLongestCopy) {
  expect_round_trip(make_picture(1024, 256, 0, 1, 1), "1,024 x 256 of one colour");
}

// The plain greedy coding of a picture, written here from the format's rules alone: at every pair
// the longest copy the rules allow (the lowest position code of equally long ones), else a pair
// of a colour run.
struct GreedyBits {
  std::vector<uint8_t> bytes;
  int filled = 0;
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (filled == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> filled);
      filled = (filled + 1) % 8;
    }
  }
};

std::vector<uint8_t> greedy_body(int w, int h, const std::vector<uint8_t>& colours) {
  const uint8_t a = colours[0], b = colours.size() > 1 ? colours[1] : colours[0];
  std::vector<uint8_t> px;  // two lines of the start pair, then whole groups of four lines
  for (int i = 0; i < 2 * w; ++i) px.push_back(i % 2 ? b : a);
  for (int y = 0; y < (h + 3) / 4 * 4; ++y) {
    const auto line = colours.begin() + std::min(y, h - 1) * w;
    px.insert(px.end(), line, line + w);
  }
  std::array<std::array<int, 16>, 16> lists;
  for (int c = 0; c < 16; ++c)
    for (int k = 0; k < 16; ++k) lists[c][k] = (c - k) & 15;
  GreedyBits out;
  auto colour = [&](int previous, int c) {
    auto& l = lists[previous];
    int i = 0;
    while (l[i] != c) ++i;
    if (i < 2) {
      out.put(0b10 | i, 2);
    } else if (i < 4) {
      out.put(i - 2, 3);
    } else if (i < 8) {
      out.put(0b01000 | (i - 4), 5);
    } else {
      out.put(0b011000 | (i - 8), 6);
    }
    for (int j = i; j > 0; --j) l[j] = l[j - 1];
    l[0] = c;
  };
  colour(0, a);
  colour(a, b);
  const std::array<int, 5> code = {0b00, 0b01, 0b10, 0b110, 0b111};
  const std::array<int, 5> code_bits = {2, 2, 2, 3, 3};
  const std::array<long, 5> held = {4, w, 2L * w, w - 1L, w + 1L};
  const long end = static_cast<long>(px.size());
  long last = -1;  // none at the start and in a run
  bool in_run = false;
  for (long at = 2L * w; at < end;) {
    int best = -1;
    long best_length = 0;
    for (int k = 0; k < 5; ++k) {
      const long d = k == 0 ? (px[at - 1] == px[at - 2] ? 2 : 4) : held[k];
      if (held[k] == last || d < 2) continue;
      long length = 0;
      // Only from the two lines above the group and the group itself, as the loader holds them.
      for (long q = at; q < end && length < 131071; q += 2, ++length) {
        if (d > 2L * w + (q - 2L * w) % (4L * w) || px[q] != px[q - d] ||
            px[q + 1] != px[q + 1 - d])
          break;
      }
      if (length > best_length) {
        best = k;
        best_length = length;
      }
    }
    if (best >= 0) {
      if (in_run) out.put(0, 1);
      in_run = false;
      out.put(code[best], code_bits[best]);
      int k = 0;
      while ((best_length >> (k + 1)) != 0) ++k;
      out.put((1u << k) - 1, k);
      out.put(0, 1);
      out.put(static_cast<uint32_t>(best_length - (1L << k)), k);
      last = held[best];
      at += 2 * best_length;
      continue;
    }
    if (in_run) {
      out.put(1, 1);
    } else {
      int k = 0;
      while (held[k] != last) ++k;
      out.put(code[k], code_bits[k]);
      in_run = true;
      last = -1;
    }
    colour(px[at - 1], px[at]);
    colour(px[at], px[at + 1]);
    at += 2;
  }
  return out.bytes;
}

// The search's colour costs follow each node's cheapest way only, so on about one random picture
// in two hundred its coding alone ends a byte or two larger than the greedy one; the encoder is
// never larger. The greedy coding here is checked to be a true coding of the picture.
TEST(Compression, NeverLargerThanTheGreedyCoding) {
  std::mt19937 rng(20261221);
  for (int n = 0; n < 3000; ++n) {
    const PiPicture p = pitool_test::small_random_picture(rng);
    const std::string what = "picture " + std::to_string(n) + ", " + std::to_string(p.width) +
                             " x " + std::to_string(p.height);
    const std::vector<uint8_t> greedy = greedy_body(p.width, p.height, p.pixels);
    const std::vector<uint8_t> body =
        pi::compress_body(p.width, p.height, p.pixels.data(), pi::BEST_LEVEL);
    ASSERT_LE(body.size(), greedy.size()) << what;
    std::vector<uint8_t> file = pi::encode_pi(p, pi::BEST_LEVEL);
    file.resize(file.size() - body.size());
    file.insert(file.end(), greedy.begin(), greedy.end());
    const auto d = decode_with_loader(file);
    ASSERT_EQ(d.status, PI_OK) << what;
    ASSERT_TRUE(d.clean && d.pixels == p.pixels) << what << ": the greedy coding here is wrong";
  }
}

// The encoder's sizes for the program's pictures and the samples are held to what its best level
// reaches today, so that a change costing a byte anywhere shows, though every file would stay
// valid, and the default level's to within 1 % of that; each comes back pixel for pixel. The
// samples come from another encoder, and ours are smaller.
struct SizeCase {
  const char* what;
  bool sample;  // a sample beside its own Pi file, else a picture the build draws
  std::size_t ceiling;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.what << ", at most " << c.ceiling << " bytes";
}

class EncodedSize : public testing::TestWithParam<SizeCase> {};

TEST_P(EncodedSize, AtMostTodaysAndExact) {
  const SizeCase& c = GetParam();
  const std::filesystem::path dir = c.sample ? std::filesystem::path(pitool_test::samples_dir())
                                             : std::filesystem::path(PITOOL_BUILD_DIR) / "assets";
  const std::filesystem::path png_path = dir / (std::string(c.what) + ".png");
  if (c.sample && !std::filesystem::exists(png_path)) {
    GTEST_SKIP() << "no sample pictures in " << dir;
  }
  std::vector<uint8_t> png;
  ASSERT_TRUE(holds(files::read_file(png_path.string()), png));
  files::PngImage image;
  ASSERT_TRUE(holds(files::decode_png(png), image));
  PiPicture p;
  ASSERT_TRUE(holds(png_pictures::picture_from_png(image, {}, p)));
  expect_round_trip(p, c.what);
  const std::size_t size = pi::encode_pi(p, pi::BEST_LEVEL).size();
  EXPECT_LE(size, c.ceiling);
  const std::size_t by_default = pi::encode_pi(p).size();
  EXPECT_LE(static_cast<double>(by_default), 1.01 * static_cast<double>(c.ceiling))
      << "the default level's file of " << by_default << " bytes";
  if (c.sample) {
    std::vector<uint8_t> pi;
    ASSERT_TRUE(holds(files::read_file((dir / (std::string(c.what) + ".pi")).string()), pi));
    EXPECT_LT(size, pi.size()) << "the sample's own file";
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, EncodedSize,
                         testing::Values(SizeCase{"title", false, 4208},
                                         SizeCase{"entry", false, 2652},
                                         SizeCase{"cartoon", true, 4212},
                                         SizeCase{"plasma", true, 30451},
                                         SizeCase{"fsgrad", true, 37411}),
                         test_support::CaseName{});

// The program's pictures decode to their sources.
TEST(Assets, BothPicturesDecodeToTheirSources) {
  const std::filesystem::path build = PITOOL_BUILD_DIR;
  for (const auto& [pi_name, png_name] :
       {std::pair{"VOSK.001", "assets/title.png"}, std::pair{"VOSK.002", "assets/entry.png"}}) {
    std::vector<uint8_t> pi, png;
    ASSERT_TRUE(holds(files::read_file((build / pi_name).string()), pi));
    ASSERT_TRUE(holds(files::read_file((build / png_name).string()), png));
    files::PngImage image;
    ASSERT_TRUE(holds(files::decode_png(png), image));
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
