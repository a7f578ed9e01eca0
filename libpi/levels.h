// A colour level, the four bits a Pi palette keeps of each of red, green and blue, and the 8-bit
// channel values other pictures use: 0 black, 15 full, evenly between, so level k is k x 17.
#pragma once

#include <cstdint>

namespace pi {

// The level as the 8-bit value the display shows (its low four bits count).
constexpr uint8_t level_to_8bit(uint8_t level) {
  return static_cast<uint8_t>((level & 15) * 17);
}

// The level nearest to an 8-bit value: rounding, for a picture whose colours may lie between.
constexpr uint8_t nearest_level(uint8_t value) {
  return static_cast<uint8_t>((value * 15 + 127) / 255);
}

// The level an 8-bit value is exactly (0, 17, ..., 255), or -1 for any other value: refusing,
// for a caller that may not change a colour.
constexpr int exact_level(uint8_t value) {
  const auto level = static_cast<uint8_t>(value / 17);
  return level_to_8bit(level) == value ? level : -1;
}

}  // namespace pi
