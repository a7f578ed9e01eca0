// The entry picture is laid out around the places where the program writes on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "files/host_files.h"
#include "files/png.h"
#include "tests/holds.h"

namespace {

constexpr int W = 640;

class EntryPicture : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> bytes;
    const std::string path = std::string(PITOOL_BUILD_DIR) + "/assets/entry.png";
    ASSERT_TRUE(holds(files::read_file(path), bytes));
    ASSERT_TRUE(holds(files::decode_png(bytes), image));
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

namespace {

// The launcher's icons: each a square of its size, its middle row drawn (the title's words, not
// the transparent margin of the small ones), and the large ones opaque to the corners.
TEST(Icons, EverySizeIsASquareOfTheTitle) {
  for (int size : {16, 24, 32, 48, 64, 128, 192, 256, 512}) {
    std::vector<uint8_t> bytes;
    const std::string path =
        std::string(PITOOL_BUILD_DIR) + "/icons/bmicheck-" + std::to_string(size) + ".png";
    ASSERT_TRUE(holds(files::read_file(path), bytes));
    files::PngImage icon;
    ASSERT_TRUE(holds(files::decode_png(bytes), icon));
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    std::set<uint32_t> colours;
    const std::size_t middle = static_cast<std::size_t>(size / 2) * size * 4;
    for (int x = 0; x < size; ++x) {
      const uint8_t* p = &icon.rgba[middle + x * 4];
      EXPECT_EQ(p[3], 255) << size << " at x " << x;
      colours.insert(uint32_t{p[0]} << 16 | p[1] << 8 | p[2]);
    }
    EXPECT_GE(colours.size(), 3u) << size;  // letters over the sky, not one flat colour
    EXPECT_EQ(icon.rgba[3] == 255, size >= 48) << size;  // the corner
  }
}

}  // namespace
