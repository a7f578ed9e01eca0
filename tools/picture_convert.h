// From a decoded PNG to a 16-colour picture, and back to PNG palettes; the header's fields as
// the chunks a PNG carries them in.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "files/png.h"
#include "files/png_chunks.h"
#include "libpi/picture.h"
#include "tools/picture_colours/numbering.h"

namespace pitool {

// The picture as the core holds it, in pitool's words.
using pi::default_palette;
using pi::Level3;
using pi::PI_SAVER_CODE;
using pi::PiPicture;
using pi::Position;

struct ConvertOptions {
  bool quantize = false;  // reduce pictures of more than 16 colours to 16
  bool dither = false;    // with quantize: error diffusion while mapping to the 16 colours
  bool opaque = false;    // alpha dropped: no pixel is transparent
};

// Whether a picture of this size can be a Pi picture; else a bad_file fault that says why not.
using picture_colours::check_size;

// A PNG read for encoding in about the memory the picture's colour numbers take: a palette PNG
// of at most 16 entries as its indices (one byte a pixel), any other as each pixel's colour in
// levels (two bytes a pixel), made a row at a time; what the conversion loses is noted as the
// rows go by, so that no RGBA copy of the picture is kept.
struct PngColours {
  int width = 0;
  int height = 0;
  bool paletted = false;             // a palette PNG
  std::vector<files::Rgb8> palette;  // its entries
  std::vector<uint8_t> indices;      // a palette PNG of at most 16 entries: its indices
  std::vector<uint16_t> levels;      // any other: red, green, blue levels, four bits each
  std::vector<uint8_t> rgba;         // with keep_rgba, RGBA as decode_png gives it
  bool rounded = false;              // some pixel has a channel that is no level (k x 17)
  bool translucent = false;          // some pixel is not opaque
  bool partly = false;               // some pixel is neither opaque nor wholly transparent
  bool opaque = false;               // read with alpha dropped
  // A palette PNG of at most 16 entries: the alpha of the entries its pixels use (the rest 255;
  // all 255 when read opaque).
  std::array<uint8_t, 256> palette_alpha = filled_alpha();

 private:
  static std::array<uint8_t, 256> filled_alpha() {
    std::array<uint8_t, 256> a;
    a.fill(255);
    return a;
  }
};

// Decodes the PNG into colours, and keeps the whole RGBA too when keep_rgba (the reduction to
// 16 colours needs it); decode_png's fault when it cannot. A picture no Pi file can hold is
// refused by its size before any of it is decoded.
pi::Result<PngColours> read_png_colours(const std::vector<uint8_t>& bytes, bool keep_rgba,
                                        bool opaque = false);

// Fills picture's size, pixels and palette from the colours read. A palette PNG of at most 16
// entries keeps its indices as the colour numbers; any other picture is taken by its colours,
// each channel reduced to a level, and numbered darkest first (or as in the default palette when
// all its colours are there). More than 16 colours: an error that says how many, unless
// options.quantize (which needs colours read with keep_rgba). The pixels transparent by
// picture_colours::is_transparent are one colour number, the picture's transparent colour,
// counted among the 16 (unless read opaque); a palette PNG's transparent entries stand for their
// pixels. Every refusal is a bad_file fault. Colours' pixels are handed on to the picture or
// freed on the way.
pi::Result<void> picture_from_colours(PngColours& colours, const ConvertOptions& options,
                                      PiPicture& picture);

// ---- The header in a PNG ----------------------------------------------------------------------
//
// A PNG that pitool decodes keeps the header's comment and fields in two private ancillary
// chunks, both safe to copy (they say nothing about the pixels' encoding):
//   piCm  the comment's bytes as they are (the file's own character set, mostly Shift-JIS)
//   piHd  8 bytes: flags (bit 0 a position, bit 1 a transparent colour; others 0), the two
//         aspect bytes, x and y (big-endian, 0 without a position), the transparent colour
//         (0 without one)
// and the comment once more as a "Comment" text (tEXt when ASCII, else iTXt in UTF-8), for
// other programs to show. Aspect 2,1, the 200-line display whose pixels are twice as tall as
// wide, is a pHYs chunk too, of 5,670 by 2,835 dots a metre (144 by 72 an inch), so that
// viewers show the picture at its shape; a PNG without piHd whose pHYs is of twice as many dots
// across as down reads as aspect 2,1. The transparent colour is also the picture's
// transparency: its palette entry's alpha 0 in tRNS.
inline constexpr char COMMENT_CHUNK[] = "piCm";
inline constexpr char HEADER_CHUNK[] = "piHd";
inline constexpr char PHYS_CHUNK[] = "pHYs";
inline constexpr uint32_t TALL_PIXEL_DOTS_ACROSS = 5670;  // dots a metre
inline constexpr uint32_t TALL_PIXEL_DOTS_DOWN = 2835;
inline constexpr char COMMENT_KEYWORD[] = "Comment";

struct HeaderFields {
  std::optional<std::string> comment;  // its bytes
  std::optional<Position> position;
  std::optional<uint8_t> transparent;
  std::optional<std::array<uint8_t, 2>> aspect;
};

// The chunks of the fields: none for an empty comment, no piHd when no field is set and the
// aspect is 0,0, pHYs for aspect 2,1 alone.
files::PngExtras png_extras(const HeaderFields& fields);

// The fields a PNG carries: piHd's, and the comment from piCm, else from a "Comment" text of
// any case (made Shift-JIS where it can be), which editors that drop private chunks keep, and
// aspect 2,1 from a pHYs of pixels twice as tall as wide where no piHd says otherwise. A
// bad_file fault with the reason when piHd is malformed.
pi::Result<HeaderFields> fields_from_png(const files::PngExtras& extras);

// Shift-JIS (CP932, the PC-9801's set with NEC's additions) as UTF-8; a byte that does not
// decode is kept as it is, or replaced by `undecodable` when that is given.
std::string from_shift_jis(const std::string& text, const char* undecodable = nullptr);

}  // namespace pitool
