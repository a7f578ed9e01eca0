#include "frontend/frame_loop.h"

#include "platform/pc98.h"

namespace frontend {

ProgramRun FrameLoop::program_run() {
  ProgramRun run;
  run.hooks.frame_due = [this] { frame_due(); };
  run.hooks.key_wait = [this] { idle(); };
  run.hooks.hold = [this] { idle(); };
  run.hooks.pause_start = [this] { show(); };
  return run;
}

uint64_t FrameLoop::machine_ns() const {
  return pc98::machine().clock.now_ns;
}

void FrameLoop::frame_due() {
  const Clock::time_point at = now();
  const FramePacer::Step step = pacer_.frame_due(machine_ns(), at);
  if (step.present) {
    pump();
    show();
    pacer_.presented(at);
  }
  if (step.sleep_until > at) wait_until(step.sleep_until, false);
}

void FrameLoop::idle() {
  delivered_ = false;
  pump();
  if (!delivered_) {
    show();  // the deadline below looks at whether the screen as shown blinks
    wait_until(idle_deadline(now()), true);
  }
  // The time spent waiting is not to be made up afterwards.
  rebase();
}

}  // namespace frontend
