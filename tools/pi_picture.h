// A 16-colour picture as pitool holds it between a PNG and a Pi file, and the Pi header's
// fixed values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "piload/pi_format.h"

namespace pitool {

// What pitool writes as the saver code.
inline constexpr std::array<uint8_t, 4> PI_SAVER_CODE = {'B', 'M', 'C', 'K'};

inline constexpr int PI_MAX_WIDTH = 1280;  // six lines of it fill the loader's line buffer
inline constexpr int PI_MAX_HEIGHT = 65535;

// The loader reads the whole header from its first block: with the program's work buffer of
// 10,000 bytes that block is 1,968 bytes, and the header must be shorter.
inline constexpr std::size_t PI_FIRST_BLOCK = 10000 - 0x1f60;

struct Level3 {
  uint8_t red = 0, green = 0, blue = 0;  // 0-15
  bool operator==(const Level3&) const = default;
};

// The palette a file without one gets: blue for bit 0 of the colour, red for bit 1, green for
// bit 2, at level 7 for colours 1-7 and 15 for colours 9-15.
constexpr std::array<Level3, 16> default_palette() {
  std::array<Level3, 16> p{};
  for (int c = 0; c < 16; ++c) {
    const uint8_t level = c == 0 || c == 8 ? 0 : c < 8 ? 7 : 15;
    p[c] = Level3{static_cast<uint8_t>(c & 2 ? level : 0), static_cast<uint8_t>(c & 4 ? level : 0),
                  static_cast<uint8_t>(c & 1 ? level : 0)};
  }
  return p;
}

struct Position {
  uint16_t x = 0, y = 0;
};

struct PiPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // colour numbers 0-15, row by row
  std::array<Level3, 16> palette{};
  std::string comment;
  std::optional<Position> position;
  std::optional<uint8_t> transparent;
  std::array<uint8_t, 2> aspect{0, 0};
};

}  // namespace pitool
