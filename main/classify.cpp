#include "main/classify.h"

namespace program {

float body_mass_index(int16_t height, int16_t weight) {
  const float metres = static_cast<float>(height) / 100.0f;
  const float square = metres * metres;
  return static_cast<float>(weight) / square;
}

int category_of(float index) {
  if (index > CATEGORY_BOUNDS[0]) {
    if (index < CATEGORY_BOUNDS[1]) return 2;
    if (index < 26.4f) return 3;
    if (index > CATEGORY_BOUNDS[2]) return 4;
    // From the 26.4 constant up to 26.5: the band below, so that every check draws its own box.
    return 3;
  }
  return 1;
}

}  // namespace program
