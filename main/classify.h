// The body-mass index of a height and a weight, and its category, in single precision.
#pragma once

#include <cstdint>

namespace program {

// weight / (height / 100)^2, every step rounded to single precision. height is at least 50.
float body_mass_index(int16_t height, int16_t weight);

// 1: up to and including 20; 2: above 20, below 23; 3: 23 and above, up to and including 26.5;
// 4: above 26.5.
int category_of(float index);

// The category box: filled in palette entry 11 between these corners, both included.
struct Box {
  int x1, y1, x2, y2;
};
// The box of category 1 to 4.
Box category_box(int category);
inline constexpr int BOX_COLOUR = 11;

}  // namespace program
