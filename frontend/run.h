// One way to run the program on the machine, for every front end: the machine reset to the state
// DOS leaves at program start, the front end's key room, hooks and trace in place for the run and
// taken away however it ends, and the run's exit code.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

#include "platform/pc98.h"

namespace frontend {

// The exit codes a front end gives beside the program's own (0 at its end or a break).
inline constexpr int EXIT_OUTPUT_FAILED = 1;  // the trace or a screenshot could not be written,
                                              // no window could be opened, no memory
inline constexpr int EXIT_SHOT_FAILED = EXIT_OUTPUT_FAILED;  // a screenshot could not be written
inline constexpr int EXIT_BAD_SCRIPT = 2;    // a malformed or unreadable key script, a bad option
inline constexpr int EXIT_SCRIPT_ENDED = 3;  // the program waits for a key the script lacks

// Thrown from a hook by a front end that ends the run itself (its window closed, its key script
// used up): run_program returns this code as the run's own.
struct EndRun {
  int code;
};

struct ProgramRun {
  std::size_t key_room = pc98::KEY_ROOM;  // the machine's key buffer; more keys are dropped
  pc98::Hooks hooks;
  std::FILE* trace = nullptr;  // not owned; flushed at the end
  // Called once the machine is reset and hooked, just before the program starts.
  std::function<void()> on_start;
};

struct RunEnd {
  int code = 0;
  bool by_program = false;  // the program ended through DOS; otherwise a hook threw EndRun
};

// Runs the program from its start to its end on the calling thread's machine. Other exceptions
// pass through, the machine unhooked all the same. The key room and trace the machine had
// before are given back.
RunEnd run_program(const ProgramRun& run);

}  // namespace frontend
