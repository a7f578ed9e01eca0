// Test helpers: a picture decoded by the loader itself, from bytes served in memory, and
// pictures to encode.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libpi/decode.h"
#include "libpi/encoder.h"
#include "libpi/picture.h"
#include "platform/pc98.h"
#include "tests/piload/decode_file.h"

namespace pitool_test {

struct Decoded {
  int16_t status = 0;
  pi::PiHeader header;
  std::vector<uint8_t> bytes;   // the line-buffer bytes as handed over (colour number x 16)
  std::vector<uint8_t> pixels;  // colour numbers
  bool clean = true;            // every byte handed over was a pixel byte (bits 3-0 zero)
};

struct KeepLines {
  Decoded* out;
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    out->bytes.insert(out->bytes.end(), lines, lines + static_cast<std::size_t>(width) * count);
  }
};

// Decodes through the loader with a work buffer of the program's size whose every byte is `fill`
// before the load, so that a copy from a pixel not yet decoded in this load shows as a byte
// that no decoded pixel has (fill 0x0f: bits 3-0 set).
inline Decoded decode_with_loader(const std::vector<uint8_t>& file, uint8_t fill = 0x0f) {
  pc98::ServedLoad load(file);
  alignas(16) static uint8_t work[PROGRAM_WORK_SIZE];
  std::memset(work, fill, sizeof work);
  Decoded d;
  KeepLines sink{&d};
  d.status = piload::decode_file(load.name(), work, sizeof work, sink, 0, &d.header);
  for (uint8_t b : d.bytes) {
    if (b & 0x0f) d.clean = false;
    d.pixels.push_back(b >> 4);
  }
  return d;
}

// The lines of a picture that come from its file, as pitool info counts them: a decode at the
// program's work size.
inline pi::FileLines lines_from_file(const std::vector<uint8_t>& file) {
  pi::DecodedPicture decoded;
  pi::decode(file, pi::PROGRAM_WORK_SIZE, decoded);
  return decoded.lines;
}

// A picture of w x h: kind 0 noise of `colours` colours, 1 long runs broken now and then, 2 lines
// that mostly repeat the line above with small shifts, 3 two-colour dither.
inline pi::PiPicture make_picture(int w, int h, int kind, int colours, uint32_t seed) {
  std::mt19937 rng(seed);
  pi::PiPicture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(static_cast<std::size_t>(w) * h);
  for (int c = 0; c < 16; ++c) {
    p.palette[c] = pi::Level3{static_cast<uint8_t>(c), static_cast<uint8_t>(15 - c),
                              static_cast<uint8_t>(c / 2)};
  }
  auto colour = [&] { return static_cast<uint8_t>(rng() % colours); };
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    const std::size_t x = i % w;
    switch (kind) {
      case 0:
        p.pixels[i] = colour();
        break;
      case 1:
        p.pixels[i] = (i == 0 || rng() % 23 == 0) ? colour() : p.pixels[i - 1];
        break;
      case 2: {
        if (i < static_cast<std::size_t>(w) || rng() % 11 == 0) {
          p.pixels[i] = colour();
        } else {
          const int shift = static_cast<int>(rng() % 3) - 1;  // up-left, up, up-right
          const std::size_t from = i - w + (x == 0 && shift < 0 ? 0 : shift);
          p.pixels[i] = p.pixels[std::min(from, i - 1)];
        }
        break;
      }
      default:
        p.pixels[i] = ((i / w + x) % 2 == 0 || rng() % 7 == 0) ? 3 : 12 % colours;
        break;
    }
  }
  return p;
}

// Encodes at the level, decodes the file and checks every pixel; also with junk after the body,
// which a body that stops short of its last group would read.
inline void expect_round_trip(const pi::PiPicture& p, const std::string& what,
                              int level = pi::DEFAULT_LEVEL) {
  std::vector<uint8_t> file = pi::encode_pi(p, level);
  const auto d = decode_with_loader(file);
  ASSERT_EQ(d.status, PI_OK) << what;
  ASSERT_TRUE(d.clean) << what << ": a copy read a pixel this load had not decoded";
  ASSERT_EQ(d.pixels, p.pixels) << what;
  file.insert(file.end(), 64, 0xa5);
  ASSERT_EQ(decode_with_loader(file).pixels, p.pixels) << what << " with bytes after the body";
}

// The random pictures of the comparison with the greedy coding, one after another from the
// generator: up to 64 x 8 of up to sixteen colours.
inline pi::PiPicture small_random_picture(std::mt19937& rng) {
  pi::PiPicture p;
  p.width = 1 + static_cast<int>(rng() % 64);
  p.height = 1 + static_cast<int>(rng() % 8);
  const uint32_t colours = 1 + rng() % 16;
  p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
  for (uint8_t& c : p.pixels) c = static_cast<uint8_t>(rng() % colours);
  return p;
}

// A body's fingerprint, for lists of the bytes an encoder wrote.
inline uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3;
  return h;
}

inline std::string samples_dir() {
  return BMICHECK_SAMPLES_DIR;
}

}  // namespace pitool_test
