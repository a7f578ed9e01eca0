// The browser edition has no libimagequant: the picture page reduces a picture of more than 16
// colours in the browser before it reaches pitool's encoder, so the encoder's own reduction is
// never asked for. These declarations let the converter build unchanged; every call fails, and
// the converter then reports that the colour reduction failed.
#pragma once

#include <cstddef>

typedef struct liq_attr liq_attr;
typedef struct liq_image liq_image;
typedef struct liq_result liq_result;
typedef struct liq_color {
  unsigned char r, g, b, a;
} liq_color;
typedef struct liq_palette {
  unsigned int count;
  liq_color entries[256];
} liq_palette;
typedef enum liq_error { LIQ_OK = 0, LIQ_UNSUPPORTED = 107 } liq_error;

inline liq_attr* liq_attr_create() {
  return nullptr;
}
inline void liq_attr_destroy(liq_attr*) {}
inline liq_error liq_set_max_colors(liq_attr*, int) {
  return LIQ_UNSUPPORTED;
}
inline liq_error liq_set_min_posterization(liq_attr*, int) {
  return LIQ_UNSUPPORTED;
}
inline liq_error liq_set_speed(liq_attr*, int) {
  return LIQ_UNSUPPORTED;
}
inline liq_image* liq_image_create_rgba(const liq_attr*, const void*, int, int, double) {
  return nullptr;
}
inline void liq_image_destroy(liq_image*) {}
inline liq_error liq_image_quantize(liq_image*, liq_attr*, liq_result**) {
  return LIQ_UNSUPPORTED;
}
inline liq_error liq_set_dithering_level(liq_result*, float) {
  return LIQ_UNSUPPORTED;
}
inline liq_error liq_write_remapped_image(liq_result*, liq_image*, void*, size_t) {
  return LIQ_UNSUPPORTED;
}
inline const liq_palette* liq_get_palette(liq_result*) {
  return nullptr;
}
inline void liq_result_destroy(liq_result*) {}
