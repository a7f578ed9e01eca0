// A 16-colour picture as pitool holds it between a PNG and a Pi file, and what pitool writes
// into a header of its own choice.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libpi/format.h"

namespace pi {

// What pitool writes as the saver code.
inline constexpr std::array<uint8_t, 4> PI_SAVER_CODE = {'B', 'M', 'C', 'K'};

struct Level3 {
  uint8_t red = 0, green = 0, blue = 0;  // 0-15
  bool operator==(const Level3&) const = default;
};

// The palette a file without one gets, as the loader reads it.
constexpr std::array<Level3, 16> default_palette() {
  std::array<Level3, 16> p{};
  for (std::size_t c = 0; c < 16; ++c) {
    p[c] = Level3{PI_DEFAULT_PALETTE[3 * c], PI_DEFAULT_PALETTE[3 * c + 1],
                  PI_DEFAULT_PALETTE[3 * c + 2]};
  }
  return p;
}

struct Position {
  uint16_t x = 0, y = 0;
};

// A picture whose pixels and comment are someone else's, as the encoder reads it: the C API's
// caller's pixels are encoded where they lie.
struct PictureView {
  int width = 0;
  int height = 0;
  const uint8_t* pixels = nullptr;  // width x height colour numbers 0-15, row by row
  std::array<Level3, 16> palette{};
  std::string_view comment;
  std::optional<Position> position;
  std::optional<uint8_t> transparent;
  std::array<uint8_t, 2> aspect{0, 0};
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

  // The picture as the encoder reads it, valid while the picture lives unchanged.
  PictureView view() const {
    return {width, height, pixels.data(), palette, comment, position, transparent, aspect};
  }
};

}  // namespace pi
