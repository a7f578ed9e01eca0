// From a decoded PNG to a 16-colour picture.
#include "tools/picture_convert.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "files/host_files.h"
#include "libpi/levels.h"
#include "tools/picture_colours/comment_text.h"
#include "tools/picture_colours/quantize.h"

namespace pitool {

namespace {

pi::Fault bad_file(std::string message) {
  return pi::Fault{pi::Fault::Kind::bad_file, std::move(message)};
}

using picture_colours::Key;

Key key_of(const Level3& l) {
  return picture_colours::key_of(l.red, l.green, l.blue);
}
// Whether some channel of the colour lies between two levels.
bool off_levels(const uint8_t* rgb) {
  // A channel of 17 is level 1 exactly, while 18 is no level and makes the colour count as
  // rounded.
  return pi::exact_level(rgb[0]) < 0 || pi::exact_level(rgb[1]) < 0 || pi::exact_level(rgb[2]) < 0;
}
Level3 reduce(const uint8_t* rgba) {
  return Level3{pi::nearest_level(rgba[0]), pi::nearest_level(rgba[1]), pi::nearest_level(rgba[2])};
}

// Numbers the picture's colours (at most 16, the transparent one included, given as keys per
// pixel); the transparent pixels' number is the picture's transparent colour.
void number_colours(const std::vector<Key>& keys, PiPicture& picture) {
  std::array<std::array<uint8_t, 3>, 16> palette;
  const int clear = picture_colours::number_colours(keys, picture.pixels, palette);
  for (std::size_t c = 0; c < 16; ++c) {
    picture.palette[c] = Level3{palette[c][0], palette[c][1], palette[c][2]};
  }
  // Without a transparent pixel the field is left as the caller had it.
  if (clear >= 0) picture.transparent = static_cast<uint8_t>(clear);
}

// A palette picture's pixels of transparent entries (by each entry's alpha) all take the lowest
// such entry the pixels use, which is then the picture's transparent colour.
void clear_palette_pixels(std::vector<uint8_t>& indices, const std::array<uint8_t, 256>& alpha,
                          PiPicture& picture) {
  // 256 is above every index a byte can hold, so it stands for none found. If entries 3 and 7 are
  // transparent and both used, the pixels of 7 become 3; a transparent entry 1 that no pixel uses
  // is not considered. The lowest one must be known before any pixel is rewritten, hence two
  // passes.
  int clear = 256;
  for (uint8_t i : indices) {
    if (picture_colours::is_transparent(alpha[i]) && i < clear) clear = i;
  }
  if (clear == 256) return;
  for (uint8_t& i : indices) {
    if (picture_colours::is_transparent(alpha[i])) i = static_cast<uint8_t>(clear);
  }
  picture.transparent = static_cast<uint8_t>(clear);
}

// The message for a picture of more colours than a Pi file holds.
std::string too_many_colours(unsigned distinct, bool clear) {
  return "the picture has " + std::to_string(distinct) + " colours" +
         (clear ? " (the transparent one among them)" : "") +
         " after reducing each channel to 4 bits, and at most 16 can be encoded "
         "(--quantize reduces them" +
         (clear ? ", --opaque drops the transparency)" : ")");
}

// Reduces the picture to 16 colours, the palette limited to levels (values k x 17), by the
// reduction the plug-ins share, from the colours' RGBA, and gives each pixel's colour as a key
// in their levels. With transparent pixels (keys TRANSPARENT_KEY on the way in), the others
// reduce to 15 colours and the transparent ones keep their key.
pi::Result<void> quantize(PngColours& colours, bool dither) {
  return picture_colours::reduce_colours(static_cast<unsigned>(colours.width),
                                         static_cast<unsigned>(colours.height), colours.rgba.data(),
                                         dither, colours.levels);
}

// Gathers a PNG's rows as colours, a row at a time.
class ColourRows final : public files::PngRows {
 public:
  ColourRows(PngColours& colours, bool keep_rgba, bool opaque)
      : c_(colours), keep_rgba_(keep_rgba), opaque_(opaque) {
    c_.opaque = opaque;
  }

  // A picture no Pi file can hold is refused before any of it is decoded.
  pi::Result<void> size(uint32_t width, uint32_t height) override {
    return check_size(width, height);
  }

