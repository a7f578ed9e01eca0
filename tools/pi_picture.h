// A 16-colour picture as pitool holds it between a PNG and a Pi file, and the Pi header's
// fixed values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pitool {

// The Pi header, in file order:
//   "Pi"  comment  0x1a  further text  0x00  mode  aspect(2)  planes  saver code(4)
//   extension length(2, big-endian)  extension records  width(2)  height(2)  palette(48)
// then the compressed body. Mode bit 7 set: no palette in the file, the default one serves.
inline constexpr uint8_t PI_MAGIC_0 = 0x50;  // 'P'
inline constexpr uint8_t PI_MAGIC_1 = 0x69;  // 'i'
inline constexpr uint8_t PI_COMMENT_END = 0x1a;
inline constexpr uint8_t PI_TEXT_END = 0x00;
inline constexpr uint8_t PI_MODE_NO_PALETTE = 0x80;
inline constexpr uint8_t PI_PLANES_16_COLOURS = 4;
// Extension records: type 1 x(2) y(2) is the picture's position; type 2 with three unused
// bytes and a colour names the transparent colour.
inline constexpr uint8_t PI_RECORD_POSITION = 1;
inline constexpr uint8_t PI_RECORD_TRANSPARENT = 2;
inline constexpr std::size_t PI_RECORD_BYTES = 5;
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
