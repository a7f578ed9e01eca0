// From a decoded PNG to a 16-colour picture.
#include "tools/picture_convert.h"

#include <iconv.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "files/host_files.h"
#include "libpi/levels.h"

namespace pitool {

namespace {

using picture_colours::Key;

Key key_of(const Level3& l) {
  return picture_colours::key_of(l.red, l.green, l.blue);
}
Level3 reduce(const uint8_t* rgba) {
  return Level3{pi::nearest_level(rgba[0]), pi::nearest_level(rgba[1]), pi::nearest_level(rgba[2])};
}

// Numbers the picture's colours (at most 16, given as keys per pixel).
void number_colours(const std::vector<Key>& keys, PiPicture& picture) {
  std::array<std::array<uint8_t, 3>, 16> palette;
  picture_colours::number_colours(keys, picture.pixels, palette);
  for (std::size_t c = 0; c < 16; ++c) {
    picture.palette[c] = Level3{palette[c][0], palette[c][1], palette[c][2]};
  }
}

// Reduces the picture to 16 colours with libimagequant, the palette limited to levels (values
// k x 17), and gives each pixel's colour as a key.
bool quantize(const files::PngImage& image, bool dither, std::vector<Key>& keys,
              std::string& error) {
  std::vector<uint8_t> opaque = image.rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, 16);
  liq_set_min_posterization(attr, 4);
  liq_set_speed(attr, 1);
  liq_image* input = liq_image_create_rgba(attr, opaque.data(), image.width, image.height, 0);
  liq_result* result = nullptr;
  bool ok = input != nullptr && liq_image_quantize(input, attr, &result) == LIQ_OK;
  std::vector<uint8_t> indices(static_cast<std::size_t>(image.width) * image.height);
  std::array<Key, 256> colour{};
  if (ok) {
    liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
    ok = liq_write_remapped_image(result, input, indices.data(), indices.size()) == LIQ_OK;
  }
  if (ok) {
    const liq_palette* palette = liq_get_palette(result);
    for (unsigned i = 0; i < palette->count; ++i) {
      const liq_color& c = palette->entries[i];
      colour[i] =
          key_of(Level3{pi::nearest_level(c.r), pi::nearest_level(c.g), pi::nearest_level(c.b)});
    }
  }
  if (result != nullptr) liq_result_destroy(result);
  if (input != nullptr) liq_image_destroy(input);
  liq_attr_destroy(attr);
  if (!ok) {
    error = "the colour reduction failed";
    return false;
  }
  keys.resize(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) keys[i] = colour[indices[i]];
  return true;
}

}  // namespace

bool picture_from_png(const files::PngImage& image, const ConvertOptions& options,
                      PiPicture& picture, std::string& error) {
  error = size_refusal(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height));
  if (!error.empty()) return false;
  picture.width = image.width;
  picture.height = image.height;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;

  if (image.paletted && image.palette.size() <= 16) {
    // The palette index is the colour number; entries the PNG lacks take the default colours.
    picture.palette = default_palette();
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
      const files::Rgb8& c = image.palette[i];
      picture.palette[i] =
          Level3{pi::nearest_level(c.r), pi::nearest_level(c.g), pi::nearest_level(c.b)};
    }
    picture.pixels = image.indices;
    return true;
  }

  std::vector<Key> keys(count);
  for (std::size_t i = 0; i < count; ++i) keys[i] = key_of(reduce(&image.rgba[i * 4]));
  if (const unsigned distinct = picture_colours::count_colours(keys); distinct > 16) {
    if (!options.quantize) {
      error = "the picture has " + std::to_string(distinct) +
              " colours after reducing each channel to 4 bits, and at most 16 can be encoded "
              "(--quantize reduces them)";
      return false;
    }
    if (!quantize(image, options.dither, keys, error)) return false;
  }
  number_colours(keys, picture);
  return true;
}

namespace {

// Gathers a PNG's rows as colours, a row at a time.
class ColourRows final : public files::PngRows {
 public:
  ColourRows(PngColours& colours, bool keep_rgba) : c_(colours), keep_rgba_(keep_rgba) {}

  void begin(const files::PngShape& shape) override {
    c_.width = shape.width;
    c_.height = shape.height;
    c_.paletted = shape.paletted;
    c_.palette = shape.palette;
    const std::size_t pixels = static_cast<std::size_t>(shape.width) * shape.height;
    small_ = shape.paletted && shape.palette.size() <= 16;
    if (small_) {
      c_.indices.assign(pixels, 0);
    } else {
      c_.levels.assign(pixels, 0);
    }
    if (keep_rgba_) c_.rgba.assign(pixels * 4, 0);
    for (std::size_t i = 0; i < shape.palette.size(); ++i) {
      const files::Rgb8& e = shape.palette[i];
      const uint8_t rgba[4] = {e.r, e.g, e.b,
                               i < shape.alpha.size() ? shape.alpha[i] : uint8_t{255}};
      std::memcpy(entry_[i].data(), rgba, 4);
      entry_level_[i] = key_of(reduce(rgba));
    }
  }

