/*
 * Ties the machine's virtual time to the wall clock through one pair of anchors, so each frame's
 * due time is computed from the anchors and rounding does not add up.
 */
#include "host/window_pacing.h"

namespace host {

FramePacer::Step FramePacer::frame_due(uint64_t virtual_ns, Clock::time_point now) {
  if (speed_ == Speed::max) return {present_allowed(now), now};
  const auto ahead = std::chrono::nanoseconds(static_cast<int64_t>(virtual_ns - anchor_virtual_));
  const Clock::time_point due = anchor_wall_ + std::chrono::duration_cast<Clock::duration>(ahead);
  if (due > now) return {true, due};
  // Moving both anchors here forgives a long lag, so later frames are not rushed to catch up.
  if (now - due > MAX_LAG) rebase(virtual_ns, now);
  return {present_allowed(now), now};
}

void FramePacer::rebase(uint64_t virtual_ns, Clock::time_point now) {
  anchor_virtual_ = virtual_ns;
  anchor_wall_ = now;
}

}  // namespace host
