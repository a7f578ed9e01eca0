/*
 * Cuts true-colour pixels down to a Pi picture's palette with libimagequant. quantized checks the
 * size, then unpacks the caller's rows into packed RGBA and one key a pixel, with the transparent
 * pixels already marked. reduce_colours reads those marks and overwrites the other keys with
 * reduced colours, so the key vector is both its input and its output. number_colours then turns
 * the keys into colour numbers and a palette.
 */
#include "tools/picture_colours/quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <vector>

#include "libpi/levels.h"

namespace picture_colours {

pi::Result<void> reduce_colours(unsigned width, unsigned height, const uint8_t* rgba, bool dither,
                                std::vector<Key>& keys) {
  const std::size_t count = std::size_t{width} * height;
  // Stays empty when no key is transparent; that emptiness is what later allows 16 colours instead
  // of 15.
  std::vector<bool> clear;
  if (std::find(keys.begin(), keys.end(), TRANSPARENT_KEY) != keys.end()) {
    clear.resize(count);
    for (std::size_t i = 0; i < count; ++i) clear[i] = keys[i] == TRANSPARENT_KEY;
  }
  std::vector<uint8_t> opaque(rgba, rgba + count * 4);
  // The library would otherwise weigh alpha and could spend palette entries on translucent shades.
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, clear.empty() ? 16 : 15);
  liq_set_min_posterization(attr, 4);
  liq_set_speed(attr, 1);
  liq_image* input = liq_image_create_rgba(attr, opaque.data(), static_cast<int>(width),
                                           static_cast<int>(height), 0);
  liq_result* result = nullptr;
  bool ok = input != nullptr && liq_image_quantize(input, attr, &result) == LIQ_OK;
  std::vector<uint8_t> indices(count);
  std::array<Key, 256> colour{};
  if (ok) {
    liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
    ok = liq_write_remapped_image(result, input, indices.data(), indices.size()) == LIQ_OK;
  }
  if (ok) {
    // Read only after the remapping, during which libimagequant may still adjust the palette. The
    // entries belong to the result, so they are copied into keys before it is destroyed.
    const liq_palette* palette = liq_get_palette(result);
    for (unsigned i = 0; i < palette->count; ++i) {
      const liq_color& c = palette->entries[i];
      colour[i] = key_of(pi::nearest_level(c.r), pi::nearest_level(c.g), pi::nearest_level(c.b));
    }
  }
  if (result != nullptr) liq_result_destroy(result);
  if (input != nullptr) liq_image_destroy(input);
  liq_attr_destroy(attr);
  // On failure the caller's keys are still as they came in.
  if (!ok) return pi::Fault{pi::Fault::Kind::bad_file, REDUCTION_FAILED};
  keys.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = !clear.empty() && clear[i] ? TRANSPARENT_KEY : colour[indices[i]];
  }
  return {};
}

pi::Result<Numbered> quantized(unsigned width, unsigned height, const uint8_t* pixels,
                               std::size_t stride, unsigned channels) {
  if (pi::Result<void> fits = check_size(width, height); !fits) return std::move(fits).error();
  const std::size_t count = std::size_t{width} * height;
  std::vector<uint8_t> rgba(count * 4);
  std::vector<Key> keys(count, 0);
  for (unsigned y = 0; y < height; ++y) {
    const uint8_t* row = pixels + y * stride;
    for (unsigned x = 0; x < width; ++x) {
      const uint8_t* in = row + std::size_t{channels} * x;
      const std::size_t at = std::size_t{y} * width + x;
      // The fourth byte stays 0, since reduce_colours sets every alpha itself.
      std::copy(in, in + 3, &rgba[at * 4]);
      if (channels == 4 && is_transparent(in[3])) keys[at] = TRANSPARENT_KEY;
    }
  }
  if (pi::Result<void> reduced = reduce_colours(width, height, rgba.data(), false, keys);
      !reduced) {
    return std::move(reduced).error();
  }
  Numbered out;
  out.width = width;
  out.height = height;
  out.transparent = number_colours(keys, out.pixels, out.palette);
  return out;
}

}  // namespace picture_colours
