// From a decoded PNG to a 16-colour picture, and back to PNG palettes.
#pragma once

#include <string>
#include <vector>

#include "files/png.h"
#include "tools/pi_picture.h"

namespace pitool {

struct ConvertOptions {
  bool quantize = false;  // reduce pictures of more than 16 colours to 16
  bool dither = false;    // with quantize: error diffusion while mapping to the 16 colours
};

// An 8-bit channel value as a level 0-15 (the nearest of the values k x 17).
constexpr uint8_t level_of(uint8_t value) {
  return static_cast<uint8_t>((value * 15 + 127) / 255);
}

// Fills picture's size, pixels and palette from the image. A palette PNG of at most 16 entries
// keeps its indices as the colour numbers; any other picture is taken by its colours, each
// channel reduced to a level, and numbered darkest first (or as in the default palette when all
// its colours are there). More than 16 colours: an error that says how many, unless
// options.quantize. Alpha is not looked at.
bool picture_from_png(const files::PngImage& image, const ConvertOptions& options,
                      PiPicture& picture, std::string& error);

// The palette as 8-bit colours (levels x 17).
std::vector<files::Rgb8> png_palette(const std::array<Level3, 16>& palette);

}  // namespace pitool
