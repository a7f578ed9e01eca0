// The front ends' frame loop, on a front end of the test's own with clocks it sets: what a frame
// of virtual time and a wait for a key do, in which order, and that the time of a wait is not
// made up afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frontend/frame_loop.h"

namespace frontend {
namespace {

using namespace std::chrono_literals;
using Clock = FrameLoop::Clock;

constexpr uint64_t FRAME_NS = 16'666'667;

class TestFront : public FrameLoop {
 public:
  explicit TestFront(Speed speed) : FrameLoop(speed) {}

  Clock::time_point wall = Clock::time_point(1000s);
  uint64_t machine = 0;
  bool key_waiting = false;     // the next pump finds a key for the machine
  Clock::duration key_after{};  // a wait for input ends this long after it begins, with a key
  std::vector<std::string> calls;
  std::vector<Clock::time_point> deadlines;

 protected:
  void pump() override {
    calls.push_back("pump");
    if (key_waiting) delivered();
    key_waiting = false;
  }
  void show() override { calls.push_back("show"); }
  void wait_until(Clock::time_point deadline, bool until_input) override {
    calls.push_back(until_input ? "wait for input" : "wait");
    deadlines.push_back(deadline);
    if (until_input) {
      wall += key_after;
      delivered();
    } else {
      wall = deadline;
    }
  }
  Clock::time_point idle_deadline(Clock::time_point now) const override { return now + 500ms; }
  Clock::time_point now() const override { return wall; }
  uint64_t machine_ns() const override { return machine; }
};

using Calls = std::vector<std::string>;

TEST(FrameLoop, AFrameAheadOfTheWallClockIsShownThenWaitedFor) {
  TestFront f(Speed::normal);
  f.rebase();
  f.machine += 3 * FRAME_NS;  // a load ran three frames ahead
  f.frame_due();
  EXPECT_EQ(f.calls, (Calls{"pump", "show", "wait"}));
  ASSERT_EQ(f.deadlines.size(), 1u);
  EXPECT_EQ(f.deadlines[0] - Clock::time_point(1000s), std::chrono::nanoseconds(3 * FRAME_NS));
}

TEST(FrameLoop, AFrameBehindIsShownAtMostSixtyTimesASecondAndNeverWaits) {
  for (const Speed speed : {Speed::normal, Speed::max}) {
    TestFront f(speed);
    f.rebase();
    f.frame_due();  // the first frame goes out
    f.calls.clear();
    f.wall += 5ms;  // the next frame's virtual time has not come yet on the wall, but the
    f.frame_due();  // machine is not ahead: not shown again so soon, and no wait
    EXPECT_EQ(f.calls, Calls{}) << static_cast<int>(speed);
    f.wall += 20ms;
    f.frame_due();
    EXPECT_EQ(f.calls, (Calls{"pump", "show"})) << static_cast<int>(speed);
  }
}

TEST(FrameLoop, AKeyAlreadyThereEndsTheWaitAtOnce) {
  TestFront f(Speed::normal);
  f.key_waiting = true;
  f.idle();
  EXPECT_EQ(f.calls, Calls{"pump"});
}

// With no key the screen is shown and the front end waits for one, up to its own deadline; the
// wait's time is not made up: the next frame is paced from where the wait ended.
TEST(FrameLoop, AWaitForAKeyShowsTheScreenAndIsNotMadeUp) {
  TestFront f(Speed::normal);
  f.rebase();
  f.key_after = 5s;
  f.idle();
  EXPECT_EQ(f.calls, (Calls{"pump", "show", "wait for input"}));
  ASSERT_EQ(f.deadlines.size(), 1u);
  EXPECT_EQ(f.deadlines[0], Clock::time_point(1000s) + 500ms);
  f.calls.clear();
  f.deadlines.clear();
  f.machine += 2 * FRAME_NS;
  f.frame_due();
  EXPECT_EQ(f.calls, (Calls{"pump", "show", "wait"}));
  ASSERT_EQ(f.deadlines.size(), 1u);
  EXPECT_EQ(f.deadlines[0], Clock::time_point(1005s) + std::chrono::nanoseconds(2 * FRAME_NS));
}

TEST(FrameLoop, TheProgramsHooksLeadIntoTheLoop) {
  TestFront f(Speed::max);
  const ProgramRun run = f.program_run();
  ASSERT_TRUE(run.hooks.key_wait && run.hooks.hold && run.hooks.pause_start && run.hooks.frame_due);
  f.key_waiting = true;
  run.hooks.key_wait();
  f.key_waiting = true;
  run.hooks.hold();
  run.hooks.pause_start();
  run.hooks.frame_due();
  EXPECT_EQ(f.calls, (Calls{"pump", "pump", "show", "pump", "show"}));
  EXPECT_FALSE(run.hooks.bell) << "the bell is the front end's own";
}

}  // namespace
}  // namespace frontend
