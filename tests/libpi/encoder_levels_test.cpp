// The encoder's levels: every level codes every picture exactly, across the search's windows and
// past the longest copy, and the levels stand in their order of effort where it shows.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/case_name.h"
#include "tests/pitool/loader_decode.h"  // and the encoder's header

namespace {

using pi::PiPicture;
using pitool_test::make_picture;

struct LevelCase {
  const char* what;
  int width, height, kind, colours;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << c.what;
}

class EveryLevel : public testing::TestWithParam<LevelCase> {};

// Each picture at each level, decoded by the program's own loader.
TEST_P(EveryLevel, RoundTrips) {
  const LevelCase& c = GetParam();
  const PiPicture p = make_picture(c.width, c.height, c.kind, c.colours, 31);
  for (int level = pi::FASTEST_LEVEL; level <= pi::BEST_LEVEL; ++level) {
    pitool_test::expect_round_trip(p, std::string(c.what) + " at level " + std::to_string(level),
                                   level);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, EveryLevel,
    testing::Values(
        // One pixel, one column, two: the start pair and the narrowest positions.
        LevelCase{"one_pixel", 1, 1, 0, 16}, LevelCase{"one_column", 1, 37, 1, 4},
        LevelCase{"two_wide", 2, 25, 2, 16}, LevelCase{"three_wide_noise", 3, 40, 0, 16},
        // Odd widths shift the pairs against the lines.
        LevelCase{"odd_width_lines", 33, 30, 2, 16}, LevelCase{"odd_width_runs", 161, 41, 1, 3},
        LevelCase{"noise_two_colours", 64, 64, 0, 2}, LevelCase{"dither", 320, 40, 3, 16},
        // One colour: copies far longer than the longest length, taken as they are found.
        LevelCase{"one_colour_past_the_longest_copy", 1280, 220, 1, 1},
        // Past the search's window of pairs, the next window starting where the last ended.
        LevelCase{"lines_over_two_windows", 1280, 450, 2, 16},
        LevelCase{"runs_over_two_windows_odd_width", 1279, 420, 1, 5}),
    test_support::CaseName{});

// Small random pictures of every colour count, as the fuzzers' round trips make them.
TEST(EveryLevel, SmallRandomPicturesRoundTrip) {
  std::mt19937 rng(20261222);
  for (int n = 0; n < 400; ++n) {
    const PiPicture p = pitool_test::small_random_picture(rng);
    for (int level = pi::FASTEST_LEVEL; level <= pi::BEST_LEVEL; ++level) {
      pitool_test::expect_round_trip(
          p, "picture " + std::to_string(n) + " at level " + std::to_string(level), level);
    }
  }
}

}  // namespace
