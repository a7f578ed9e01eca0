// One load in progress: its work area, its input bounds and the steps every load shares, from
// placing the work area to the way a load ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The result of one block read: the count delivered, or the read's DOS error.
struct RefillResult {
  int error = 0;
  uint16_t count = 0;
};

// Where a load's file comes from and what its header reaches beyond the work area: DOS's file
// and console and the display for the program's loads, bytes in memory and nothing else for the
// library's. The decoder and the header reader know nothing else of the machine.
class LoadSource {
 public:
  // Up to `size` bytes of the file, the next ones, into `into`; the area's file_handle is the
  // file DOS opened.
  virtual RefillResult read(const LoaderWorkArea& area, uint8_t* into, uint16_t size) = 0;
  // A comment byte, with OPT_ECHO_COMMENT.
  virtual void echo(uint8_t byte) = 0;
  // The display mode for the aspect bytes, with OPT_SET_MODE.
  virtual void set_graphics_mode(LoaderWorkArea& area, uint8_t aspect_first,
                                 uint8_t aspect_second) = 0;

 protected:
  ~LoadSource() = default;
};

// The bounds fixed for one load and the input position. Lives only during the load.
struct Load {
  LoaderWorkArea* area = nullptr;
  LoadSource* source = nullptr;
  uint8_t* input_begin = nullptr;    // offset 0x1f60
  uint8_t* input_end = nullptr;      // the end of the usable room
  uint8_t* in = nullptr;             // the next input byte; never rests on input_end
  uint8_t* delivered_end = nullptr;  // the end of the bytes the last read delivered
  const char* dos_name = nullptr;
};

// Places the work area and checks its size, then stores the arguments and fixes the input
// bounds; nothing is read. False when the usable size is too small (nothing has happened).
bool prepare_load(const LoadRequest& request, Load& load);

// The program's loads: prepare_load, then the file opened through DOS and its first block read.
// False with the load's status when the load ends here (work too small, or the open or the first
// read failed; no file is then left open).
bool begin_load(const LoadRequest& request, Load& load, int16_t& status);

// Reads the next block into the input buffer and puts the input position on its first byte.
// The bytes past those the read delivered keep what they held. Gives back the read's result.
RefillResult refill_input(Load& load);

// Every ending after the open of the program's loads: page 0 again if output had moved on to page
// 1, the file closed, the status passed back.
int16_t end_load(Load& load, int16_t status);

// The work area of the most recent load that passed the size check, or none.
LoaderWorkArea* last_work_area();

// For a caller about to free a buffer it gave to loads: when the last work area lies in the
// `size` bytes at `buffer`, there is none any more, and a fade does nothing.
void forget_work_area(const void* buffer, std::size_t size);

// A zeroed buffer for loads, freed only once the loader no longer refers to it: a fade then finds
// no work area rather than freed memory.
class WorkBuffer {
 public:
  explicit WorkBuffer(unsigned size) : storage_(size + 16, 0) {}
  ~WorkBuffer() { forget_work_area(storage_.data(), storage_.size()); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  // The work area on the buffer's first 16-byte boundary, with `size` bytes after it.
  uint8_t* work() {
    const auto start = reinterpret_cast<uintptr_t>(storage_.data());
    return storage_.data() + ((16 - (start & 15)) & 15);
  }

 private:
  std::vector<uint8_t> storage_;
};

}  // namespace piload
