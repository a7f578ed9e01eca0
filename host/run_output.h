// What the desktop's front ends write beside a run: the trace, and the end of a run that ran
// out of memory.
#pragma once

#include <functional>
#include <string>

#include "files/output.h"

namespace host {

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