  void row(int y, const uint8_t* pixels) override {
    const std::size_t width = static_cast<std::size_t>(c_.width);
    const std::size_t at = static_cast<std::size_t>(y) * width;
    if (c_.paletted) {
      for (std::size_t x = 0; x < width; ++x) used_[pixels[x]] = true;
      if (small_) {
        std::memcpy(c_.indices.data() + at, pixels, width);
      } else {
        for (std::size_t x = 0; x < width; ++x) c_.levels[at + x] = entry_level_[pixels[x]];
      }
      if (keep_rgba_) {
        for (std::size_t x = 0; x < width; ++x) {
          std::memcpy(&c_.rgba[(at + x) * 4], entry_[pixels[x]].data(), 4);
        }
      }
      return;
    }
    for (std::size_t x = 0; x < width; ++x) {
      const uint8_t* p = pixels + x * 4;
      c_.rounded = c_.rounded || p[0] % 17 != 0 || p[1] % 17 != 0 || p[2] % 17 != 0;
      c_.translucent = c_.translucent || p[3] != 255;
      c_.levels[at + x] = key_of(reduce(p));
    }
    if (keep_rgba_) std::memcpy(&c_.rgba[at * 4], pixels, width * 4);
  }

  // A palette PNG's losses are those of the entries its pixels use.
  void finish() {
    if (!c_.paletted) return;
    for (std::size_t i = 0; i < c_.palette.size(); ++i) {
      if (!used_[i]) continue;
      const auto& e = entry_[i];
      c_.rounded = c_.rounded || e[0] % 17 != 0 || e[1] % 17 != 0 || e[2] % 17 != 0;
      c_.translucent = c_.translucent || e[3] != 255;
    }
  }

 private:
  PngColours& c_;
  bool keep_rgba_;
  bool small_ = false;
  std::array<std::array<uint8_t, 4>, 256> entry_{};
  std::array<Key, 256> entry_level_{};
  std::array<bool, 256> used_{};
};

void release(std::vector<uint8_t>& v) {
  std::vector<uint8_t>().swap(v);
}

}  // namespace

bool read_png_colours(const std::vector<uint8_t>& bytes, bool keep_rgba, PngColours& colours,
                      std::string& error) {
  colours = PngColours{};
  ColourRows rows(colours, keep_rgba);
  if (!files::decode_png_rows(bytes, rows, error)) {
    colours = PngColours{};
    return false;
  }
  rows.finish();
  return true;
}

bool picture_from_colours(PngColours& colours, const ConvertOptions& options, PiPicture& picture,
                          std::string& error) {
  error = size_refusal(static_cast<uint32_t>(colours.width), static_cast<uint32_t>(colours.height));
  if (!error.empty()) return false;
  picture.width = colours.width;
  picture.height = colours.height;

  if (colours.paletted && colours.palette.size() <= 16) {
    // The palette index is the colour number; entries the PNG lacks take the default colours.
    picture.palette = default_palette();
    for (std::size_t i = 0; i < colours.palette.size(); ++i) {
      const files::Rgb8& c = colours.palette[i];
      picture.palette[i] =
          Level3{pi::nearest_level(c.r), pi::nearest_level(c.g), pi::nearest_level(c.b)};
    }
    picture.pixels = std::move(colours.indices);
    release(colours.rgba);
    return true;
  }

  std::array<bool, 4096> seen{};
  int distinct = 0;
  for (Key k : colours.levels) {
    if (!seen[k]) {
      seen[k] = true;
      ++distinct;
    }
  }
  if (distinct > 16) {
    if (!options.quantize) {
      error = "the picture has " + std::to_string(distinct) +
              " colours after reducing each channel to 4 bits, and at most 16 can be encoded "
              "(--quantize reduces them)";
      return false;
    }
    if (colours.rgba.size() != colours.levels.size() * 4) {
      error = "the colour reduction failed";
      return false;
    }
    files::PngImage image;
    image.width = colours.width;
    image.height = colours.height;
    image.rgba = std::move(colours.rgba);
    std::vector<Key>().swap(colours.levels);
    if (!quantize(image, options.dither, colours.levels, error)) return false;
  }
  release(colours.rgba);
  number_colours(colours.levels, picture);
  std::vector<Key>().swap(colours.levels);
  return true;
}

std::vector<files::Rgb8> png_palette(const std::array<Level3, 16>& palette) {
  std::vector<files::Rgb8> out;
  for (const Level3& l : palette) {
    out.push_back(files::Rgb8{pi::level_to_8bit(l.red), pi::level_to_8bit(l.green),
                              pi::level_to_8bit(l.blue)});
  }
  return out;
}

