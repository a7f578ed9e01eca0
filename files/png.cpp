// PNG files in memory through libpng.
//
// libpng reports faults through a longjmp; every libpng call here sits in a function whose
// locals are plain, and the messages are gathered in a small context so that the caller gets
// them as a string.
#include "files/png.h"

#include "files/png_chunks.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace files {

namespace {

struct PngContext {
  std::string message;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  if (context != nullptr && context->message.empty()) context->message = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

struct Reader {
  const std::vector<uint8_t>* bytes;
  std::size_t position;
};

void take_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (length > reader->bytes->size() - reader->position) png_error(png, "file ends early");
  std::memcpy(data, reader->bytes->data() + reader->position, length);
  reader->position += length;
}

// Writes the rows with the header already described; false when libpng failed.
bool write_rows(png_structp png, png_infop info, const std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  return true;
}

}  // namespace

namespace {

// A picture of 8-bit channels, `channels` bytes a pixel.
std::vector<uint8_t> encode_png_direct(int width, int height, const uint8_t* pixels,
                                       int colour_type, int channels) {
  std::vector<uint8_t> out;
  PngContext context;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * width * channels);
  }
  if (!write_rows(png, info, rows)) out.clear();
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

std::vector<uint8_t> encode_png_rgb(int width, int height, const uint8_t* rgb) {
  return encode_png_direct(width, height, rgb, PNG_COLOR_TYPE_RGB, 3);
}

std::vector<uint8_t> encode_png_rgba(int width, int height, const uint8_t* rgba) {
  return encode_png_direct(width, height, rgba, PNG_COLOR_TYPE_RGB_ALPHA, 4);
}

std::vector<uint8_t> encode_png_indexed(int width, int height, const uint8_t* indices,
                                        const std::vector<Rgb8>& palette, int bit_depth,
                                        int level) {
  const int per_byte = 8 / bit_depth;
  const std::size_t row_bytes = (static_cast<std::size_t>(width) + per_byte - 1) / per_byte;
  // The index bytes packed at the file's depth, leftmost pixel in the highest bits.
  // A byte at a time, its pixels shifted in, so that the largest picture packs in a fraction of
  // a second.
  std::vector<uint8_t> packed(row_bytes * height);
  const unsigned mask = (1u << bit_depth) - 1;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = packed.data() + row_bytes * y;
    const uint8_t* in = indices + static_cast<std::size_t>(y) * width;
    for (std::size_t b = 0; b < row_bytes; ++b) {
      unsigned byte = 0;
      const std::size_t first = b * per_byte;
      for (int k = 0; k < per_byte; ++k) {
        const std::size_t x = first + k;
        byte = byte << bit_depth | (x < static_cast<std::size_t>(width) ? in[x] & mask : 0);
      }
      row[b] = static_cast<uint8_t>(byte);
    }
  }
  return encode_png_packed(width, height, packed.data(), palette, bit_depth, level);
}

std::vector<uint8_t> encode_png_packed(int width, int height, const uint8_t* packed,
                                       const std::vector<Rgb8>& palette, int bit_depth, int level) {
  std::vector<uint8_t> out;
  const std::size_t row_bytes = (static_cast<std::size_t>(width) * bit_depth + 7) / 8;
  std::vector<png_color> colours(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
    colours[i] = png_color{palette[i].r, palette[i].g, palette[i].b};
  }

  PngContext context;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = const_cast<uint8_t*>(packed) + row_bytes * y;
  if (!write_rows(png, info, rows)) out.clear();
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

constexpr png_uint_32 PNG_MAX_SIDE = 65535;
constexpr png_uint_32 PNG_MAX_CACHED_CHUNKS = MAX_KEPT_CHUNKS;
constexpr png_alloc_size_t PNG_MAX_CHUNK_BYTES = png_alloc_size_t{8} << 20;

// Pictures beyond this many pixels are refused before any memory is taken for them: the largest
// picture a Pi file holds, 1,280 x 65,535.
constexpr std::size_t MAX_PIXELS = std::size_t{1280} * 65535;

// The body of decode_png_rows, apart so that nothing with a destructor lives across the
// longjmp; buffer holds the rows as they are read.
bool read_png(png_structp png, png_infop info, Reader& reader, PngRows& out, PngShape& shape,
              std::vector<uint8_t>& buffer, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &reader, take_bytes);
  // No picture wider or taller than a Pi picture can be; no chunk held in memory beyond what any
  // real picture's text or colour profile needs, so that a chunk's claimed length takes nothing.
  png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
  png_set_chunk_cache_max(png, PNG_MAX_CACHED_CHUNKS);
  png_set_chunk_malloc_max(png, PNG_MAX_CHUNK_BYTES);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  if (interlaced) png_set_interlace_handling(png);

  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (pixels > MAX_PIXELS) png_error(png, "picture too large");
  shape.width = static_cast<int>(width);
  shape.height = static_cast<int>(height);
  shape.paletted = colour_type == PNG_COLOR_TYPE_PALETTE;
  int count = 0;
  std::size_t channels = 4;
  if (shape.paletted) {
    // Indices one byte a pixel; the colours are the palette's and its transparency's.
    png_colorp colours = nullptr;
    png_get_PLTE(png, info, &colours, &count);
    for (int i = 0; i < count; ++i) {
      shape.palette.push_back(Rgb8{colours[i].red, colours[i].green, colours[i].blue});
    }
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    png_color_16p unused = nullptr;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_get_tRNS(png, info, &alpha, &alpha_count, &unused);
    }
    shape.alpha.assign(alpha, alpha + alpha_count);
    if (bit_depth < 8) png_set_packing(png);
    channels = 1;
  } else {
    if (bit_depth == 16) png_set_strip_16(png);
    if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
      png_set_gray_to_rgb(png);
    }
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  }
  png_read_update_info(png, info);
  out.begin(shape);

  // An index beyond the palette is told once the whole file has been read, so that a file that
  // is also cut short or damaged says that first.
  bool beyond = false;
  const std::size_t row_bytes = channels * width;
  const auto hand_over = [&](png_uint_32 y, const uint8_t* row) {
    if (beyond) return;
    if (shape.paletted) {
      for (std::size_t x = 0; x < width; ++x) beyond = beyond || row[x] >= count;
      if (beyond) return;
    }
    out.row(static_cast<int>(y), row);
  };
  if (interlaced) {
    buffer.assign(row_bytes * height, 0);
    rows.assign(height, nullptr);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = buffer.data() + y * row_bytes;
    png_read_image(png, rows.data());
    for (png_uint_32 y = 0; y < height; ++y) hand_over(y, rows[y]);
  } else {
    buffer.assign(row_bytes, 0);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, buffer.data(), nullptr);
      hand_over(y, buffer.data());
    }
  }
  png_read_end(png, nullptr);
  if (beyond) png_error(png, "pixel index beyond the palette");
  return true;
}

