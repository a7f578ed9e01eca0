// Many conversions side by side, on threads of this process: one file's fault stops no other.
// A step that uses the one emulated machine takes its turn on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace pitool {

struct BatchItem {
  std::string input;
  std::string output;
};

// One file's conversion: its exit code; its message lines go to the streams' error.
using FileStep = std::function<int(const BatchItem&, const Streams&)>;

struct BatchOptions {
  unsigned jobs = 1;      // conversions at once
  bool progress = false;  // draw the progress line through Streams::progress
};

// Runs step for every item, at most jobs at once, and passes each file's message lines on as
// that file ends. Returns EXIT_OK when every file was converted, else EXIT_BAD_FILE.
int run_batch(const std::vector<BatchItem>& items, const FileStep& step,
              const BatchOptions& options, const Streams& streams);

// The processors this process may run on.
unsigned available_cores();

}  // namespace pitool
