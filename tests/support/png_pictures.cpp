/*
 * Turns a whole decoded PNG into a 16-colour picture, and a picture's palette back into 8-bit
 * colours. A small-palette image hands over its indices, any other image one colour key per pixel.
 * Both then take the same last step, picture_from_colours, whose result is returned as it stands.
 */
#include "tests/support/png_pictures.h"

#include <cstddef>

#include "libpi/levels.h"
#include "tools/pi_decode.h"
#include "tools/picture_colours/numbering.h"

namespace png_pictures {

// The image's colours are read here from the whole decode, pixel by pixel, and numbered by the
// same step pitool's encode numbers the colours it reads a row at a time.
pi::Result<void> picture_from_png(const files::PngImage& image,
                                  const pitool::ConvertOptions& options, pi::PiPicture& picture) {
  pitool::PngColours colours;
  colours.width = image.width;
  colours.height = image.height;
  colours.paletted = image.paletted;
  colours.palette = image.palette;
  colours.opaque = options.opaque;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  if (image.paletted && image.palette.size() <= 16) {
    colours.indices = image.indices;
    // Alpha comes from the pixels, not the palette: each pixel writes its own to its index's slot,
    // so an entry that no pixel uses is left untouched.
    if (!options.opaque) {
      for (std::size_t i = 0; i < count; ++i) {
        colours.palette_alpha[image.indices[i]] = image.rgba[i * 4 + 3];
      }
    }
  } else {
    // Palette images of 17 or more entries come here too. Transparency is tested first, so a
    // transparent pixel's red, green and blue add no colour.
    colours.levels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t* p = &image.rgba[i * 4];
      colours.levels[i] =
          !options.opaque && picture_colours::is_transparent(p[3])
              ? picture_colours::TRANSPARENT_KEY
              : picture_colours::key_of(pi::nearest_level(p[0]), pi::nearest_level(p[1]),
                                        pi::nearest_level(p[2]));
    }
    colours.rgba = image.rgba;
  }
  return pitool::picture_from_colours(colours, options, picture);
}

std::vector<files::Rgb8> png_palette(const std::array<pi::Level3, 16>& palette) {
  pi::PiHeader header;
  for (std::size_t c = 0; c < palette.size(); ++c) {
    header.palette[c] = {palette[c].red, palette[c].green, palette[c].blue};
  }
  return pitool::rgb_palette(header);
}

}  // namespace png_pictures
