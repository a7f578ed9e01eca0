// The fade before any load has passed the size check: a process of its own, since the loader
// remembers the last work area for the rest of the run.
#include <gtest/gtest.h>

#include "tests/piload/loader_fixture.h"

namespace piload_test {
namespace {

TEST_F(LoaderTest, TheFadeBeforeAnyLoadDoesNothing) {
  start_trace();
  pi_fade(100);
  void* small = work(8097);
  EXPECT_EQ(pi_load("PIC.PI", small, work_size_, 0, 0, 100, 0x000b), PI_WORK_TOO_SMALL);
  pi_fade(50);
  EXPECT_EQ(trace(), "");
  EXPECT_EQ(pc98::machine().display.palette[15].red, pc98::POWER_ON_PALETTE[15].red);
}

}  // namespace
}  // namespace piload_test
