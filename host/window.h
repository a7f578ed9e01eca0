// The desktop window front end.
#pragma once

#include "host/options.h"

namespace host {

// Runs the program in a window; returns the process exit code.
int run_window(const HostOptions& options);

}  // namespace host
