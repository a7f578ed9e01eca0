// The encoder's heap on pictures of several windows, and their round trips (slow: some millions
// of pixels each). The executable counts every allocation, so it is one of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <tuple>

#include "tests/pitool/heap_counter.h"
#include "tests/pitool/loader_decode.h"  // and the encoder's header

namespace {

using pi::PiPicture;
using pitool_test::make_picture;

// Pictures of several windows decode to themselves; a run or a copy that crosses from one window
// to the next, or a window held one pixel short, would not.
TEST(ManyWindows, RoundTripExactly) {
  for (const auto& [what, kind, colours] :
       {std::tuple{"noise", 0, 16}, std::tuple{"runs", 1, 16}, std::tuple{"lines from above", 2, 6},
        std::tuple{"dither", 3, 2}}) {
    pitool_test::expect_round_trip(make_picture(1280, 1000, kind, colours, 21), what);
  }
}

// The heap's peak during one compress_body, above what was held before.
std::size_t peak_while_encoding(const PiPicture& p, std::size_t& body_size) {
  const std::size_t before = heap_live.load();
  heap_peak = before;
  body_size = pi::compress_body(p.width, p.height, p.pixels.data()).size();
  return heap_peak.load() - before;
}

// From 820 lines to three times as many the heap may grow by the bodies (the two searches' and
// their vectors' room, a few times the body) but not by anything a pixel: a copy of the picture,
// or a step kept for every pair, would add megabytes.
TEST(Memory, GrowsWithTheBodyNotThePicture) {
  for (const auto& [what, kind, colours] :
       {std::tuple{"one colour", 1, 1}, std::tuple{"noise", 0, 16}, std::tuple{"runs", 1, 8}}) {
    const PiPicture small = make_picture(1280, 820, kind, colours, 31);
    const PiPicture large = make_picture(1280, 3 * 820, kind, colours, 31);
    std::size_t small_body = 0, large_body = 0;
    const std::size_t small_peak = peak_while_encoding(small, small_body);
    const std::size_t large_peak = peak_while_encoding(large, large_body);
    const std::size_t allowed = 6 * (large_body - small_body) + (std::size_t{1} << 20);
    EXPECT_LE(large_peak, small_peak + allowed)
        << what << ": " << small_peak << " bytes at most for " << small.pixels.size() << " pixels, "
        << large_peak << " for " << large.pixels.size();
  }
}

}  // namespace
