// The browser benchmark's module (web/tests/bench.mjs): the program's loads, timed on a
// machine of its own. It is built beside the site, never into it, so the pages carry none of it.
#include <emscripten.h>

#include <cstdint>
#include <vector>

#include "piload/pi_load.h"
#include "platform/pc98.h"

namespace {

// The program's loads: its work size, at its own options.
alignas(16) uint8_t work[PROGRAM_WORK_SIZE];

}  // namespace

extern "C" {

// Serves the file on a machine of its own and loads it `loads` times as the program does (whole
// loads into the planes at full brightness); gives the last status.
EMSCRIPTEN_KEEPALIVE int web_bench_loads(const uint8_t* bytes, int size, int loads) {
  pc98::ServedLoad served(std::vector<uint8_t>(bytes, bytes + size));
  int16_t status = 0;
  for (int i = 0; i < loads; ++i)
    status = pi_load(served.name(), work, PROGRAM_WORK_SIZE, 0, 0, 100, PROGRAM_OPTIONS);
  return status;
}

}  // extern "C"
