/*
 * Looks after what surrounds a run: the optional trace and the report when memory runs out. The
 * trace is opened first, its stream lent to the run, and committed at the end; with an empty path,
 * open and commit succeed without touching the output.
 */
#include "host/run_output.h"

#include <new>

#include "frontend/run.h"
#include "platform/pc98.h"

namespace host {

namespace {

// Done, or false once the fault is told.
bool told(const pi::Result<void>& done) {
  if (!done) {
    std::fprintf(stderr, "bmicheck: cannot write the trace %s\n", done.error().message.c_str());
  }
  return done.has_value();
}

}  // namespace

bool RunTrace::open(const std::string& path) {
  wanted_ = !path.empty();
  return !wanted_ || told(output_.open(path));
}

std::FILE* RunTrace::stream() {
  return wanted_ ? output_.stream() : nullptr;
}

bool RunTrace::commit() {
  return !wanted_ || told(output_.commit());
}

int within_memory(const std::function<int()>& front_end) {
  try {
    return front_end();
  } catch (const std::bad_alloc&) {
    pc98::machine().trace = nullptr;  // the trace went with the run
    std::fprintf(stderr, "bmicheck: out of memory\n");
    return frontend::EXIT_OUTPUT_FAILED;
  }
}

}  // namespace host
