// The body-mass category of a height and a weight, seen as the box the program draws.
#include <gtest/gtest.h>

#include <string>

#include "tests/case_name.h"
#include "tests/program/harness.h"

namespace program_test {
namespace {

constexpr int BOX_COLOUR = 11;
constexpr int BOX_TOP = 379;
constexpr int BOX_BOTTOM = 385;
constexpr int BOX_LEFT[5] = {0, 428, 482, 536, 590};  // by category
constexpr int BOX_WIDTH = 29;

// Which boxes are filled, each wholly in colour 11 with nothing around it; 0 when none.
// A test failure when a box is filled only in part or spills over.
int drawn_box(const Screen& s) {
  int drawn = 0;
  for (int category = 1; category <= 4; ++category) {
    const int left = BOX_LEFT[category];
    int filled = 0;
    for (int y = BOX_TOP; y <= BOX_BOTTOM; ++y) {
      for (int x = left; x < left + BOX_WIDTH; ++x) filled += s.colour_at(x, y) == BOX_COLOUR;
    }
    if (filled == 0) continue;
    EXPECT_EQ(filled, BOX_WIDTH * (BOX_BOTTOM - BOX_TOP + 1)) << "box " << category;
    for (int x = left - 1; x <= left + BOX_WIDTH; ++x) {
      EXPECT_EQ(s.colour_at(x, BOX_TOP - 1), 0) << "above box " << category << " at " << x;
      EXPECT_EQ(s.colour_at(x, BOX_BOTTOM + 1), 0) << "below box " << category << " at " << x;
    }
    for (int y = BOX_TOP; y <= BOX_BOTTOM; ++y) {
      EXPECT_EQ(s.colour_at(left - 1, y), 0) << "left of box " << category;
      EXPECT_EQ(s.colour_at(left + BOX_WIDTH, y), 0) << "right of box " << category;
    }
    EXPECT_EQ(drawn, 0) << "a second box";
    drawn = category;
  }
  return drawn;
}

struct Case {
  int height;
  int weight;
  int category;
};
std::string case_what(const Case& c) {
  return "height_" + std::to_string(c.height) + "_weight_" + std::to_string(c.weight);
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.height << " cm, " << c.weight << " kg";
}

class Classification : public testing::TestWithParam<Case> {};

TEST_P(Classification, DrawsTheBoxOfTheCategory) {
  const Case c = GetParam();
  const std::string script = "<Enter><wait>" + std::to_string(c.height) + "<Enter>" +
                             std::to_string(c.weight) + "<Enter><wait pause><shot box>Q";
  const Outcome run = run_program(script);
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(drawn_box(run.shot("box")), c.category);
}

INSTANTIATE_TEST_SUITE_P(Index, Classification,
                         testing::Values(Case{100, 19, 1},    // exactly 19
                                         Case{100, 20, 1},    // exactly 20: not above 20
                                         Case{100, 21, 2},    //
                                         Case{100, 23, 3},    // exactly 23
                                         Case{200, 92, 3},    // exactly 23
                                         Case{170, 65, 2},    // 22.49...
                                         Case{170, 76, 3},    // 26.29...
                                         Case{170, 77, 4},    // 26.64...
                                         Case{200, 107, 4},   // 26.75
                                         Case{160, 67, 3},    // 26.17...
                                         Case{160, 68, 4},    // 26.56...
                                         Case{50, 32767, 4},  // 131,068
                                         Case{32767, 1, 1},   // 0.0000093
                                         Case{250, 165, 3},   // the 26.4 constant itself
                                         Case{200, 106, 3},   // exactly 26.5
                                         Case{175, 81, 3},    // 26.4489...
                                         Case{165, 72, 3},    // 26.4462...
                                         // Where the form of the single-precision steps
                                         // decides (height / 100, squared, weight over that):
                                         // on a limit or a hair beside it, which weight x
                                         // 10,000 over height squared, weight over the metres
                                         // twice, or height x 0.01 would put across it.
                                         Case{1647, 6239, 3}, Case{3294, 24956, 3},
                                         Case{3362, 25997, 3}, Case{3416, 30923, 3},
                                         Case{3751, 32361, 3}, Case{4001, 32016, 1},
                                         Case{3263, 28215, 4}, Case{2103, 10172, 2},
                                         Case{3086, 25237, 3}, Case{3472, 27726, 2},
                                         Case{3499, 24486, 1}),
                         test_support::CaseName{});

// Indexes from 26.4 to 26.5 get category 3 of their own: the box of an earlier check is not
// drawn again.
TEST(ClassificationBand, DoesNotKeepTheEarlierCategory) {
  const Outcome run = run_program(
      "<Enter><wait>170<Enter>77<Enter><wait pause><shot first>"
      "<wait><Enter><wait>175<Enter>81<Enter><wait pause><shot second>Q");
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(drawn_box(run.shot("first")), 4);
  EXPECT_EQ(drawn_box(run.shot("second")), 3);
}

}  // namespace
}  // namespace program_test
