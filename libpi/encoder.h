// The Pi encoder: a header from a PiPicture and a body compressed to the fewest bits the
// search finds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libpi/picture.h"
#include "libpi/result.h"

namespace pi {

// How hard the encoder searches, as zlib counts it: level 1 is the quickest, 9 (the best) makes
// the smallest files the encoder knows how to make, and the default is the quickest level whose
// files stay within 1 % of the best's on the pictures measured (docs/performance.md).
inline constexpr int FASTEST_LEVEL = 1;
inline constexpr int BEST_LEVEL = 9;
inline constexpr int DEFAULT_LEVEL = 5;

// Done when the picture can be written as a Pi file, else a fault (of the kind usage) that says
// why not.
Result<void> check_picture(const PictureView& picture);
Result<void> check_picture(const PiPicture& picture);

// The compressed body of width x height colour numbers (0-15, row by row), 1 <= width <= 1,280,
// height >= 1. Every group of four lines is coded whole (lines past the height repeat the last
// line), and no copy reads a pixel that the loader's line buffer does not hold at that moment.
// Its memory is bounded by its search window, not the picture, apart from the bodies it compares
// (at most two at a time): about 2.1 bytes a pixel besides the picture for 1,280 x 65,535 of
// noise, 0.25 for one colour.
// The level is FASTEST_LEVEL to BEST_LEVEL.
std::vector<uint8_t> compress_body(int width, int height, const uint8_t* colours,
                                   int level = DEFAULT_LEVEL);

// The whole file: header, palette (left out when it is the default palette), body. The picture
// must pass check_picture.
std::vector<uint8_t> encode_pi(const PictureView& picture, int level = DEFAULT_LEVEL);
std::vector<uint8_t> encode_pi(const PiPicture& picture, int level = DEFAULT_LEVEL);

}  // namespace pi
