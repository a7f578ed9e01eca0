// The core's decode gives the same picture in both of its forms: a colour number a byte, and two
// pixels a byte as a 4-bit palette PNG holds its rows, the low half after an odd width's last
// pixel zero (pitool writes its PNGs from these rows as they are, so a stray bit there would
// change the file). The widths take the packer's wide steps, their ends and odd tails.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "libpi/decode.h"
#include "libpi/encoder.h"
#include "libpi/picture.h"

namespace {

// A picture of every colour in an order with short runs and repeats, so that its body holds
// copies and colour runs alike.
pi::PiPicture picture_of(int width, int height) {
  pi::PiPicture picture;
  picture.width = width;
  picture.height = height;
  uint32_t state = 0x9e3779b9u ^ static_cast<uint32_t>(width * 131 + height);
  for (int i = 0; i < width * height; ++i) {
    state = state * 1664525u + 1013904223u;
    const bool repeat = i > 0 && (state >> 28) < 6;
    picture.pixels.push_back(repeat ? picture.pixels.back()
                                    : static_cast<uint8_t>(state >> 24) & 15);
  }
  return picture;
}

// The rows packed by hand, the left pixel of each pair in the high four bits.
std::vector<uint8_t> packed_by_hand(const std::vector<uint8_t>& pixels, int width) {
  std::vector<uint8_t> packed;
  for (std::size_t at = 0; at < pixels.size(); at += width) {
    for (int x = 0; x < width; x += 2) {
      const unsigned right = x + 1 < width ? pixels[at + x + 1] : 0;
      packed.push_back(static_cast<uint8_t>(pixels[at + x] << 4 | right));
    }
  }
  return packed;
}

int decode_in(pi::PixelForm form, const std::vector<uint8_t>& file, std::vector<uint8_t>& out,
              pi::FileLines& lines) {
  pi::PiHeader header;
  const pi::PixelRoom room{[](std::size_t bytes, void* context) -> uint8_t* {
                             auto& pixels = *static_cast<std::vector<uint8_t>*>(context);
                             pixels.assign(bytes, 0xee);  // no byte left as it was
                             return pixels.data();
                           },
                           &out, form};
  return pi::decode(file, pi::PROGRAM_WORK_SIZE, header, room, lines);
}

TEST(DecodeForms, PackedRowsHoldThePixelsTwoAByte) {
  for (const int width : {1, 2, 3, 5, 31, 32, 33, 34, 63, 64, 65, 66, 97, 640, 641, 1279}) {
    SCOPED_TRACE(width);
    const pi::PiPicture picture = picture_of(width, 9);
    const std::vector<uint8_t> file = pi::encode_pi(picture);
    std::vector<uint8_t> numbers, packed;
    pi::FileLines number_lines, packed_lines;
    ASSERT_EQ(decode_in(pi::PixelForm::colour_numbers, file, numbers, number_lines), PI_OK);
    ASSERT_EQ(decode_in(pi::PixelForm::packed_pairs, file, packed, packed_lines), PI_OK);
    EXPECT_EQ(numbers, picture.pixels);
    EXPECT_EQ(packed, packed_by_hand(picture.pixels, width));
    EXPECT_EQ(packed_lines.from_file, number_lines.from_file);
    EXPECT_TRUE(packed_lines.complete());
  }
}

// A room that has nothing to give refuses the picture in either form, before the body.
TEST(DecodeForms, NoRoomIsNoMemory) {
  const std::vector<uint8_t> file = pi::encode_pi(picture_of(40, 4));
  for (const pi::PixelForm form : {pi::PixelForm::colour_numbers, pi::PixelForm::packed_pairs}) {
    pi::PiHeader header;
    pi::FileLines lines;
    const pi::PixelRoom none{[](std::size_t, void*) -> uint8_t* { return nullptr; }, nullptr, form};
    EXPECT_EQ(pi::decode(file, pi::PROGRAM_WORK_SIZE, header, none, lines), PI_NO_MEMORY);
    EXPECT_EQ(header.width, 40);  // the header was read to measure the picture
    EXPECT_EQ(lines.from_file, 0u);
  }
}

}  // namespace
