// One load in progress: its work area, its input bounds and the steps every load shares, from
// placing the work area to the way a load ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "piload/pi_load.h"
#include "piload/work_area.h"

namespace piload {

// What the caller of a load gave.
struct LoadRequest {
  const char* name = nullptr;             // a zero-terminated name, or
  const uint8_t* counted_name = nullptr;  // a length byte and that many characters
  void* work = nullptr;
  uint16_t work_size = 0;
  int16_t x = 0;
  int16_t y = 0;
  int16_t fade_level = 0;
  LoadOptions options = 0;
};

// The bounds fixed for one load and the input position. Lives only during the load.
struct Load {
  LoaderWorkArea* area = nullptr;
  uint8_t* input_begin = nullptr;    // offset 0x1f60
  uint8_t* input_end = nullptr;      // the end of the usable room
  uint8_t* in = nullptr;             // the next input byte; never rests on input_end
  uint8_t* delivered_end = nullptr;  // the end of the bytes the last read delivered
  const char* dos_name = nullptr;
};

// Places the work area and checks its size, then stores the arguments, fixes the input bounds,
// opens the file and reads its first block. False with the load's status when the load ends
// here (work too small, or the open or the first read failed; no file is then left open).
bool begin_load(const LoadRequest& request, Load& load, int16_t& status);

// Reads the next block into the input buffer and puts the input position on its first byte.
// The bytes past those the read delivered keep what they held. Gives back the read's result:
// the count delivered, or its DOS error.
struct RefillResult {
  int error = 0;
  uint16_t count = 0;
};
RefillResult refill_input(Load& load);

// Every ending after the open: page 0 again if output had moved on to page 1, the file closed,
// the status passed back.
int16_t end_load(Load& load, int16_t status);

// The work area of the most recent load that passed the size check, or none.
LoaderWorkArea* last_work_area();

// For a caller about to free a buffer it gave to loads: when the last work area lies in the
// `size` bytes at `buffer`, there is none any more, and a fade does nothing.
void forget_work_area(const void* buffer, std::size_t size);

}  // namespace piload