  void begin(const files::PngShape& shape) override {
    c_.width = shape.width;
    c_.height = shape.height;
    c_.paletted = shape.paletted;
    c_.palette = shape.palette;
    const std::size_t pixels = static_cast<std::size_t>(shape.width) * shape.height;
    // Chooses which of the two pixel arrays is filled: indices for a palette of at most 16
    // entries, levels for everything else. picture_from_colours makes the same test to know which
    // one to read, so the two conditions must stay alike.
    small_ = shape.paletted && shape.palette.size() <= 16;
    if (small_) {
      c_.indices.assign(pixels, 0);
    } else {
      c_.levels.assign(pixels, 0);
    }
    if (keep_rgba_) c_.rgba.assign(pixels * 4, 0);
    // Each entry's RGBA and key are worked out once here, so that row only looks them up by index.
    // A PNG may give alphas for fewer entries than its palette has, and the rest are opaque.
    for (std::size_t i = 0; i < shape.palette.size(); ++i) {
      const files::Rgb8& e = shape.palette[i];
      const uint8_t rgba[4] = {e.r, e.g, e.b,
                               i < shape.alpha.size() ? shape.alpha[i] : uint8_t{255}};
      std::memcpy(entry_[i].data(), rgba, 4);
      entry_level_[i] = !opaque_ && picture_colours::is_transparent(rgba[3])
                            ? picture_colours::TRANSPARENT_KEY
                            : key_of(reduce(rgba));
    }
  }

  void row(int y, const uint8_t* pixels) override {
    const std::size_t width = static_cast<std::size_t>(c_.width);
    const std::size_t at = static_cast<std::size_t>(y) * width;
    if (c_.paletted) {
      // Only notes which entries occur; finish judges them once the rows are in, instead of
      // testing the same entry again for every pixel.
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
      c_.rounded = c_.rounded || off_levels(p);
      c_.translucent = c_.translucent || p[3] != 255;
      // Independent of how the pixel is treated below: alpha 200 is kept as opaque and alpha 100
      // becomes transparent, but both count as partly transparent, because either way the exact
      // alpha is lost.
      c_.partly = c_.partly || (p[3] != 255 && p[3] != 0);
      // Transparent pixels share one key whatever their red, green and blue, so together they
      // count as a single colour.
      c_.levels[at + x] = !opaque_ && picture_colours::is_transparent(p[3])
                              ? picture_colours::TRANSPARENT_KEY
                              : key_of(reduce(p));
    }
    if (keep_rgba_) std::memcpy(&c_.rgba[at * 4], pixels, width * 4);
  }

  // A palette PNG's losses are those of the entries its pixels use.
  void finish() {
    // Has to run after the last row, when used_ is complete. Other pictures had their losses noted
    // pixel by pixel in row.
    if (!c_.paletted) return;
    for (std::size_t i = 0; i < c_.palette.size(); ++i) {
      if (!used_[i]) continue;
      const auto& e = entry_[i];
      c_.rounded = c_.rounded || off_levels(e.data());
      c_.translucent = c_.translucent || e[3] != 255;
      c_.partly = c_.partly || (e[3] != 255 && e[3] != 0);
      // Entries no pixel uses keep alpha 255, and so does every entry when read opaque;
      // clear_palette_pixels then finds nothing transparent.
      if (small_ && !opaque_) c_.palette_alpha[i] = e[3];
    }
  }

