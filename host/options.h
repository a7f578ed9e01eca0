// The executable's machine options.
#pragma once

#include <optional>
#include <string>

#include "frontend/options.h"

namespace host {

using frontend::Aspect;
using frontend::Speed;

// The largest window scale: 5120 x 3200 (5120 x 3840 at 4:3), beyond every common display.
inline constexpr int MAX_SCALE = 8;

struct HostOptions {
  bool headless = false;
  std::string keys_file;           // --keys FILE (headless)
  std::string trace_file;          // --trace FILE
  std::optional<Speed> speed;      // --speed; headless defaults to max, the window to normal
  int scale = 0;                   // --scale N (window); 0: the largest that fits the desktop
  Aspect aspect = Aspect::square;  // --aspect (window)
  bool verbose = false;            // --verbose: notes on standard error (the window without sound)
};

}  // namespace host
