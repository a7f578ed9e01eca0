// From a decoded PNG to a 16-colour picture.
#include "tools/picture_convert.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <map>

#include "platform/pc98.h"

namespace pitool {

namespace {

// A colour of levels as one number: red, green, blue, four bits each.
using Key = uint16_t;
Key key_of(const Level3& l) {
  return static_cast<Key>(l.red << 8 | l.green << 4 | l.blue);
}
Level3 level3_of(Key k) {
  return Level3{static_cast<uint8_t>(k >> 8 & 15), static_cast<uint8_t>(k >> 4 & 15),
                static_cast<uint8_t>(k & 15)};
}
Level3 reduce(const uint8_t* rgba) {
  return Level3{level_of(rgba[0]), level_of(rgba[1]), level_of(rgba[2])};
}
// Brightness by the usual luma weights, for the numbering.
int brightness(const Level3& l) {
  return 38 * l.red + 75 * l.green + 15 * l.blue;
}

// Numbers the picture's colours (at most 16, given as keys per pixel).
void number_colours(const std::vector<Key>& keys, PiPicture& picture) {
  std::map<Key, uint8_t> number;
  for (Key k : keys) number.emplace(k, 0);

  const auto standard = default_palette();
  bool all_standard = true;
  for (auto& [k, n] : number) {
    const auto* found = std::find(standard.begin(), standard.end(), level3_of(k));
    if (found == standard.end()) {
      all_standard = false;
      break;
    }
    n = static_cast<uint8_t>(found - standard.begin());
  }
  if (all_standard) {
    // The file then needs no palette at all.
    picture.palette = standard;
  } else {
    std::vector<Key> order;
    for (auto& entry : number) order.push_back(entry.first);
    std::stable_sort(order.begin(), order.end(), [](Key a, Key b) {
      return brightness(level3_of(a)) < brightness(level3_of(b));
    });
    picture.palette = {};
    for (std::size_t i = 0; i < order.size(); ++i) {
      number[order[i]] = static_cast<uint8_t>(i);
      picture.palette[i] = level3_of(order[i]);
    }
  }
  picture.pixels.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) picture.pixels[i] = number[keys[i]];
}

// Reduces the picture to 16 colours with libimagequant, the palette limited to levels (values
// k x 17), and gives each pixel's colour as a key.
bool quantize(const files::PngImage& image, bool dither, std::vector<Key>& keys,
              std::string& error) {
  std::vector<uint8_t> opaque = image.rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, 16);
  liq_set_min_posterization(attr, 4);
  liq_set_speed(attr, 1);
  liq_image* input = liq_image_create_rgba(attr, opaque.data(), image.width, image.height, 0);
  liq_result* result = nullptr;
  bool ok = input != nullptr && liq_image_quantize(input, attr, &result) == LIQ_OK;
  std::vector<uint8_t> indices(static_cast<std::size_t>(image.width) * image.height);
  std::array<Key, 256> colour{};
  if (ok) {
    liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
    ok = liq_write_remapped_image(result, input, indices.data(), indices.size()) == LIQ_OK;
  }
  if (ok) {
    const liq_palette* palette = liq_get_palette(result);
    for (unsigned i = 0; i < palette->count; ++i) {
      const liq_color& c = palette->entries[i];
      colour[i] = key_of(Level3{level_of(c.r), level_of(c.g), level_of(c.b)});
    }
  }
  if (result != nullptr) liq_result_destroy(result);
  if (input != nullptr) liq_image_destroy(input);
  liq_attr_destroy(attr);
  if (!ok) {
    error = "the colour reduction failed";
    return false;
  }
  keys.resize(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) keys[i] = colour[indices[i]];
  return true;
}

}  // namespace

bool picture_from_png(const files::PngImage& image, const ConvertOptions& options,
                      PiPicture& picture, std::string& error) {
  if (image.width < 1 || image.width > PI_MAX_WIDTH) {
    error =
        "width " + std::to_string(image.width) + " is outside 1 to " + std::to_string(PI_MAX_WIDTH);
    return false;
  }
  if (image.height < 1 || image.height > PI_MAX_HEIGHT) {
    error = "height " + std::to_string(image.height) + " is outside 1 to " +
            std::to_string(PI_MAX_HEIGHT);
    return false;
  }
  picture.width = image.width;
  picture.height = image.height;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;

  if (image.paletted && image.palette.size() <= 16) {
    // The palette index is the colour number; entries the PNG lacks take the default colours.
    picture.palette = default_palette();
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
      const files::Rgb8& c = image.palette[i];
      picture.palette[i] = Level3{level_of(c.r), level_of(c.g), level_of(c.b)};
    }
    picture.pixels = image.indices;
    return true;
  }

  std::vector<Key> keys(count);
  for (std::size_t i = 0; i < count; ++i) keys[i] = key_of(reduce(&image.rgba[i * 4]));
  std::array<bool, 4096> seen{};
  int distinct = 0;
  for (Key k : keys) {
    if (!seen[k]) {
      seen[k] = true;
      ++distinct;
    }
  }
  if (distinct > 16) {
    if (!options.quantize) {
      error = "the picture has " + std::to_string(distinct) +
              " colours after reducing each channel to 4 bits, and at most 16 can be encoded "
              "(--quantize reduces them)";
      return false;
    }
    if (!quantize(image, options.dither, keys, error)) return false;
  }
  number_colours(keys, picture);
  return true;
}

std::vector<files::Rgb8> png_palette(const std::array<Level3, 16>& palette) {
  std::vector<files::Rgb8> out;
  for (const Level3& l : palette) {
    out.push_back(files::Rgb8{pc98::level_to_8bit(l.red), pc98::level_to_8bit(l.green),
                              pc98::level_to_8bit(l.blue)});
  }
  return out;
}

}  // namespace pitool
