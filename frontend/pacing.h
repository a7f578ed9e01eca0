// The front ends' pacing: when to present a frame and how long to sleep, given the machine's
// virtual time and the wall clock. The window and the browser's page pace alike.
//
// At normal speed a nanosecond of virtual time is a nanosecond of wall time, counted from an
// anchor: when the machine runs ahead, the front end sleeps until the wall clock catches up, so a
// picture load (about a tenth of a second of virtual time) stays on screen that long. Time the
// machine spent waiting for a key, or fell behind by more than a little, is not made up later
// by running flat out: the anchor moves. At max speed nothing sleeps and frames are presented
// at most 60 times a second of wall time.
#pragma once

#include <chrono>
#include <cstdint>

#include "frontend/options.h"

namespace frontend {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration FRAME = std::chrono::nanoseconds(16'666'667);
  // How far the machine may fall behind the wall clock before the lag is dropped.
  static constexpr Clock::duration MAX_LAG = std::chrono::milliseconds(100);

  struct Step {
    bool present = false;
    Clock::time_point sleep_until;  // no later than now: no sleep
  };

  explicit FramePacer(Speed speed) : speed_(speed) {}

  // A frame of virtual time has passed; virtual_ns is the machine's clock.
  Step frame_due(uint64_t virtual_ns, Clock::time_point now);
  // Ties virtual_ns to now, as after a wait for a key.
  void rebase(uint64_t virtual_ns, Clock::time_point now);
  // A frame went to the screen at now.
  void presented(Clock::time_point now) { last_present_ = now; }
  // Whether another frame may be presented at now without passing 60 a second.
  bool present_allowed(Clock::time_point now) const { return now - last_present_ >= FRAME; }

 private:
  Speed speed_;
  uint64_t anchor_virtual_ = 0;
  Clock::time_point anchor_wall_{};
  Clock::time_point last_present_{};
};

// The blink runs on the wall clock from a front end's start.
inline uint64_t blink_clock_ns(FramePacer::Clock::time_point started,
                               FramePacer::Clock::time_point t) {
  return static_cast<uint64_t>(std::chrono::nanoseconds(t - started).count());
}
// The first frame from now at which the blink phase (characters or cursor) differs from now's,
// or a second on if none does.
FramePacer::Clock::time_point next_blink_turn(FramePacer::Clock::time_point started,
                                              FramePacer::Clock::time_point now);

}  // namespace frontend
