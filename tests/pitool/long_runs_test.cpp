// Pictures longer than the encoder's search window and than the longest copy (slow).
#include <gtest/gtest.h>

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

}  // namespace