// Gathers the rows into a PngImage: the indices of a palette PNG and, for every PNG, RGBA.
class WholeImage final : public PngRows {
 public:
  explicit WholeImage(PngImage& image) : image_(image) {}

  void begin(const PngShape& shape) override {
    shape_ = &shape;
    image_.width = shape.width;
    image_.height = shape.height;
    image_.paletted = shape.paletted;
    image_.palette = shape.palette;
    const std::size_t pixels = static_cast<std::size_t>(shape.width) * shape.height;
    image_.rgba.assign(pixels * 4, 0);
    image_.indices.assign(shape.paletted ? pixels : 0, 0);
  }

  void row(int y, const uint8_t* pixels) override {
    const std::size_t width = static_cast<std::size_t>(image_.width);
    uint8_t* rgba = image_.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    if (!image_.paletted) {
      std::memcpy(rgba, pixels, width * 4);
      return;
    }
    std::memcpy(image_.indices.data() + static_cast<std::size_t>(y) * width, pixels, width);
    for (std::size_t x = 0; x < width; ++x, rgba += 4) {
      const uint8_t index = pixels[x];
      const Rgb8& c = image_.palette[index];
      rgba[0] = c.r;
      rgba[1] = c.g;
      rgba[2] = c.b;
      rgba[3] = index < shape_->alpha.size() ? shape_->alpha[index] : 255;
    }
  }

 private:
  PngImage& image_;
  const PngShape* shape_ = nullptr;
};

}  // namespace

// Every chunk up to IEND lies within the file (chunks_within). libpng takes the memory a chunk
// claims before it reads the chunk's bytes, so a 44-byte file with a text chunk of 2^31 - 1
// bytes would cost 2 GB before it fails; with the whole file in hand, such a claim is refused at
// once.

pi::Result<void> decode_png_rows(const std::vector<uint8_t>& bytes, PngRows& out) {
  using Kind = pi::Fault::Kind;
  uint32_t width = 0;
  uint32_t height = 0;
  if (png_size(bytes, width, height)) {
    if (pi::Result<void> taken = out.size(width, height); !taken) return taken;
  }
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    return pi::Fault{Kind::bad_file, "not a PNG file"};
  }
  if (!chunks_within(bytes)) return pi::Fault{Kind::bad_file, CHUNK_PAST_END};
  PngContext context;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
  png_infop info = png_create_info_struct(png);
  Reader reader{&bytes, 0};
  PngShape shape;
  std::vector<uint8_t> buffer;
  std::vector<png_bytep> rows;
  bool ok = false;
  try {
    ok = read_png(png, info, reader, out, shape, buffer, rows);
  } catch (...) {
    // Memory ran out for the rows or in the reader: libpng's own memory goes back first.
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    return pi::Fault{
        Kind::bad_file,
        "unreadable PNG: " + (context.message.empty() ? std::string("fault") : context.message)};
  }
  return {};
}

pi::Result<PngImage> decode_png(const std::vector<uint8_t>& bytes) {
  PngImage image;
  WholeImage whole(image);
  if (pi::Result<void> read = decode_png_rows(bytes, whole); !read) return std::move(read).error();
  return image;
}

}  // namespace files
