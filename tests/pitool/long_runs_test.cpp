// Pictures longer than the encoder's search window and than the longest copy (slow).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>

#include "loader_decode.h"

namespace {

using pitool_test::expect_round_trip;
using pitool_test::make_picture;

TEST(RoundTripLarge, LongRunsNeedSeveralCopiesOfTheLongestLength) {
  // 1,280 x 412 of one colour is 264,960 pairs with the history lines: more than two copies of
  // the longest length, and more than the encoder searches at one time.
  pi::PiPicture p = make_picture(1280, 412, 0, 1, 1);
  expect_round_trip(p, "one colour");
  p.pixels.back() = 9;
  p.pixels[p.pixels.size() / 2] = 7;
  expect_round_trip(p, "one colour and two dots");
  const auto body = pi::compress_body(p.width, p.height, p.pixels.data());
  EXPECT_LT(body.size(), 40u) << "a picture of one colour and two dots codes in a few steps";
}

// The largest picture of one colour, which a PNG of some 80 KB holds: the search's work is
// linear in the pairs (each tries a bounded number of lengths, a match's whole length only once,
// at its end), so it stays within a CPU limit that a search whose work grew with the length of
// its matches (every length of a long match at every pair) would pass by far. Here it takes
// about 13 s of one core on a busy machine.
// In a child: exits 0 when the body is made under the CPU limit and is as small as one colour's.
void encode_one_colour_under_a_cpu_limit() {
  const rlimit limit{120, 120};
  setrlimit(RLIMIT_CPU, &limit);
  const pi::PiPicture p = make_picture(1280, 65535, 0, 1, 1);
  const auto body = pi::compress_body(p.width, p.height, p.pixels.data());
  std::_Exit(body.size() < 2000 ? 0 : 1);
}

TEST(RoundTripLarge, TheLargestPictureOfOneColourEncodesWithinACpuLimit) {
  EXPECT_EXIT(encode_one_colour_under_a_cpu_limit(), testing::ExitedWithCode(0), "");
}

}  // namespace
