// The parts of a load that need no machine: placing the work area, storing the arguments and
// taking the file's blocks from the load's source.
#include "libpi/load.h"

#include <cstring>

namespace pi {

bool prepare_load(const LoadRequest& request, Load& load) {
  // The work area starts at the buffer's first 16-byte boundary.
  const auto start = reinterpret_cast<uintptr_t>(request.work);
  const uintptr_t skipped = (16 - (start & 15)) & 15;
  const uint16_t usable = request.work_size > skipped ? request.work_size - skipped : 0;
  if (usable < MIN_USABLE_SIZE) return false;
  auto* area = reinterpret_cast<LoaderWorkArea*>(static_cast<uint8_t*>(request.work) + skipped);

  load.area = area;
  load.dos_name = request.name;
  if (request.counted_name != nullptr) {
    const uint8_t length = request.counted_name[0];
    std::memmove(area->file_name, request.counted_name + 1, length);
    area->file_name[length] = '\0';
    load.dos_name = area->file_name;
  }

  area->pos_x = request.x;
  area->pos_y = request.y;
  area->options = static_cast<uint8_t>(request.options & 0xff);
  area->transparent_colour = static_cast<uint8_t>(request.options >> 8);
  area->fade_level = static_cast<uint8_t>(request.fade_level & 0xff);
  area->state_flags = 0;

  area->read_size = usable - INPUT_BUFFER_OFFSET;
  load.input_begin = area->input_buffer();
  load.input_end = area->bytes() + usable;
  return true;
}

RefillResult refill_input(Load& load) {
  const RefillResult read = load.source->read(*load.area, load.input_begin, load.area->read_size);
  load.in = load.input_begin;
  if (read.error == 0) load.delivered_end = load.input_begin + read.count;
  return read;
}

}  // namespace pi
