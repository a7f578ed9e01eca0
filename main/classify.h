// The body-mass index of a height and a weight, and its category, in single precision.
#pragma once

#include <array>
#include <cstdint>

namespace program {

// The category bands of the index, 1 to 4, and the bounds between them: 20, 23 and 26.5.
inline constexpr int CATEGORIES = 4;
inline constexpr std::array<float, CATEGORIES - 1> CATEGORY_BOUNDS = {20.0f, 23.0f, 26.5f};
// Their names, 1 to 4, in UTF-8: the entry screen's picture writes them above the boxes, and the
// program page says the lit one's in its result line.
inline constexpr std::array<const char*, CATEGORIES> CATEGORY_NAMES = {"やせ", "標準", "過体重",
                                                                       "肥満"};

// weight / (height / 100)^2, every step rounded to single precision. height is at least 50.
float body_mass_index(int16_t height, int16_t weight);

// 1: up to and including 20; 2: above 20, below 23; 3: 23 and above, up to and including 26.5;
// 4: above 26.5. (The program compares with 26.4 too: its index from 26.4 up to 26.5 is in 3.)
int category_of(float index);

// The category box: filled in palette entry 11 between these corners, both included. One row of
// boxes 29 pixels wide and 7 lines high, 54 pixels apart; the entry screen's picture is drawn
// around them.
struct Box {
  int x1, y1, x2, y2;
};
inline constexpr int BOX_LEFT = 428;  // of category 1
inline constexpr int BOX_STEP = 54;
inline constexpr int BOX_TOP = 379;
inline constexpr int BOX_WIDTH = 29;
inline constexpr int BOX_HEIGHT = 7;
// The box of category 1 to 4.
constexpr Box category_box(int category) {
  const int x1 = BOX_LEFT + BOX_STEP * (category - 1);
  return Box{x1, BOX_TOP, x1 + BOX_WIDTH - 1, BOX_TOP + BOX_HEIGHT - 1};
}
inline constexpr int BOX_COLOUR = 11;

}  // namespace program
