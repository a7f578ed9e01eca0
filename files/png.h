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

// A text chunk: its keyword and its text in UTF-8.
struct PngText {
  std::string keyword;
  std::string text;
  bool operator==(const PngText&) const = default;
};

// An ancillary chunk of the file's own, such as a private one: its four-letter name and data.
struct PngChunk {
  std::string name;
  std::vector<uint8_t> data;
  bool operator==(const PngChunk&) const = default;
};

// What a PNG carries beside its pixels, as far as pitool reads and writes it.
struct PngExtras {
  std::vector<PngText> texts;    // written before the pixels: tEXt when ASCII, else iTXt
  std::vector<PngChunk> chunks;  // written before the palette; names must be safe to copy
};

// Encodes a w x h RGB picture (3 bytes a pixel, row by row).
std::vector<uint8_t> encode_png_rgb(int width, int height, const uint8_t* rgb);
// Encodes a w x h RGBA picture (4 bytes a pixel, row by row, alpha last).
std::vector<uint8_t> encode_png_rgba(int width, int height, const uint8_t* rgba);

// Encodes a w x h indexed picture: one byte a pixel holding the palette index, written at the
// given bit depth (1, 2, 4 or 8) with the palette's entries. level 0-9 is zlib's level.
std::vector<uint8_t> encode_png_indexed(int width, int height, const uint8_t* indices,
                                        const std::vector<Rgb8>& palette, int bit_depth = 4,
                                        int level = 9, const PngExtras& extras = {});

struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // always filled: 4 bytes a pixel
  bool paletted = false;      // the file was a palette PNG; then indices and palette are set
  std::vector<uint8_t> indices;
  std::vector<Rgb8> palette;
  // The text chunks (tEXt, zTXt, iTXt; Latin-1 texts made UTF-8) and the chunks asked for by
  // name, in file order.
  PngExtras extras;
};

// Decodes any PNG; false with a message in error when the bytes are not a readable PNG.
// keep_chunks: the names of ancillary chunks whose data is kept in image.extras.chunks.
bool decode_png(const std::vector<uint8_t>& bytes, PngImage& image, std::string& error,
                const std::vector<std::string>& keep_chunks = {});

// The width and height in a PNG's header, read before anything else of it, so that a picture
// can be refused by its size alone; false when the bytes do not begin as a PNG does.
bool png_size(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height);

}  // namespace files
