// A PNG read a row at a time for encoding gives what the whole decode gives: the same picture
// and palette, and the same losses noted (channels that are no level, pixels not opaque), the
// latter for a palette PNG only from the entries its pixels use.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "files/png.h"
#include "tests/holds.h"
#include "tests/support/png_pictures.h"
#include "tools/picture_convert.h"

namespace {

// A palette PNG with alpha (tRNS) through libpng's simple API: colours are RGBA entries.
std::vector<uint8_t> palette_png(int w, int h, const std::vector<uint8_t>& indices,
                                 const std::vector<uint8_t>& rgba_entries) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(rgba_entries.size() / 4);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, indices.data(), 0,
                                 rgba_entries.data())) {
    return {};
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, indices.data(), 0,
                                 rgba_entries.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// An interlaced RGB PNG, whose rows come only after every pass.
std::vector<uint8_t> interlaced_rgb(int w, int h, std::vector<uint8_t> rgb) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) rows[y] = rgb.data() + static_cast<std::size_t>(y) * w * 3;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
  } else {
    out.clear();
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Case {
  const char* name;
  std::vector<uint8_t> png;
  bool rounded;
  bool translucent;
};

std::vector<uint8_t> rgb_of(int n, uint8_t step) {
  std::vector<uint8_t> rgb(static_cast<std::size_t>(n) * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i % 4 * step);
  return rgb;
}

TEST(PngColours, AsTheWholeDecodeGivesThem) {
  // Entry 2 is no level and entry 3 is transparent; the pixels use them or not.
  const std::vector<uint8_t> entries = {0, 0, 0, 255, 17, 34, 51, 255, 1, 2, 3, 255, 0, 0, 0, 0};
  // Each channel alone off the levels, the others on them.
  const std::vector<uint8_t> blue_entries = {0, 0, 0, 255, 17, 34, 50, 255};
  const std::vector<uint8_t> blue_rgb = {0, 0, 0, 17, 34, 50};
  const std::vector<uint8_t> green_rgb = {0, 0, 0, 17, 33, 51};
  std::vector<uint8_t> many;  // 20 grey entries: more than 16, so taken by their colours
  for (int i = 0; i < 20; ++i) many.insert(many.end(), {uint8_t(i * 17 % 256), 0, 0, 255});
  const std::vector<Case> cases = {
      {"levels only", palette_png(4, 2, {0, 1, 1, 0, 1, 0, 0, 1}, entries), false, false},
      {"a used entry rounded", palette_png(4, 2, {0, 1, 2, 0, 1, 0, 0, 1}, entries), true, false},
      {"a used entry transparent", palette_png(4, 2, {0, 1, 3, 0, 1, 0, 0, 1}, entries), false,
       true},
      {"more entries than 16", palette_png(4, 2, {0, 1, 2, 3, 4, 5, 6, 7}, many), false, false},
      {"RGB of levels", files::encode_png_rgb(4, 3, rgb_of(12, 17).data()), false, false},
      {"RGB rounded", files::encode_png_rgb(4, 3, rgb_of(12, 20).data()), true, false},
      {"RGB, blue alone rounded", files::encode_png_rgb(2, 1, blue_rgb.data()), true, false},
      {"RGB, green alone rounded", files::encode_png_rgb(2, 1, green_rgb.data()), true, false},
      {"an entry's blue alone rounded", palette_png(2, 1, {0, 1}, blue_entries), true, false},
      {"interlaced RGB", interlaced_rgb(9, 11, rgb_of(99, 34)), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.png.empty());
    pitool::PngColours colours;
    ASSERT_TRUE(holds(pitool::read_png_colours(c.png, false), colours));
    EXPECT_EQ(colours.rounded, c.rounded);
    EXPECT_EQ(colours.translucent, c.translucent);

    files::PngImage image;
    ASSERT_TRUE(holds(files::decode_png(c.png), image));
    pi::PiPicture whole, rows;
    ASSERT_TRUE(holds(png_pictures::picture_from_png(image, {}, whole)));
    ASSERT_TRUE(holds(pitool::picture_from_colours(colours, {}, rows)));
    EXPECT_EQ(rows.width, whole.width);
    EXPECT_EQ(rows.height, whole.height);
    EXPECT_EQ(rows.pixels, whole.pixels);
    EXPECT_EQ(rows.palette, whole.palette);
    EXPECT_EQ(rows.transparent, whole.transparent);
  }
}

// The passes of an interlaced PNG make the same rows as the plain PNG of the same colours.
TEST(PngColours, InterlacedAsPlain) {
  const std::vector<uint8_t> rgb = rgb_of(99, 34);
  pitool::PngColours interlaced, plain;
  ASSERT_TRUE(holds(pitool::read_png_colours(interlaced_rgb(9, 11, rgb), false), interlaced));
  ASSERT_TRUE(
      holds(pitool::read_png_colours(files::encode_png_rgb(9, 11, rgb.data()), false), plain));
  EXPECT_EQ(interlaced.levels, plain.levels);
  EXPECT_EQ(interlaced.levels.size(), 99u);
}

TEST(PngColours, RefusesAsTheWholeDecodeDoes) {
  // An index beyond a palette of 2 entries; and a file cut in its picture data.
  const std::vector<uint8_t> indices = {0, 3};
  const std::vector<uint8_t> beyond =
      files::encode_png_indexed(2, 1, indices.data(), {{0, 0, 0}, {17, 17, 17}}, 2);
  std::vector<uint8_t> cut = files::encode_png_rgb(4, 3, rgb_of(12, 17).data());
  cut.resize(cut.size() - 20);
  for (const auto& png : {beyond, cut}) {
    const pi::Result<pitool::PngColours> rows = pitool::read_png_colours(png, false);
    const pi::Result<files::PngImage> whole = files::decode_png(png);
    ASSERT_FALSE(rows);
    ASSERT_FALSE(whole);
    EXPECT_EQ(rows.error(), whole.error());
    EXPECT_FALSE(rows.error().message.empty());
  }
}

// More than 16 colours: the count, as before, and the reduction with the RGBA kept for it.
TEST(PngColours, ManyColoursAreCountedOrReduced) {
  std::vector<uint8_t> rgb(20 * 3);
  for (int i = 0; i < 20; ++i) {
    rgb[i * 3] = static_cast<uint8_t>(i % 16 * 17);
    rgb[i * 3 + 1] = static_cast<uint8_t>(i / 16 * 17);
  }
  const std::vector<uint8_t> png = files::encode_png_rgb(20, 1, rgb.data());
  pitool::PngColours colours;
  pi::PiPicture picture;
  ASSERT_TRUE(holds(pitool::read_png_colours(png, false), colours));
  const pi::Result<void> counted = pitool::picture_from_colours(colours, {}, picture);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().kind, pi::Fault::Kind::bad_file);
  EXPECT_NE(counted.error().message.find("has 20 colours"), std::string::npos)
      << counted.error().message;
  ASSERT_TRUE(holds(pitool::read_png_colours(png, true), colours));
  EXPECT_TRUE(holds(pitool::picture_from_colours(colours, {true, false}, picture)));
  EXPECT_EQ(picture.pixels.size(), 20u);
}

}  // namespace
