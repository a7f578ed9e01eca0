/*
 * Turns the distance between machine time and wall time, both counted from one anchor, into a
 * choice to present or sleep, and steps frame by frame to the next blink change.
 */
#include "frontend/pacing.h"

#include "platform/renderer.h"

namespace frontend {

FramePacer::Step FramePacer::frame_due(uint64_t virtual_ns, Clock::time_point now) {
  if (speed_ == Speed::max) return {present_allowed(now), now};
  const auto ahead = std::chrono::nanoseconds(static_cast<int64_t>(virtual_ns - anchor_virtual_));
  const Clock::time_point due = anchor_wall_ + std::chrono::duration_cast<Clock::duration>(ahead);
  if (due > now) return {true, due};
  // A lag of up to 100 ms keeps the anchor, so later frames go without sleep until it is caught
  // up; a longer one moves the anchor and is forgotten.
  if (now - due > MAX_LAG) rebase(virtual_ns, now);
  return {present_allowed(now), now};
}

void FramePacer::rebase(uint64_t virtual_ns, Clock::time_point now) {
  anchor_virtual_ = virtual_ns;
  anchor_wall_ = now;
}

FramePacer::Clock::time_point next_blink_turn(FramePacer::Clock::time_point started,
                                              FramePacer::Clock::time_point now) {
  const pc98::RenderPhase at_now = pc98::phase_at(blink_clock_ns(started, now));
  FramePacer::Clock::time_point t = now;
  for (int frame = 0; frame < 60; ++frame) {
    t += FramePacer::FRAME;
    const pc98::RenderPhase later = pc98::phase_at(blink_clock_ns(started, t));
    if (later.blink_shown != at_now.blink_shown || later.cursor_shown != at_now.cursor_shown) break;
  }
  return t;
}

}  // namespace frontend
