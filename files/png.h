// PNG files in memory, through libpng.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace files {

struct Rgb8 {
  uint8_t r = 0, g = 0, b = 0;
};

// Encodes a w x h RGB picture (3 bytes a pixel, row by row).
std::vector<uint8_t> encode_png_rgb(int width, int height, const uint8_t* rgb);
// Encodes a w x h RGBA picture (4 bytes a pixel, row by row, alpha last).
std::vector<uint8_t> encode_png_rgba(int width, int height, const uint8_t* rgba);

// Encodes a w x h indexed picture: one byte a pixel holding the palette index, written at the
// given bit depth (1, 2, 4 or 8) with the palette's entries. level 0-9 is zlib's level.
std::vector<uint8_t> encode_png_indexed(int width, int height, const uint8_t* indices,
                                        const std::vector<Rgb8>& palette, int bit_depth = 4,
                                        int level = 9);

struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // always filled: 4 bytes a pixel
  bool paletted = false;      // the file was a palette PNG; then indices and palette are set
  std::vector<uint8_t> indices;
  std::vector<Rgb8> palette;
};

// Decodes any PNG; false with a message in error when the bytes are not a readable PNG.
bool decode_png(const std::vector<uint8_t>& bytes, PngImage& image, std::string& error);

// The size of the picture decode_png would give for these bytes, known before any of it is
// decoded, so that a picture can be refused by its size alone; false when it cannot be told.
bool png_picture_size(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height);

}  // namespace files