 private:
  PngColours& c_;
  bool keep_rgba_;
  bool opaque_;
  bool small_ = false;
  std::array<std::array<uint8_t, 4>, 256> entry_{};
  std::array<Key, 256> entry_level_{};
  std::array<bool, 256> used_{};
};

// Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
void release(std::vector<uint8_t>& v) {
  std::vector<uint8_t>().swap(v);
}

}  // namespace

pi::Result<PngColours> read_png_colours(const std::vector<uint8_t>& bytes, bool keep_rgba,
                                        bool opaque) {
  PngColours colours;
  ColourRows rows(colours, keep_rgba, opaque);
  // The decoder drives rows through its size, begin and row overrides; finish is not part of that
  // interface and must be called here, or a palette PNG's losses and alphas would go unrecorded.
  if (pi::Result<void> read = files::decode_png_rows(bytes, rows); !read) {
    return std::move(read).error();
  }
  rows.finish();
  return colours;
}

// Uses the colours up: on success their indices have been moved into the picture, or their levels
// freed, so the same PngColours cannot be converted twice.
pi::Result<void> picture_from_colours(PngColours& colours, const ConvertOptions& options,
                                      PiPicture& picture) {
  if (pi::Result<void> fits =
          check_size(static_cast<unsigned>(colours.width), static_cast<unsigned>(colours.height));
      !fits) {
    return fits;
  }
  picture.width = colours.width;
  picture.height = colours.height;

  if (colours.paletted && colours.palette.size() <= 16) {
    // The palette index is the colour number; entries the PNG lacks take the default colours.
    picture.palette = default_palette();
    // Overwrites only the entries the PNG has. With a palette of 4, numbers 0 to 3 take its
    // colours rounded to levels, and 4 to 15 remain the defaults.
    for (std::size_t i = 0; i < colours.palette.size(); ++i) {
      const files::Rgb8& c = colours.palette[i];
      picture.palette[i] =
          Level3{pi::nearest_level(c.r), pi::nearest_level(c.g), pi::nearest_level(c.b)};
    }
    picture.pixels = std::move(colours.indices);
    if (!options.opaque) clear_palette_pixels(picture.pixels, colours.palette_alpha, picture);
    release(colours.rgba);
    return {};
  }

  // The transparent key counts as a colour here, so 16 opaque colours and some transparent pixels
  // make 17 and are too many.
  if (const unsigned distinct = picture_colours::count_colours(colours.levels); distinct > 16) {
    if (!options.quantize) {
      const bool clear = std::find(colours.levels.begin(), colours.levels.end(),
                                   picture_colours::TRANSPARENT_KEY) != colours.levels.end();
      return bad_file(too_many_colours(distinct, clear));
    }
    // The RGBA is there only when the colours were read with keep_rgba. The reduction reads four
    // bytes for each pixel, so without this test it would run past the end of an empty array.
    if (colours.rgba.size() != colours.levels.size() * 4) {
      return bad_file(picture_colours::REDUCTION_FAILED);
    }
    // The levels go in for the transparent pixels' keys, and come out reduced.
    if (pi::Result<void> reduced = quantize(colours, options.dither); !reduced) return reduced;
  }
  // Freed before the numbering fills picture.pixels, so that the largest buffer and the new one
  // are not held at once.
  release(colours.rgba);
  number_colours(colours.levels, picture);
  std::vector<Key>().swap(colours.levels);
  return {};
}

namespace {

constexpr uint8_t HAS_POSITION = 1;
constexpr uint8_t HAS_TRANSPARENT = 2;
constexpr std::size_t HEADER_CHUNK_BYTES = 8;

}  // namespace

std::string from_shift_jis(const std::string& text, const char* undecodable) {
  return picture_colours::shift_jis_to_utf8(text, undecodable);
}

files::PngExtras png_extras(const HeaderFields& fields) {
  files::PngExtras extras;
  if (fields.comment && !fields.comment->empty()) {
    const std::string& bytes = *fields.comment;
    extras.texts.push_back(
        files::PngText{COMMENT_KEYWORD, picture_colours::comment_as_text(bytes)});
    extras.chunks.push_back(
        files::PngChunk{COMMENT_CHUNK, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  const std::array<uint8_t, 2> aspect = fields.aspect.value_or(std::array<uint8_t, 2>{0, 0});
  // An aspect of 0,0 is treated like none. If it is the only field set, no chunk is written and
  // the aspect reads back as unset.
  if (fields.position || fields.transparent || aspect != std::array<uint8_t, 2>{0, 0}) {
    const Position p = fields.position.value_or(Position{});
    // The flags tell a position of 0,0 from no position. A transparent colour 5 alone, with aspect
    // 0,0, gives the bytes 2, 0, 0, 0, 0, 0, 0, 5; an x of 300 is stored as 1, 44.
    extras.chunks.push_back(
        files::PngChunk{HEADER_CHUNK,
                        {static_cast<uint8_t>((fields.position ? HAS_POSITION : 0) |
                                              (fields.transparent ? HAS_TRANSPARENT : 0)),
                         aspect[0], aspect[1], static_cast<uint8_t>(p.x >> 8),
                         static_cast<uint8_t>(p.x & 0xff), static_cast<uint8_t>(p.y >> 8),
                         static_cast<uint8_t>(p.y & 0xff), fields.transparent.value_or(0)}});
  }
  if (pi_aspect_is_200_lines(aspect[0], aspect[1])) {
    std::vector<uint8_t> phys;
    files::append_png_word(phys, TALL_PIXEL_DOTS_ACROSS);
    files::append_png_word(phys, TALL_PIXEL_DOTS_DOWN);
    phys.push_back(1);  // dots a metre
    extras.chunks.push_back(files::PngChunk{PHYS_CHUNK, phys});
  }
  return extras;
}

pi::Result<HeaderFields> fields_from_png(const files::PngExtras& extras) {
  HeaderFields fields;
  // This pass covers all the chunks before pHYs is looked at, so piHd takes precedence wherever it
  // stands in the file. If a chunk is repeated, the last one wins.
  for (const files::PngChunk& chunk : extras.chunks) {
    if (chunk.name == COMMENT_CHUNK) {
      fields.comment = std::string(chunk.data.begin(), chunk.data.end());
    } else if (chunk.name == HEADER_CHUNK) {
      const auto& d = chunk.data;
      // The length is tested first, which keeps the indexing after it in bounds. Unknown flags, a
      // colour above 15, or a colour without its flag are refused; position bytes without their
      // flag are ignored.
      if (d.size() != HEADER_CHUNK_BYTES || (d[0] & ~(HAS_POSITION | HAS_TRANSPARENT)) != 0 ||
          d[7] > 15 || ((d[0] & HAS_TRANSPARENT) == 0 && d[7] != 0)) {
        return bad_file(
            std::string("the ") + HEADER_CHUNK +
            " chunk is not one pitool wrote (--strip leaves the PNG's header chunks aside)");
      }
      // Set even when the bytes are 0,0, which stops the pHYs pass below from replacing it.
      fields.aspect = std::array<uint8_t, 2>{d[1], d[2]};
      if ((d[0] & HAS_POSITION) != 0) {
        fields.position = Position{static_cast<uint16_t>(d[3] << 8 | d[4]),
                                   static_cast<uint16_t>(d[5] << 8 | d[6])};
      }
      if ((d[0] & HAS_TRANSPARENT) != 0) fields.transparent = d[7];
    }
  }
  for (const files::PngChunk& chunk : extras.chunks) {
    // Nine bytes are two big-endian words and a unit byte. The unit is not looked at, as only the
    // ratio matters.
    if (chunk.name != PHYS_CHUNK || fields.aspect || chunk.data.size() != 9) continue;
    const auto word = [&](std::size_t at) {
      return uint32_t{chunk.data[at]} << 24 | uint32_t{chunk.data[at + 1]} << 16 |
             uint32_t{chunk.data[at + 2]} << 8 | chunk.data[at + 3];
    };
    // Held in 64 bits so that doubling down cannot wrap: 2,147,483,648 doubled would be 0 in 32
    // bits.
    const uint64_t across = word(0);
    const uint64_t down = word(4);
    // 5,670 across and 2,835 down give aspect 2,1. The ratio must be exact, and the test for 0
    // keeps a chunk of two zeros from matching.
    if (down != 0 && across == 2 * down) fields.aspect = std::array<uint8_t, 2>{2, 1};
  }
  // Reached only without a piCm chunk; even an empty one counts as the comment. The first text
  // whose keyword matches in full is taken, and later ones are ignored.
  if (!fields.comment) {
    for (const files::PngText& t : extras.texts) {
      // Of any case: some editors write the keyword as "comment".
      if (!std::equal(t.keyword.begin(), t.keyword.end(), COMMENT_KEYWORD,
                      COMMENT_KEYWORD + std::strlen(COMMENT_KEYWORD),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        continue;
      }
      fields.comment = picture_colours::comment_from_text(t.text);
      break;
    }
  }
  return fields;
}

}  // namespace pitool
