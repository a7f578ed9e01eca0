// One way to run the program on the machine, for every front end: the machine reset to the state
// DOS leaves at program start, the front end's key room, hooks and trace in place for the run and
// taken away however it ends, and the run's exit code.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "files/output.h"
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

// The trace the user asked for, an output file like any other: a regular file is put in place
// whole at the end of the run, a device or FIFO is written as the run goes. Its faults are told
// on standard error as "bmicheck: cannot write the trace NAME: reason".
class RunTrace {
 public:
  // Opens the trace `path`; none is wanted when it is empty. False once the fault is told.
  bool open(const std::string& path);
  std::FILE* stream();  // the run's trace; nullptr when none is wanted
  // Puts the whole trace in place. False once the fault is told: some of it could not be
  // written, and the old file is as it was.
  bool commit();

 private:
  bool wanted_ = false;
  files::Output output_;
};

// The front end's whole run, with a lack of memory told as "bmicheck: out of memory" and given
// as EXIT_OUTPUT_FAILED rather than ending the process with an abort.
int within_memory(const std::function<int()>& front_end);

}  // namespace host
