// One way to run the program on the machine, for every front end: the machine reset to the state
// DOS leaves at program start, the front end's key room, hooks and trace in place for the run and
// taken away however it ends, and the run's exit code.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

#include "platform/pc98.h"

namespace host {

// Thrown from a hook by a front end that ends the run itself (its window closed, its key script
// used up): run_program returns this code as the run's own.
struct EndRun {
  int code;
};

struct ProgramRun {
  std::size_t key_room = 16;  // the machine's key buffer; more keys are dropped
  pc98::Hooks hooks;
  std::FILE* trace = nullptr;  // not owned; flushed at the end
  // Called once the machine is reset and hooked, just before the program starts.
  std::function<void()> on_start;
};

struct RunEnd {
  int code = 0;
  bool by_program = false;  // the program ended through DOS; otherwise a hook threw EndRun
};

// Runs the program from its start to its end. Other exceptions pass through, the machine
// unhooked all the same. The key room and trace the machine had before are given back.
RunEnd run_program(const ProgramRun& run);

}  // namespace host
