/*
 * Writes and reads PNGs wholly in memory through libpng, so that no file access enters a timing.
 * Each coding function sets up its own libpng structures, installs the memory callbacks, makes
 * libpng's calls in their required order and destroys the structures again; nothing is kept
 * between calls. A libpng error jumps back to the function's setjmp, which cleans up and returns
 * false, and the output may then be incomplete.
 */
#include "bench/png_reference.h"

#include <png.h>

#include <cstring>

#include "files/host_files.h"
#include "libpi/levels.h"

namespace bench {

namespace {

// Does not own the bytes, which must outlive the decode; `at` is the next unread byte and never
// passes the end.
struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // png_error does not return, so the copy never runs past the end: at 96 of 100 bytes, a request
  // for 8 stops here.
  if (reader->at + count > reader->bytes->size()) png_error(png, "the PNG ends early");
  std::memcpy(out, reader->bytes->data() + reader->at, count);
  reader->at += count;
}

void write_to_memory(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// The bytes are already in the vector. A null function would make libpng use its own flush, which
// takes the io pointer for a FILE.
void flush_nothing(png_structp) {}

}  // namespace

bool png_encode(unsigned width, unsigned height, const uint8_t* indices, const Levels& palette,
                std::vector<uint8_t>& out) {
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Created before setjmp, so that a jump back skips no destructor and the vector is released on
  // return.
  std::vector<png_bytep> rows(height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, write_to_memory, flush_nothing);
  png_set_IHDR(png, info, width, height, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (unsigned c = 0; c < 16; ++c) {
    colours[c] = png_color{pi::level_to_8bit(palette[c][0]), pi::level_to_8bit(palette[c][1]),
                           pi::level_to_8bit(palette[c][2])};
  }
  png_set_PLTE(png, info, colours, 16);
  png_write_info(png, info);
  // Makes libpng take one byte a pixel and pack two into each stored byte. It follows
  // png_write_info, which sets the bit depth it depends on.
  png_set_packing(png);
  for (unsigned y = 0; y < height; ++y) {
    // The cast is only for libpng's signature; writing does not change the rows.
    rows[y] = const_cast<png_bytep>(indices + std::size_t{y} * width);
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool png_decode(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& indices) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&bytes};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  png_set_packing(png);
  // Applies the unpacking to the row layout, so that a palette row is width bytes, as the sizing
  // below assumes.
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  indices.resize(std::size_t{width} * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = indices.data() + std::size_t{y} * width;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool png_decode_packed(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&bytes};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Without png_set_packing the rows stay packed: 640 pixels at 4 bits are 320 bytes.
  const std::size_t stride = png_get_rowbytes(png, info);
  rows.resize(stride * height);
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, &rows[y * stride], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// An unreadable file and an empty one look the same to the caller.
std::vector<uint8_t> read_file(const std::string& path) {
  return files::read_file(path).value_or(std::vector<uint8_t>{});
}

}  // namespace bench
