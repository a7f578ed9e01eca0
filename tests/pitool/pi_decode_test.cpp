// pitool's decode of a Pi file in memory: a picture, also of a body cut short, or the refusal as
// a fault whose kind pitool acts on and whose message names the loader's status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libpi/encoder.h"
#include "loader_decode.h"
#include "tools/pi_decode.h"

namespace {

using pi::Fault;

std::vector<uint8_t> small_file(int width = 7, int height = 9) {
  return pi::encode_pi(pitool_test::make_picture(width, height, 0, 16, 3));
}

// What the loader refuses, each through the whole decode, the packed decode and, where the
// header is at fault, the header alone.
struct Refused {
  const char* what;
  std::vector<uint8_t> file;
  unsigned work_size;
  bool header_at_fault;
  const char* status;  // the start of the message
};

void PrintTo(const Refused& r, std::ostream* os) {
  *os << r.what;
}

class RefusedFile : public testing::TestWithParam<Refused> {};

TEST_P(RefusedFile, IsABadFileNamingTheStatus) {
  const Refused& r = GetParam();
  const auto check = [&](const auto& result, const char* by) {
    ASSERT_FALSE(result.has_value()) << by;
    EXPECT_EQ(result.error().kind, Fault::Kind::bad_file) << by;
    EXPECT_EQ(result.error().message.rfind(r.status, 0), 0u)
        << by << ": " << result.error().message;
  };
  check(pitool::decode_pi(r.file, r.work_size), "decode_pi");
  check(pitool::decode_pi_packed(r.file, r.work_size), "decode_pi_packed");
  if (r.header_at_fault) check(pitool::read_picture_header(r.file), "read_picture_header");
}

std::vector<uint8_t> not_pi() {
  std::vector<uint8_t> file = small_file();
  file[1] = 'I';
  return file;
}

std::vector<uint8_t> cut_in_header() {
  std::vector<uint8_t> file = small_file();
  file.resize(20);
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    testing::Values(Refused{"not Pi", not_pi(), pitool::DEFAULT_WORK_SIZE, true, "PI_NOT_PI (-31)"},
                    Refused{"empty", {}, pitool::DEFAULT_WORK_SIZE, true, "PI_SHORT_FILE (-34)"},
                    Refused{"cut in its header", cut_in_header(), pitool::DEFAULT_WORK_SIZE, true,
                            "PI_SHORT_FILE (-34)"},
                    Refused{"work size one below the least", small_file(), 8097, false,
                            "PI_WORK_TOO_SMALL (-8)"},
                    Refused{"work size 1", small_file(), 1, false, "PI_WORK_TOO_SMALL (-8)"}));

// A body cut short is a picture, not a fault: whole in size, its lines from the file fewer. The
// packed rows hold the same pixels as the colour numbers, two a byte, an odd width's last byte
// with a zero low half.
TEST(PiDecode, CutBodyIsAPictureWithFewerLinesFromTheFile) {
  const int width = 7, height = 40;
  std::vector<uint8_t> whole = pi::encode_pi(pitool_test::make_picture(width, height, 0, 16, 5));
  for (const bool cut : {false, true}) {
    std::vector<uint8_t> file = whole;
    if (cut) file.resize(file.size() - file.size() / 3);
    SCOPED_TRACE(cut ? "cut" : "whole");
    const pi::Result<pitool::DecodedPi> plain = pitool::decode_pi(file, pitool::DEFAULT_WORK_SIZE);
    const pi::Result<pitool::PackedPi> packed =
        pitool::decode_pi_packed(file, pitool::DEFAULT_WORK_SIZE);
    ASSERT_TRUE(plain.has_value()) << plain.error().message;
    ASSERT_TRUE(packed.has_value()) << packed.error().message;
    EXPECT_EQ(plain->lines.complete(), !cut);
    EXPECT_EQ(packed->lines.from_file, plain->lines.from_file);
    EXPECT_EQ(packed->lines.height, static_cast<unsigned>(height));
    EXPECT_EQ(packed->header.width, width);
    ASSERT_EQ(plain->pixels.size(), static_cast<std::size_t>(width * height));
    std::vector<uint8_t> expected;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; x += 2) {
        const uint8_t left = plain->pixels[y * width + x];
        const uint8_t right = x + 1 < width ? plain->pixels[y * width + x + 1] : 0;
        expected.push_back(static_cast<uint8_t>(left << 4 | right));
      }
    }
    EXPECT_EQ(packed->packed, expected);
    const pi::Result<pi::PiHeader> header = pitool::read_picture_header(file);
    ASSERT_TRUE(header.has_value()) << header.error().message;
    EXPECT_EQ(header->height, height);
    EXPECT_EQ(header->body_offset, plain->header.body_offset);
  }
}

}  // namespace
