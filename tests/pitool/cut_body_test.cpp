// How many lines of a picture come from its file: every cut of a body against what decodes the
// same whatever follows the cut, and complete files at every alignment to the loader's blocks.
#include <gtest/gtest.h>

#include <random>

#include "libpi/encoder.h"
#include "loader_decode.h"
#include "piload/pi_load.h"
#include "tools/pi_decode.h"

namespace {

using pitool::FileLines;
using pitool_test::lines_from_file;

// The leading lines that the loader decodes alike whatever random bytes follow the cut: the lines
// the cut file fixes, barring a coincidence among all the paddings.
unsigned lines_alike(const std::vector<uint8_t>& cut, int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> decodes;
  for (int padding = 0; padding < 4; ++padding) {
    std::vector<uint8_t> file = cut;
    for (int i = 0; i < 4096; ++i) file.push_back(static_cast<uint8_t>(rng()));
    decodes.push_back(pitool_test::decode_with_loader(file).pixels);
  }
  unsigned lines = 0;
  for (; lines < static_cast<unsigned>(height); ++lines) {
    for (const auto& other : decodes) {
      if (!std::equal(other.begin() + lines * width, other.begin() + (lines + 1) * width,
                      decodes[0].begin() + lines * width)) {
        return lines;
      }
    }
  }
  return lines;
}

struct Picture {
  const char* what;
  int width, height, kind;
};

void PrintTo(const Picture& p, std::ostream* os) {
  *os << p.what;
}

class CutBody : public testing::TestWithParam<Picture> {};

// Cut at every byte of the body: the count only grows with the file, never claims a group that
// the cut leaves open, and catches up within five bytes (longer than any code) with every group
// the file fixes. The whole file is complete; one byte less is not.
TEST_P(CutBody, CountsTheLinesTheFileHolds) {
  const Picture& p = GetParam();
  const pi::PiPicture picture = pitool_test::make_picture(p.width, p.height, p.kind, 16, 7);
  const std::vector<uint8_t> file = pi::encode_pi(picture);
  const pi::Result<pitool::DecodedPi> decoded = pitool::decode_pi(file, pitool::DEFAULT_WORK_SIZE);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  const std::size_t header = decoded->header.body_offset;

  std::vector<unsigned> counted(file.size() + 1, 0);
  for (std::size_t cut = header; cut <= file.size(); ++cut) {
    const FileLines lines = lines_from_file({file.begin(), file.begin() + cut});
    ASSERT_EQ(lines.height, static_cast<unsigned>(p.height)) << "cut at " << cut;
    counted[cut] = lines.from_file;
    ASSERT_TRUE(lines.from_file % 4 == 0 || lines.from_file == lines.height) << "cut at " << cut;
    if (cut > header) {
      ASSERT_GE(counted[cut], counted[cut - 1]) << "cut at " << cut;
    }
  }
  EXPECT_EQ(counted[file.size()], static_cast<unsigned>(p.height));
  EXPECT_LT(counted[file.size() - 1], static_cast<unsigned>(p.height));

  for (std::size_t cut = header; cut < file.size(); cut += 3) {
    const std::vector<uint8_t> part(file.begin(), file.begin() + cut);
    const unsigned alike = lines_alike(part, p.width, p.height, static_cast<uint32_t>(cut));
    EXPECT_LE(counted[cut], alike) << "cut at " << cut;
    const unsigned whole_groups = alike == static_cast<unsigned>(p.height) ? alike : alike / 4 * 4;
    EXPECT_GE(counted[std::min(cut + 5, file.size())], whole_groups) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, CutBody,
                         testing::Values(Picture{"noise 64 x 24", 64, 24, 0},
                                         Picture{"runs 37 x 30", 37, 30, 1},
                                         Picture{"shifted lines 20 x 41", 20, 41, 2},
                                         Picture{"dither 8 x 9", 8, 9, 3}));

// A complete file whatever its size against the loader's blocks of 1,968 bytes, also with bytes
// after the body; the count of a file with a comment of any length is the same.
TEST(CompleteFile, IsCompleteAtEveryAlignment) {
  const pi::PiPicture base = pitool_test::make_picture(48, 40, 0, 16, 3);
  for (std::size_t extra = 0; extra < 40; ++extra) {
    pi::PiPicture picture = base;
    picture.comment = std::string(extra * 50, 'c');
    std::vector<uint8_t> file = pi::encode_pi(picture);
    for (std::size_t trailing : {0, 1, 2000}) {
      std::vector<uint8_t> longer = file;
      longer.insert(longer.end(), trailing, 0x55);
      const FileLines lines = lines_from_file(longer);
      EXPECT_TRUE(lines.complete()) << file.size() << " bytes and " << trailing << " after";
      EXPECT_EQ(lines.height, 40u);
    }
    file.pop_back();
    EXPECT_FALSE(lines_from_file(file).complete()) << file.size() + 1 << " bytes less one";
  }
}

}  // namespace
