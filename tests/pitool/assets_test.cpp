// The entry picture is laid out around the places where the program writes on it.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/host_files.h"
#include "files/png.h"

namespace {

constexpr int W = 640;

class EntryPicture : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> bytes;
    std::string error;
    const std::string path = std::string(PITOOL_BUILD_DIR) + "/assets/entry.png";
    ASSERT_TRUE(files::read_file(path, bytes, error)) << error;
    ASSERT_TRUE(files::decode_png(bytes, image, error)) << error;
    ASSERT_TRUE(image.paletted);
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 400);
  }
  int at(int x, int y) const { return image.indices[y * W + x]; }
  files::PngImage image;
};

constexpr int BOX_X[4] = {428, 482, 536, 590};

TEST_F(EntryPicture, CategoryPlacesAreOneDarkColourFramedApartAndColour11IsNowhere) {
  for (int box : BOX_X) {
    const int inside = at(box, 379);
    for (int y = 379; y <= 385; ++y)
      for (int x = box; x <= box + 28; ++x) ASSERT_EQ(at(x, y), inside) << x << "," << y;
    // The frame: the ring of pixels three out from the box differs from the place.
    EXPECT_NE(at(box - 3, 382), inside);
    EXPECT_NE(at(box + 31, 382), inside);
    EXPECT_NE(at(box + 14, 376), inside);
    EXPECT_NE(inside, 11);
  }
  for (std::size_t i = 0; i < image.indices.size(); ++i) {
    ASSERT_NE(image.indices[i], 11) << "colour 11 at " << i % W << "," << i / W;
  }
  // Colour 11 must stand out from the places: far from them in brightness.
  const auto& box = image.palette[11];
  const auto& place = image.palette[at(BOX_X[0], 379)];
  EXPECT_GT((box.r + box.g + box.b) - (place.r + place.g + place.b), 400);
}

TEST_F(EntryPicture, TheTwoFieldsAreOneDarkColourWhereTheDigitsAreTyped) {
  // Five columns from column 39 on text rows 12 and 14: x 304-343, y 176-191 and 208-223.
  for (int top : {176, 208}) {
    const int field = at(304, top);
    for (int y = top; y < top + 16; ++y)
      for (int x = 304; x < 344; ++x) ASSERT_EQ(at(x, y), field) << x << "," << y;
    const auto& c = image.palette[field];
    EXPECT_LT(c.r + c.g + c.b, 3 * 64) << "typed white digits need a dark field";
  }
}

}  // namespace
