// PNG files in memory, through libpng.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "libpi/result.h"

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

// The same for rows already packed at the bit depth, leftmost pixel in the highest bits: row y
// at packed + y * ((width * bit_depth + 7) / 8).
std::vector<uint8_t> encode_png_packed(int width, int height, const uint8_t* packed,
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

// Decodes any PNG; a bad_file fault when the bytes are not a readable PNG.
pi::Result<PngImage> decode_png(const std::vector<uint8_t>& bytes);

// A PNG's picture as decode_png_rows announces it, before its first row.
struct PngShape {
  int width = 0;
  int height = 0;
  bool paletted = false;       // the rows are palette indices
  std::vector<Rgb8> palette;   // a palette PNG's entries
  std::vector<uint8_t> alpha;  // their alpha, as many as the file gives; the rest are opaque
};

// Takes a PNG's rows one at a time, top first, so that a picture need not be held whole in any
// form the reader does not want. A palette PNG's rows are its indices, one byte a pixel, each
// within the palette; any other PNG's rows are RGBA, 4 bytes a pixel, as decode_png gives them.
class PngRows {
 public:
  virtual ~PngRows() = default;
  // The picture's width and height, told before anything else of it is read, so that a picture
  // can be refused by its size alone: a fault ends the decode with it. Not told when the size
  // cannot be known before the decode begins.
  virtual pi::Result<void> size(uint32_t /*width*/, uint32_t /*height*/) { return {}; }
  virtual void begin(const PngShape& shape) = 0;
  // The row's bytes last only until the call returns.
  virtual void row(int y, const uint8_t* pixels) = 0;
};

// Decodes any PNG a row at a time into rows, with decode_png's checks and messages; the reader
// holds one row (an interlaced PNG: the whole picture, as the passes need). When it fails, rows
// may have had some of the picture.
pi::Result<void> decode_png_rows(const std::vector<uint8_t>& bytes, PngRows& rows);

}  // namespace files
