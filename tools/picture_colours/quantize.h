// A picture of any colours reduced to at most 16 of 4-bit levels, for the plug-ins that quantize
// on request what pitool encode --quantize quantizes: the same reduction (libimagequant, the
// palette at levels), the transparent pixels kept apart as the numbering has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/picture_colours/picture_colours.h"

namespace picture_colours {

// From red, green, blue bytes, and alpha with four channels, `stride` bytes from one row to the
// next: the colours reduced to 16 (15 and the transparent pixels' number when some pixel is
// transparent, see is_transparent), each a colour of levels, then numbered as from_colours
// numbers them. False with the reason when the size is outside what a Pi picture holds or the
// reduction fails.
bool quantized(unsigned width, unsigned height, const uint8_t* pixels, std::size_t stride,
               unsigned channels, Numbered& out, std::string& error);

}  // namespace picture_colours
