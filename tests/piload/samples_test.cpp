// The sample pictures decode to the PNGs of the same pixels, drawn into the planes and handed to
// a tool's sink alike, at the program's work size and at the smallest one.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/piload/decode_file.h"
#include "tests/piload/loader_fixture.h"

namespace piload_test {
namespace {

// Checks the Pi loader against reference PNGs pixel by pixel. For each sample name SetUp loads the
// .pi bytes and the PNG's colour indices, and skips the test when either cannot be read. One test
// then loads the bytes onto the emulated screen and compares pixels and palette; the other decodes
// the same bytes as a served file into a Collect sink and compares the whole sequence.
const std::string SAMPLES = BMICHECK_SAMPLES_DIR;

struct Indexed {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;
};

// An 8-bit palette PNG's indices, through libpng; false if it is not one.
bool read_indexed_png(const std::string& path, Indexed& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports an error by jumping back here with a nonzero value, so a damaged file falls
  // through to the clean-up below with ok still false.
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
        png_get_bit_depth(png, info) == 8) {
      image.width = static_cast<int>(png_get_image_width(png, info));
      image.height = static_cast<int>(png_get_image_height(png, info));
      // One block holds the picture, a byte per pixel, and the row pointers lead into it, so it
      // must not be resized before png_read_image is done.
      image.indices.assign(static_cast<size_t>(image.width) * image.height, 0);
      std::vector<png_bytep> rows(image.height);
      for (int y = 0; y < image.height; ++y)
        rows[y] = &image.indices[static_cast<size_t>(y) * image.width];
      png_read_image(png, rows.data());
      ok = true;
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  std::fclose(file);
  return ok;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which SetUp takes as a missing sample.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Collect {
  std::vector<uint8_t> colours;
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    // The colour sits in the high four bits of each byte: 0xB0 gives 11, the form the PNG indices
    // have.
    for (size_t i = 0; i < size_t{width} * count; ++i) colours.push_back(lines[i] >> 4);
  }
};

class Samples : public LoaderTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    pi_ = read_bytes(SAMPLES + "/" + GetParam() + ".pi");
    if (pi_.empty() || !read_indexed_png(SAMPLES + "/" + GetParam() + ".png", png_)) {
      GTEST_SKIP() << "sample pictures not found in " << SAMPLES
                   << " (set BMICHECK_SAMPLES_DIR to the folder of the .pi and .png files)";
    }
    // The tests index png_.indices with a fixed 640 by 400, so another size must stop here.
    ASSERT_EQ(png_.width, 640);
    ASSERT_EQ(png_.height, 400);
  }
  std::vector<uint8_t> pi_;
  Indexed png_;
};

TEST_P(Samples, DrawIntoThePlanesAsTheirPngs) {
  for (uint16_t size : {PROGRAM_WORK_SIZE, uint16_t{8098}, uint16_t{65535}}) {
    SCOPED_TRACE("work size " + std::to_string(size));
    pc98::reset();
    ASSERT_EQ(load(pi_, 0, 0, 100, 0x000b, size), PI_OK);
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 640; ++x) {
        ASSERT_EQ(pixel(x, y), png_.indices[static_cast<size_t>(y) * 640 + x])
            << "pixel " << x << ", " << y;
      }
    }
    // The samples carry a grey ramp: entry 11 must come out as 11, 11, 11.
    for (int k = 0; k < 16; ++k) {
      const pc98::Colour colour = pc98::machine().display.palette[k];
      EXPECT_EQ(colour.red, k);
      EXPECT_EQ(colour.green, k);
      EXPECT_EQ(colour.blue, k);
    }
  }
}

TEST_P(Samples, HandTheirPixelsToATool) {
  pc98::serve_file("SAMPLE.PI", pi_);
  Collect sink;
  pi::PiHeader header;
  void* buffer = work();
  ASSERT_EQ(piload::decode_file("SAMPLE.PI", buffer, work_size_, sink, 0, &header), PI_OK);
  EXPECT_EQ(header.width, 640);
  EXPECT_EQ(header.height, 400);
  // Vector equality covers the length too, so a missing or repeated line fails: exactly 256,000
  // values are due, row by row.
  EXPECT_TRUE(sink.colours == png_.indices);
  EXPECT_EQ(pc98::open_file_count(), 0u);
  expect_guards_untouched();
}

INSTANTIATE_TEST_SUITE_P(Pictures, Samples, ::testing::Values("cartoon", "plasma", "fsgrad"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace piload_test
