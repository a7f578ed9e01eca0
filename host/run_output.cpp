#include "host/run_output.h"

#include <new>

#include "frontend/run.h"
#include "platform/pc98.h"

namespace host {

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
    return frontend::EXIT_OUTPUT_FAILED;
  }
}

}  // namespace host
