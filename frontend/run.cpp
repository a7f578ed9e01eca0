#include "frontend/run.h"

#include "main/program.h"

namespace frontend {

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
  m.keyboard.capacity = run.key_room;
  m.trace = run.trace;
  m.hooks = run.hooks;
  pc98::reset();
  try {
    if (run.on_start) run.on_start();
    bmicheck_main();
  } catch (const pc98::ProgramExit& exit) {
    return {exit.code, true};
  } catch (const EndRun& end) {
    return {end.code, false};
  }
}

}  // namespace frontend
