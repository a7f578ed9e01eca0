// A picture of any colours reduced to at most 16 of 4-bit levels: pitool encode --quantize's
// reduction (libimagequant, the palette at levels), and the plug-ins', which offer it on
// request, the transparent pixels kept apart as the numbering has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/picture_colours/picture_colours.h"

namespace picture_colours {

inline constexpr char REDUCTION_FAILED[] = "the colour reduction failed";

// Reduces red, green, blue, alpha bytes (four a pixel, rows packed; alpha not looked at) to at
// most 16 colours of levels, with error diffusion when `dither`, and gives each pixel's colour
// as a key. Pixels whose key is TRANSPARENT_KEY on the way in keep it, and the others reduce to
// 15 colours. A bad_file fault, REDUCTION_FAILED, when the reduction fails.
pi::Result<void> reduce_colours(unsigned width, unsigned height, const uint8_t* rgba, bool dither,
                                std::vector<Key>& keys);

// From red, green, blue bytes, and alpha with four channels, `stride` bytes from one row to the
// next: the colours reduced to 16 (15 and the transparent pixels' number when some pixel is
// transparent, see is_transparent), then numbered as from_colours numbers them. Refused when the
// size is outside what a Pi picture holds or the reduction fails.
pi::Result<Numbered> quantized(unsigned width, unsigned height, const uint8_t* pixels,
                               std::size_t stride, unsigned channels);

}  // namespace picture_colours
