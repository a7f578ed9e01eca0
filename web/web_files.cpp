// pitool's PNG files in the browser. PNG files are written uncompressed (stored blocks): the
// page has no zlib, and the pixels and palette are what matter. A picture to be encoded has been
// decoded in the page's worker already.
#include "web/web_files.h"

#include "files/png_chunks.h"

#include <array>
#include <optional>
#include <utility>

namespace web {
namespace {

std::optional<files::PngImage> handed_over;

// The scanlines (each with its filter byte 0) as a zlib stream of stored blocks.
std::vector<uint8_t> stored_zlib(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> z = {0x78, 0x01};
  constexpr std::size_t MOST = 65535;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(MOST, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  files::append_png_word(z, b << 16 | a);
  return z;
}

std::vector<uint8_t> png_file(int width, int height, int bit_depth, int colour_type,
                              const std::vector<uint8_t>& rows,
                              const std::vector<files::Rgb8>* palette) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  files::append_png_word(header, static_cast<uint32_t>(width));
  files::append_png_word(header, static_cast<uint32_t>(height));
  header.insert(header.end(),
                {static_cast<uint8_t>(bit_depth), static_cast<uint8_t>(colour_type), 0, 0, 0});
  files::append_png_chunk(png, "IHDR", header);
  if (palette) {
    std::vector<uint8_t> entries;
    for (const files::Rgb8& c : *palette) entries.insert(entries.end(), {c.r, c.g, c.b});
    files::append_png_chunk(png, "PLTE", entries);
  }
  files::append_png_chunk(png, "IDAT", stored_zlib(rows));
  files::append_png_chunk(png, "IEND", {});
  return png;
}

}  // namespace

void hand_over_picture(files::PngImage image) {
  handed_over = std::move(image);
}

void forget_picture() {
  handed_over.reset();
}

}  // namespace web

namespace files {

std::vector<uint8_t> encode_png_rgb(int width, int height, const uint8_t* rgb) {
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  std::vector<uint8_t> rows;
  rows.reserve((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), rgb + y * row, rgb + (y + 1) * row);
  }
  return web::png_file(width, height, 8, 2, rows, nullptr);
}

std::vector<uint8_t> encode_png_indexed(int width, int height, const uint8_t* indices,
                                        const std::vector<Rgb8>& palette, int bit_depth, int) {
  if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8) return {};
  const int per_byte = 8 / bit_depth;
  const std::size_t row = (static_cast<std::size_t>(width) + per_byte - 1) / per_byte;
  std::vector<uint8_t> rows((row + 1) * static_cast<std::size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* out = rows.data() + y * (row + 1) + 1;
    for (int x = 0; x < width; ++x) {
      const uint8_t index = indices[static_cast<std::size_t>(y) * width + x];
      const int shift = 8 - bit_depth * (x % per_byte + 1);
      out[x / per_byte] |= static_cast<uint8_t>((index & ((1 << bit_depth) - 1)) << shift);
    }
  }
  return web::png_file(width, height, bit_depth, 3, rows, &palette);
}

std::vector<uint8_t> encode_png_packed(int width, int height, const uint8_t* packed,
                                       const std::vector<Rgb8>& palette, int bit_depth, int) {
  if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8) return {};
  const std::size_t row = (static_cast<std::size_t>(width) * bit_depth + 7) / 8;
  std::vector<uint8_t> rows;
  rows.reserve((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), packed + y * row, packed + (y + 1) * row);
  }
  return web::png_file(width, height, bit_depth, 3, rows, &palette);
}

pi::Result<PngImage> decode_png(const std::vector<uint8_t>& bytes) {
  if (!web::handed_over) {
    // The page's reader could not read it: the native reader's first check says why, when it is
    // a chunk cut off.
    return pi::Fault{
        pi::Fault::Kind::bad_file,
        chunks_within(bytes) ? "unreadable PNG: the browser could not read it" : CHUNK_PAST_END};
  }
  PngImage image = std::move(*web::handed_over);
  web::handed_over.reset();
  return image;
}

// The handed-over picture a row at a time, as the native reader gives a PNG's rows: a palette
// picture's indices (the entries' alpha as the browser's RGBA has it), else RGBA.
pi::Result<void> decode_png_rows(const std::vector<uint8_t>& bytes, PngRows& rows) {
  // The page hands over the picture it decoded (and fitted, when asked), so the size told is
  // that picture's, whatever the file's own header says.
  if (web::handed_over) {
    const pi::Result<void> taken = rows.size(static_cast<uint32_t>(web::handed_over->width),
                                             static_cast<uint32_t>(web::handed_over->height));
    if (!taken) return taken;
  }
  pi::Result<PngImage> decoded = decode_png(bytes);
  if (!decoded) return std::move(decoded).error();
  const PngImage& image = *decoded;
  PngShape shape;
  shape.width = image.width;
  shape.height = image.height;
  shape.paletted = image.paletted;
  shape.palette = image.palette;
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t pixels = width * static_cast<std::size_t>(image.height);
  if (image.paletted) {
    shape.alpha.assign(image.palette.size(), 255);
    for (std::size_t i = 0; i < pixels; ++i) {
      if (image.indices[i] >= image.palette.size()) {
        return pi::Fault{pi::Fault::Kind::bad_file,
                         "unreadable PNG: pixel index beyond the palette"};
      }
      shape.alpha[image.indices[i]] = image.rgba[i * 4 + 3];
    }
  }
  rows.begin(shape);
  const std::vector<uint8_t>& source = image.paletted ? image.indices : image.rgba;
  const std::size_t row_bytes = image.paletted ? width : width * 4;
  for (int y = 0; y < image.height; ++y) rows.row(y, source.data() + y * row_bytes);
  return {};
}

}  // namespace files
