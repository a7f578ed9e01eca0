// The front ends' frame loop, once for both: what the window and the program page do in the
// program's hooks. A frame of virtual time takes the front end's events, presents a frame when
// the pacer allows one and sleeps while the machine runs ahead of the wall clock; a wait for a
// key (and the hold on the pause key) takes the events already there and, when none of them
// reached the machine, shows the screen and waits for one. Time spent waiting is not made up
// afterwards. A front end gives what differs: how it takes events, shows the screen and waits.
#pragma once

#include <cstdint>

#include "frontend/pacing.h"
#include "frontend/run.h"

namespace frontend {

class FrameLoop {
 public:
  using Clock = FramePacer::Clock;

  explicit FrameLoop(Speed speed) : pacer_(speed) {}
  virtual ~FrameLoop() = default;
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // A run of the program with the loop in its hooks (frame_due, key_wait, hold, pause_start);
  // the front end adds the rest (the bell, the trace, what it does at the start).
  ProgramRun program_run();

  // The hooks.
  void frame_due();
  void idle();  // the program waits for a key, or holds on the pause key

  // Ties the machine's time to the wall clock now, as at the run's start.
  void rebase() { pacer_.rebase(machine_ns(), now()); }

 protected:
  // Takes the events the front end has for the machine; one that reaches it calls delivered().
  virtual void pump() = 0;
  // The machine's screen to the front end, where it changed.
  virtual void show() = 0;
  // Shows the screen and takes events until deadline; with until_input, only until an event
  // has reached the machine.
  virtual void wait_until(Clock::time_point deadline, bool until_input) = 0;
  // How long a wait for a key lasts at most before the loop looks again: no limit unless the
  // front end wakes on its own (the window, at each turn of the blink).
  virtual Clock::time_point idle_deadline(Clock::time_point) const {
    return Clock::time_point::max();
  }
  // The wall clock and the machine's clock; tests put clocks of their own here.
  virtual Clock::time_point now() const { return Clock::now(); }
  virtual uint64_t machine_ns() const;

  // A key or a break or pause press went to the machine.
  void delivered() { delivered_ = true; }
  bool was_delivered() const { return delivered_; }

 private:
  FramePacer pacer_;
  bool delivered_ = false;
};

}  // namespace frontend
