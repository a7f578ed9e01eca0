// How a picture's colours become a Pi picture's colour numbers and palette, as pitool encode
// numbers them: pitool, the Qt plug-in and the Python module all number through here. Inline, so
// that every build of pitool, the browser's too, takes it with the header alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "libpi/format.h"
#include "libpi/result.h"

namespace picture_colours {

// A colour of levels as one number: red, green, blue, four bits each, so below 4,096.
using Key = uint16_t;

constexpr Key key_of(unsigned red, unsigned green, unsigned blue) {
  return static_cast<Key>(red << 8 | green << 4 | blue);
}

// ---- Transparency ------------------------------------------------------------------------------
// A pixel of alpha below 128 is transparent, whatever its red, green and blue (editors leave
// any colour under a clear pixel); one of 128 and above is opaque, its alpha dropped. All the
// transparent pixels become one colour number, written as the transparent-colour record; it is
// counted among the 16, so a picture of 16 opaque colours and transparent pixels has 17.
constexpr bool is_transparent(unsigned alpha) {
  return alpha < 128;
}
// The key of the transparent pixels, past every colour's.
inline constexpr Key TRANSPARENT_KEY = 4096;

namespace detail {
// Brightness by the usual luma weights, for the numbering.
inline int brightness(Key k) {
  return 38 * (k >> 8 & 15) + 75 * (k >> 4 & 15) + 15 * (k & 15);
}
}  // namespace detail

// Whether a picture of this size can be a Pi picture; else a bad_file fault that says which
// side is outside its bounds.
inline pi::Result<void> check_size(unsigned width, unsigned height) {
  const auto outside = [](const char* side, unsigned value, unsigned most) {
    return pi::Fault{pi::Fault::Kind::bad_file, std::string(side) + " " + std::to_string(value) +
                                                    " is outside 1 to " + std::to_string(most)};
  };
  if (width < 1 || width > PI_MAX_WIDTH) return outside("width", width, PI_MAX_WIDTH);
  if (height < 1 || height > PI_MAX_HEIGHT) return outside("height", height, PI_MAX_HEIGHT);
  return {};
}

// How many colours the keys name, the transparent one included.
inline unsigned count_colours(const std::vector<Key>& keys) {
  std::array<bool, TRANSPARENT_KEY + 1> seen{};
  unsigned distinct = 0;
  for (Key k : keys) {
    if (!seen[k]) {
      seen[k] = true;
      ++distinct;
    }
  }
  return distinct;
}

// The numbering of pitool encode, given each pixel's colour as a key (at most 16 colours, the
// transparent one included): as in the default palette when every colour is one of its colours,
// so that the file needs no palette; else darkest first by the usual luma weights (38, 75, 15),
// colours as bright in the order of their keys, the entries left over black. The transparent
// pixels (TRANSPARENT_KEY) take the first number no colour has; that number is returned, -1
// when no pixel is transparent.
inline int number_colours(const std::vector<Key>& keys, std::vector<uint8_t>& pixels,
                          std::array<std::array<uint8_t, 3>, 16>& palette) {
  std::map<Key, uint8_t> number;
  for (Key k : keys) number.emplace(k, 0);
  const bool transparent = number.erase(TRANSPARENT_KEY) != 0;

  bool all_default = true;
  for (auto& [k, n] : number) {
    bool found = false;
    for (unsigned c = 0; c < 16 && !found; ++c) {
      if (key_of(PI_DEFAULT_PALETTE[3 * c], PI_DEFAULT_PALETTE[3 * c + 1],
                 PI_DEFAULT_PALETTE[3 * c + 2]) == k) {
        n = static_cast<uint8_t>(c);
        found = true;
      }
    }
    if (!found) {
      all_default = false;
      break;
    }
  }
  palette = {};
  if (all_default) {
    // The file then needs no palette at all.
    for (unsigned c = 0; c < 16; ++c) {
      for (unsigned k = 0; k < 3; ++k) palette[c][k] = PI_DEFAULT_PALETTE[3 * c + k];
    }
  } else {
    std::vector<Key> order;
    for (const auto& entry : number) order.push_back(entry.first);
    std::stable_sort(order.begin(), order.end(),
                     [](Key a, Key b) { return detail::brightness(a) < detail::brightness(b); });
    for (std::size_t i = 0; i < order.size(); ++i) {
      number[order[i]] = static_cast<uint8_t>(i);
      palette[i] = {static_cast<uint8_t>(order[i] >> 8 & 15),
                    static_cast<uint8_t>(order[i] >> 4 & 15), static_cast<uint8_t>(order[i] & 15)};
    }
  }
  int clear = -1;
  if (transparent) {
    std::array<bool, 16> taken{};
    for (const auto& entry : number) taken[entry.second] = true;
    clear = static_cast<int>(std::find(taken.begin(), taken.end(), false) - taken.begin());
    number[TRANSPARENT_KEY] = static_cast<uint8_t>(clear);
  }
  pixels.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) pixels[i] = number[keys[i]];
  return clear;
}

}  // namespace picture_colours
