/*
 * Runs the program once on the shared machine and turns the exception that ends it, ProgramExit or
 * EndRun, into an exit code. The optional trace is opened before the run, lent to it as a stream
 * and committed afterwards.
 */
#include "host/program_run.h"

#include <new>

#include "host/headless.h"
#include "main/program.h"

namespace host {

RunEnd run_program(const ProgramRun& run) {
  pc98::Machine& m = pc98::machine();
  // The hooks point into the front end: they go however the run ends.
  struct Restore {
    pc98::Machine& m;
    std::size_t key_room;
    std::FILE* trace;
    ~Restore() {
      if (m.trace) std::fflush(m.trace);
      m.hooks = {};
      m.trace = trace;
      m.keyboard.capacity = key_room;
    }
  } restore{m, m.keyboard.capacity, m.trace};
  // The old key room and trace are already saved in restore, so these assignments must stay below
  // it.
  m.keyboard.capacity = run.key_room;
  m.trace = run.trace;
  m.hooks = run.hooks;
  pc98::reset();
  try {
    // Called inside the try, so that an EndRun thrown while the first keys are typed also ends the
    // run with its code.
    if (run.on_start) run.on_start();
    bmicheck_main();
  } catch (const pc98::ProgramExit& exit) {
    return {exit.code, true};
  } catch (const EndRun& end) {
    return {end.code, false};
  }
}

bool RunTrace::open(const std::string& path) {
  wanted_ = !path.empty();
  std::string error;
  if (wanted_ && !output_.open(path, error)) {
    std::fprintf(stderr, "bmicheck: cannot write the trace %s\n", error.c_str());
    return false;
  }
  return true;
}

std::FILE* RunTrace::stream() {
  return wanted_ ? output_.stream() : nullptr;
}

bool RunTrace::commit() {
  std::string error;
  if (wanted_ && !output_.commit(error)) {
    std::fprintf(stderr, "bmicheck: cannot write the trace %s\n", error.c_str());
    return false;
  }
  return true;
}

int within_memory(const std::function<int()>& front_end) {
  try {
    return front_end();
  } catch (const std::bad_alloc&) {
    pc98::machine().trace = nullptr;  // the trace went with the run
    std::fprintf(stderr, "bmicheck: out of memory\n");
    return EXIT_OUTPUT_FAILED;
  }
}

}  // namespace host
