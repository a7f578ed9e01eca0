// The executable's machine options.
#pragma once

#include <optional>
#include <string>

namespace host {

enum class Speed { normal, max };

struct HostOptions {
  bool headless = false;
  std::string keys_file;       // --keys FILE (headless)
  std::string trace_file;      // --trace FILE
  std::optional<Speed> speed;  // --speed; headless defaults to max, the window to normal
  int scale = 2;               // --scale N (window)
  bool verbose = false;        // --verbose: notes on standard error (the window without sound)
};

}  // namespace host
