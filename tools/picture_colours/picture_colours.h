// A picture given by palette indices or by its colours, made into the colour numbers and palette
// of a Pi picture by pitool encode's rules, which pitool takes from here too, for the plug-ins
// that write Pi files from other programs' images (Qt's, Pillow's): a picture encoded there is
// the file pitool encode makes of the same picture as a PNG.
//
// Unlike pitool encode, which rounds every channel to its nearest level and says so, a colour
// that is not of 4-bit levels (k x 17) is refused: a plug-in has no one to tell what it changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pi/pi.h>

#include "libpi/levels.h"
#include "libpi/result.h"
#include "tools/picture_colours/numbering.h"

namespace picture_colours {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Numbered {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint8_t> pixels;                       // colour numbers 0-15, row by row
  std::array<std::array<uint8_t, 3>, 16> palette{};  // red, green, blue levels 0-15
  int transparent = -1;  // the transparent pixels' colour number, -1 when none is transparent
};

// The picture as libpi's encoder takes it; the image refers to the picture's pixels, which the
// encoder only reads, so it is good while the picture is.
pi_image pi_image_of(const Numbered& picture);

// Each of these gives the numbered picture, or a fault (of the kind bad_file: a picture that
// cannot be converted) that says why not.

// From palette indices, `stride` bytes from one row to the next, and their palette, with each
// entry's alpha (entries past the vector's end opaque). With at most 16 entries the index is the
// colour number and the entries the palette lacks take the default colours; a longer palette is
// taken by the colours the pixels use, as from_colours. The pixels of a transparent entry (see
// is_transparent) are transparent; they keep their index as the colour number when they all use
// one entry, else the picture is numbered by its colours as from_rgba. Refused when the size is
// outside what a Pi picture holds, a colour is not of levels, or an index has no entry.
pi::Result<Numbered> from_indexed(unsigned width, unsigned height, const uint8_t* indices,
                                  std::size_t stride, const std::vector<Rgb>& palette,
                                  const std::vector<uint8_t>& alpha = {});

// From red, green, blue bytes, `stride` bytes from one row to the next: at most 16 colours of
// levels, numbered as in the default palette when every colour is one of its colours, else
// darkest first. Refused as from_indexed, or when there are more than 16 colours.
pi::Result<Numbered> from_colours(unsigned width, unsigned height, const uint8_t* rgb,
                                  std::size_t stride);

// From red, green, blue, alpha bytes, as from_colours: the transparent pixels (see
// is_transparent: alpha below 128), whatever their colour, take one colour number of their own,
// transparent, counted among the 16; the others are opaque.
pi::Result<Numbered> from_rgba(unsigned width, unsigned height, const uint8_t* rgba,
                               std::size_t stride);

}  // namespace picture_colours