namespace {

constexpr uint8_t HAS_POSITION = 1;
constexpr uint8_t HAS_TRANSPARENT = 2;
constexpr std::size_t HEADER_CHUNK_BYTES = 8;

// Converts text between character sets; a sequence that does not convert is handled by
// `stuck` (given the rest of the input, it appends what stands for the first byte and steps
// past it). False when the conversion is not available.
template <class Stuck>
bool convert_text(const char* to, const char* from, const std::string& text, std::string& out,
                  const Stuck& stuck) {
  iconv_t convert = iconv_open(to, from);
  if (convert == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = text;
  char* next = in.data();
  std::size_t left = in.size();
  char block[256];
  while (left > 0) {
    char* at = block;
    std::size_t room = sizeof block;
    const std::size_t done = iconv(convert, &next, &left, &at, &room);
    out.append(block, static_cast<std::size_t>(at - block));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      stuck(*next, out);
      ++next;
      --left;
    }
  }
  iconv_close(convert);
  return true;
}

}  // namespace

std::string from_shift_jis(const std::string& text, const char* undecodable) {
  std::string out;
  const bool ok = convert_text("UTF-8", "CP932", text, out, [&](char byte, std::string& o) {
    o += undecodable != nullptr ? std::string(undecodable) : std::string(1, byte);
  });
  return ok ? out : text;
}

files::PngExtras png_extras(const HeaderFields& fields) {
  files::PngExtras extras;
  if (fields.comment && !fields.comment->empty()) {
    const std::string& bytes = *fields.comment;
    // UTF-8 as it is (printable leaves such text alone); else read as Shift-JIS.
    const std::string text =
        files::printable(bytes) == bytes ? bytes : from_shift_jis(bytes, "\xef\xbf\xbd");
    extras.texts.push_back(files::PngText{COMMENT_KEYWORD, text});
    extras.chunks.push_back(
        files::PngChunk{COMMENT_CHUNK, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  const std::array<uint8_t, 2> aspect = fields.aspect.value_or(std::array<uint8_t, 2>{0, 0});
  if (fields.position || fields.transparent || aspect != std::array<uint8_t, 2>{0, 0}) {
    const Position p = fields.position.value_or(Position{});
    extras.chunks.push_back(
        files::PngChunk{HEADER_CHUNK,
                        {static_cast<uint8_t>((fields.position ? HAS_POSITION : 0) |
                                              (fields.transparent ? HAS_TRANSPARENT : 0)),
                         aspect[0], aspect[1], static_cast<uint8_t>(p.x >> 8),
                         static_cast<uint8_t>(p.x & 0xff), static_cast<uint8_t>(p.y >> 8),
                         static_cast<uint8_t>(p.y & 0xff), fields.transparent.value_or(0)}});
  }
  return extras;
}

bool fields_from_png(const files::PngExtras& extras, HeaderFields& fields, std::string& error) {
  fields = HeaderFields{};
  for (const files::PngChunk& chunk : extras.chunks) {
    if (chunk.name == COMMENT_CHUNK) {
      fields.comment = std::string(chunk.data.begin(), chunk.data.end());
    } else if (chunk.name == HEADER_CHUNK) {
      const auto& d = chunk.data;
      if (d.size() != HEADER_CHUNK_BYTES || (d[0] & ~(HAS_POSITION | HAS_TRANSPARENT)) != 0 ||
          d[7] > 15 || ((d[0] & HAS_TRANSPARENT) == 0 && d[7] != 0)) {
        error = std::string("the ") + HEADER_CHUNK +
                " chunk is not one pitool wrote (--strip leaves the PNG's header chunks aside)";
        return false;
      }
      fields.aspect = std::array<uint8_t, 2>{d[1], d[2]};
      if ((d[0] & HAS_POSITION) != 0) {
        fields.position = Position{static_cast<uint16_t>(d[3] << 8 | d[4]),
                                   static_cast<uint16_t>(d[5] << 8 | d[6])};
      }
      if ((d[0] & HAS_TRANSPARENT) != 0) fields.transparent = d[7];
    }
  }
  if (!fields.comment) {
    for (const files::PngText& t : extras.texts) {
      // Of any case: some editors write the keyword as "comment".
      if (!std::equal(t.keyword.begin(), t.keyword.end(), COMMENT_KEYWORD,
                      COMMENT_KEYWORD + std::strlen(COMMENT_KEYWORD),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        continue;
      }
      // Kept as UTF-8 when Shift-JIS has no form for some of it.
      std::string sjis;
      bool whole = true;
      whole = convert_text("CP932", "UTF-8", t.text, sjis,
                           [&](char, std::string&) { whole = false; }) &&
              whole;
      fields.comment = whole ? sjis : t.text;
      break;
    }
  }
  return true;
}

}  // namespace pitool
