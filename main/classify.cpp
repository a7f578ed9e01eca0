#include "main/classify.h"

namespace program {

float body_mass_index(int16_t height, int16_t weight) {
  const float metres = static_cast<float>(height) / 100.0f;
  const float square = metres * metres;
  return static_cast<float>(weight) / square;
}

int category_of(float index) {
  if (index > 20.0f) {
    if (index < 23.0f) return 2;
    if (index < 26.4f) return 3;
    if (index > 26.5f) return 4;
    // From the 26.4 constant up to 26.5: the band below, so that every check draws its own box.
    return 3;
  }
  return 1;
}

Box category_box(int category) {
  // One row of boxes 29 pixels wide and 7 lines high, 54 pixels apart.
  const int x1 = 428 + 54 * (category - 1);
  return Box{x1, 379, x1 + 28, 385};
}

}  // namespace program
