// The most input the library takes.
#pragma once

#include <cstddef>

namespace pi {

// The longest body the largest picture, 1,280 x 65,535, can use as an encoder writes it (no
// length of more than sixteen ones): it is decoded in groups of four lines, so 1,280 x 65,536
// pixels, 41,943,040 pairs; every code writes at least one pair in at most 38 bits (a position
// of 3 bits, a length of 17 ones, its closing bit and 17 bits), and the start pair takes at most
// 12. That is 199,229,442 bytes. Longer codes, which the decoder reads, write no more pixels.
inline constexpr std::size_t MAX_BODY_BYTES = (12 + 38 * (std::size_t{1280} * 65536 / 2) + 7) / 8;
// The most a header may take: comment and text, records and palette.
inline constexpr std::size_t MAX_HEADER_BYTES = std::size_t{1} << 20;
// 200,278,018 bytes; a longer input is refused unread.
inline constexpr std::size_t MAX_INPUT_BYTES = MAX_BODY_BYTES + MAX_HEADER_BYTES;
static_assert(MAX_INPUT_BYTES == 200278018);

}  // namespace pi
