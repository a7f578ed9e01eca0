/*
 * Turns a picture's pixels, given as RGB, RGBA or palette indices, into colour numbers below 16
 * and a palette of 4-bit levels, or into a bad_file fault that says why it cannot. Colours go
 * through by_colours: the size is checked, the distinct colours are counted, each pixel becomes a
 * key, and number_colours assigns the numbers. Indexed pictures keep their own numbering when they
 * can, and otherwise are expanded to RGBA and take the same path. No state is kept between calls.
 */
#include "tools/picture_colours/picture_colours.h"

#include <algorithm>
#include <cstdio>

#include "libpi/format.h"

namespace picture_colours {

namespace {

// The eight bytes are just enough: the hash sign, six hex digits and the closing zero.
std::string hex(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// The colour as a key, or false when a channel is not of a level.
bool levels_key(const Rgb& c, Key& key) {
  // A negative level marks a channel that has no exact 4-bit value; key is then left unset, so
  // callers must test the result before using it.
  const int r = pi::exact_level(c.r), g = pi::exact_level(c.g), b = pi::exact_level(c.b);
  if (r < 0 || g < 0 || b < 0) return false;
  key = key_of(r, g, b);
  return true;
}

std::string not_levels(const std::string& what, const Rgb& c) {
  return what + " " + hex(c) +
         " is not of 4-bit levels (each channel a multiple of 17: 0, 17, 34, ... 255)";
}

pi::Fault bad_file(std::string message) {
  return pi::Fault{pi::Fault::Kind::bad_file, std::move(message)};
}

// How many colours the pixels have as they are, the transparent ones one of them: counted before
// any is looked at for levels, so that a picture of too many colours is told its count first.
unsigned count_as_they_are(unsigned width, unsigned height, const uint8_t* rgb, std::size_t stride,
                           unsigned channels, bool& clear) {
  // One slot past the last 24-bit colour, so no opaque colour can collide with it. The table takes
  // one bit per colour, about 2 MB.
  constexpr std::size_t TRANSPARENT = std::size_t{1} << 24;
  std::vector<bool> seen(TRANSPARENT + 1);
  unsigned distinct = 0;
  for (unsigned y = 0; y < height; ++y) {
    const uint8_t* row = rgb + y * stride;
    for (unsigned x = 0; x < width; ++x) {
      const uint8_t* p = row + std::size_t{channels} * x;
      // The bytes 0x11, 0x22, 0x33 give slot 0x112233. Alpha is looked at only with four channels,
      // since with three p[3] belongs to the next pixel or lies past the row.
      const std::size_t c = channels == 4 && is_transparent(p[3])
                                ? TRANSPARENT
                                : std::size_t{p[0]} << 16 | std::size_t{p[1]} << 8 | p[2];
      if (!seen[c]) {
        seen[c] = true;
        ++distinct;
      }
    }
  }
  clear = seen[TRANSPARENT];
  return distinct;
}

// The pixels' colours as keys, at most 16 of them; of 4 channels, the transparent pixels
// TRANSPARENT_KEY.
pi::Result<std::vector<Key>> keys_of(unsigned width, unsigned height, const uint8_t* rgb,
                                     std::size_t stride, unsigned channels) {
  bool clear = false;
  // The limit must hold before number_colours runs, because that writes one entry of a 16-entry
  // palette for each colour.
  if (const unsigned distinct = count_as_they_are(width, height, rgb, stride, channels, clear);
      distinct > 16) {
    return bad_file("the picture has " + std::to_string(distinct) + " colours" +
                    (clear ? ", the transparent one included," : "") +
                    " and a Pi picture holds at most 16");
  }
  std::vector<Key> keys(std::size_t{width} * height);
  for (unsigned y = 0; y < height; ++y) {
    const uint8_t* row = rgb + y * stride;
    for (unsigned x = 0; x < width; ++x) {
      const uint8_t* p = row + std::size_t{channels} * x;
      // Tested before the levels, so a clear pixel may have any red, green and blue without being
      // refused.
      if (channels == 4 && is_transparent(p[3])) {
        keys[std::size_t{y} * width + x] = TRANSPARENT_KEY;
        continue;
      }
      const Rgb c{p[0], p[1], p[2]};
      Key k;
      if (!levels_key(c, k)) {
        return bad_file(not_levels("colour", c) + " at " + std::to_string(x) + "," +
                        std::to_string(y));
      }
      keys[std::size_t{y} * width + x] = k;
    }
  }
  return keys;
}

// From the colours of pixels of `channels` bytes (three, or four with alpha).
pi::Result<Numbered> by_colours(unsigned width, unsigned height, const uint8_t* pixels,
                                std::size_t stride, unsigned channels) {
  // Comes first because the later steps allocate by width times height.
  if (pi::Result<void> fits = check_size(width, height); !fits) return std::move(fits).error();
  const pi::Result<std::vector<Key>> keys = keys_of(width, height, pixels, stride, channels);
  if (!keys) return keys.error();
  Numbered out;
  out.width = width;
  out.height = height;
  out.transparent = number_colours(*keys, out.pixels, out.palette);
  return out;
}

}  // namespace

// The image borrows the picture's pixels: the Numbered must outlive it and its pixel vector must
// not be resized meanwhile. The const_cast only fits the field's type. The transparent number is
// not carried over.
pi_image pi_image_of(const Numbered& picture) {
  pi_image image{};
  image.info.width = picture.width;
  image.info.height = picture.height;
  for (unsigned c = 0; c < 16; ++c) {
    for (unsigned k = 0; k < 3; ++k) image.info.palette[c][k] = picture.palette[c][k];
  }
  image.pixels = const_cast<unsigned char*>(picture.pixels.data());
  return image;
}

namespace {

// Keeps the caller's indices as colour numbers when the palette has at most 16 entries and the
// pixels use at most one transparent entry.
pi::Result<Numbered> indexed(unsigned width, unsigned height, const uint8_t* indices,
                             std::size_t stride, const std::vector<Rgb>& palette,
                             const std::vector<uint8_t>& alpha) {
  if (pi::Result<void> fits = check_size(width, height); !fits) return std::move(fits).error();
  // The alpha list may be shorter than the palette; entries past its end are opaque.
  const auto entry_alpha = [&](std::size_t i) { return i < alpha.size() ? alpha[i] : 255; };
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const uint8_t i = indices[y * stride + x];
      // Every index is checked before anything else, as the later loops look up palette[i] without
      // a test.
      if (i >= palette.size()) {
        return bad_file("pixel " + std::to_string(x) + "," + std::to_string(y) + " has index " +
                        std::to_string(i) + ", past the palette's " +
                        std::to_string(palette.size()) + " entries");
      }
    }
  }
  // The first transparent entry stands for every transparent entry the pixels use.
  int clear = -1;
  bool several_clear = false;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const uint8_t i = indices[y * stride + x];
      if (!is_transparent(entry_alpha(i))) continue;
      // With entries 2 and 5 both transparent and pixels 2, 2, 5, clear becomes 2 and the last
      // pixel sets several_clear. Transparent entries that no pixel uses do not count.
      several_clear = several_clear || (clear >= 0 && clear != i);
      if (clear < 0) clear = i;
    }
  }
  // A Pi picture has one transparent number, so several must be merged. Expanding also lets a
  // palette of 256 entries through when its pixels show 16 colours or fewer, since only colours in
  // use are counted.
  if (palette.size() > 16 || several_clear) {
    std::vector<uint8_t> rgba(std::size_t{width} * height * 4);
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        const uint8_t i = indices[y * stride + x];
        const Rgb& c = palette[i];
        uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = entry_alpha(i);
      }
    }
    // The expanded rows are packed, so their stride is four bytes a pixel whatever the input's
    // stride was.
    return by_colours(width, height, rgba.data(), std::size_t{width} * 4, 4);
  }
  Numbered out;
  out.transparent = clear;
  out.width = width;
  out.height = height;
  for (unsigned c = 0; c < 16; ++c) {
    if (c < palette.size() && static_cast<int>(c) == clear) {
      // The transparent pixels' colour is not shown: any will do.
      Key k;
      // Black stays when the entry is not of levels; it causes no fault here, unlike the other
      // entries.
      out.palette[c] = {0, 0, 0};
      if (levels_key(palette[c], k)) {
        out.palette[c] = {static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 4 & 15),
                          static_cast<uint8_t>(k & 15)};
      }
    } else if (c < palette.size()) {
      Key k;
      // Applies to each remaining entry of the palette, even one that no pixel uses.
      if (!levels_key(palette[c], k)) {
        return bad_file(not_levels("palette entry " + std::to_string(c) + ",", palette[c]));
      }
      // Key 0x7a3 splits into 7, 10 and 3. The red needs no mask because a colour's key is below
      // 4,096.
      out.palette[c] = {static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 4 & 15),
                        static_cast<uint8_t>(k & 15)};
    } else {
      // No pixel has these numbers, as the indices were checked against the palette's size.
      for (unsigned k = 0; k < 3; ++k) out.palette[c][k] = PI_DEFAULT_PALETTE[3 * c + k];
    }
  }
  out.pixels.resize(std::size_t{width} * height);
  // Copied row by row to drop any padding between width and stride.
  for (unsigned y = 0; y < height; ++y) {
    std::copy(indices + y * stride, indices + y * stride + width,
              out.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * width));
  }
  return out;
}

}  // namespace

pi::Result<Numbered> from_indexed(unsigned width, unsigned height, const uint8_t* indices,
                                  std::size_t stride, const std::vector<Rgb>& palette,
                                  const std::vector<uint8_t>& alpha) {
  return indexed(width, height, indices, stride, palette, alpha);
}

// With three channels no pixel is transparent, so the result's transparent number is -1.
pi::Result<Numbered> from_colours(unsigned width, unsigned height, const uint8_t* rgb,
                                  std::size_t stride) {
  return by_colours(width, height, rgb, stride, 3);
}

pi::Result<Numbered> from_rgba(unsigned width, unsigned height, const uint8_t* rgba,
                               std::size_t stride) {
  return by_colours(width, height, rgba, stride, 4);
}

}  // namespace picture_colours
