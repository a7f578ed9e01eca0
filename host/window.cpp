#include "host/window.h"

#include <cstdio>

namespace host {

int run_window(const HostOptions&) {
  std::fprintf(stderr, "bmicheck: cannot open a window (no display); use --headless\n");
  return 1;
}

}  // namespace host
