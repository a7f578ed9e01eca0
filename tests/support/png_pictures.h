// Pictures and PNGs for the tests, benchmarks and fuzz seeds, and for no program: a PNG decoded
// whole made a 16-colour picture (the reference pitool's encode, which reads a PNG a row at a
// time, tools/picture_convert.h, is held to), and a picture's palette as a PNG's.
#pragma once

#include <array>
#include <vector>

#include "files/png.h"
#include "libpi/picture.h"
#include "libpi/result.h"
#include "tools/picture_convert.h"

namespace png_pictures {

// Fills picture's size, pixels and palette from the image, by pitool's rules: a palette PNG of
// at most 16 entries keeps its indices as the colour numbers; any other picture is taken by its
// colours, each channel reduced to a level, and numbered darkest first (or as in the default
// palette when all its colours are there). More than 16 colours: a fault that says how many,
// unless options.quantize. Pixels transparent by picture_colours::is_transparent become the
// picture's transparent colour (unless options.opaque); a palette PNG's transparent entries
// stand for their pixels. Every refusal is a bad_file fault, the one pitool's encode gives.
pi::Result<void> picture_from_png(const files::PngImage& image,
                                  const pitool::ConvertOptions& options, pi::PiPicture& picture);

// The palette as 8-bit colours, as pitool decode writes a picture's palette into its PNG.
std::vector<files::Rgb8> png_palette(const std::array<pi::Level3, 16>& palette);

}  // namespace png_pictures
