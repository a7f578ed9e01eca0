// The course of one of the program's loads: the file opened through DOS, its blocks read, the
// header and body through the picture core, and the one way every load ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libpi/decoder.h"
#include "libpi/header.h"
#include "libpi/load.h"
#include "libpi/sink.h"
#include "libpi/work_area.h"
#include "piload/palette.h"
#include "piload/pi_load.h"

namespace piload {

using pi::Load;
using pi::LoaderWorkArea;
using pi::LoadRequest;
using pi::PiHeader;

// The program's loads: prepare_load, then the file opened through DOS and its first block read.
// False with the load's status when the load ends here (work too small, or the open or the first
// read failed; no file is then left open).
bool begin_load(const LoadRequest& request, Load& load, int16_t& status);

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

// Runs a whole load into `sink` and returns its status. Every ending after the open goes
// through end_load, so the file is closed and page 0 selected again whatever happened.
template <pi::LineSink Sink>
int16_t run_load(const LoadRequest& request, Sink& sink, pi::PiHeader* header = nullptr) {
  Load load;
  int16_t status = PI_OK;
  if (!begin_load(request, load, status)) return status;
  status = pi::read_header(load, header);
  if (status == PI_OK) {
    LoaderWorkArea& area = *load.area;
    if (area.options & OPT_SET_PALETTE) apply_palette(area);
    if constexpr (requires { sink.begin_picture(area); }) sink.begin_picture(area);
    status = pi::decode_picture(load, pi::LineSinkRef(sink)).status;
  }
  return end_load(load, status);
}

}  // namespace piload
