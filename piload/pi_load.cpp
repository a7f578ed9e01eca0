// The call interface: placing and checking the work area, storing the load's arguments, opening
// and reading the file, and the one way every load ends.
#include "piload/pi_load.h"

#include <cstring>

#include "piload/decode.h"
#include "piload/load.h"
#include "piload/plane_writer.h"
#include "platform/pc98.h"

namespace piload {

namespace {

// The fade acts on the last load's work area; loads on several threads (each on a machine of its
// own) each have theirs.
thread_local LoaderWorkArea* the_last_work_area = nullptr;

}  // namespace

LoaderWorkArea* last_work_area() {
  return the_last_work_area;
}

void forget_work_area(const void* buffer, std::size_t size) {
  const auto start = reinterpret_cast<uintptr_t>(buffer);
  const auto area = reinterpret_cast<uintptr_t>(the_last_work_area);
  if (the_last_work_area != nullptr && area >= start && area - start < size) {
    the_last_work_area = nullptr;
  }
}

int16_t read_file_header(const char* name, void* work, uint16_t work_size, PiHeader& header,
                         LoadOptions options) {
  const LoadRequest request = tool_request(name, work, work_size, options);
  header = PiHeader{};
  Load load;
  int16_t status = PI_OK;
  if (!begin_load(request, load, status)) return status;
  return end_load(load, read_header(load, &header));
}

bool begin_load(const LoadRequest& request, Load& load, int16_t& status) {
  // The work area starts at the buffer's first 16-byte boundary.
  const auto start = reinterpret_cast<uintptr_t>(request.work);
  const uintptr_t skipped = (16 - (start & 15)) & 15;
  const uint16_t usable = request.work_size > skipped ? request.work_size - skipped : 0;
  if (usable < MIN_USABLE_SIZE) {
    status = PI_WORK_TOO_SMALL;
    return false;
  }
  auto* area = reinterpret_cast<LoaderWorkArea*>(static_cast<uint8_t*>(request.work) + skipped);
  the_last_work_area = area;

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

  const pc98::DosResult opened = pc98::dos_open(load.dos_name);
  if (!opened.ok()) {
    status = static_cast<int16_t>(opened.error);
    return false;
  }
  area->file_handle = opened.value;

  const RefillResult first = refill_input(load);
  if (first.error != 0) {
    status = end_load(load, static_cast<int16_t>(first.error));
    return false;
  }
  status = PI_OK;
  return true;
}

RefillResult refill_input(Load& load) {
  LoaderWorkArea& area = *load.area;
  const pc98::DosResult read = pc98::dos_read(area.file_handle, load.input_begin, area.read_size);
  load.in = load.input_begin;
  if (!read.ok()) return {read.error, 0};
  load.delivered_end = load.input_begin + read.value;
  return {0, read.value};
}

int16_t end_load(Load& load, int16_t status) {
  LoaderWorkArea& area = *load.area;
  if (area.state_flags & FLAG_PAGE1) pc98::out(pc98::PORT_DRAW_PAGE, 0);
  pc98::dos_close(area.file_handle);
  return status;
}

}  // namespace piload

int16_t pi_load(const char* name, void* work, uint16_t work_size, int16_t x, int16_t y,
                int16_t fade_level, LoadOptions options) {
  const piload::LoadRequest request{.name = name,
                                    .work = work,
                                    .work_size = work_size,
                                    .x = x,
                                    .y = y,
                                    .fade_level = fade_level,
                                    .options = options};
  piload::PlaneWriter planes;
  return piload::run_load(request, planes);
}

int16_t pi_load_counted(const uint8_t* name, void* work, uint16_t work_size, int16_t x, int16_t y,
                        int16_t fade_level, LoadOptions options) {
  const piload::LoadRequest request{.counted_name = name,
                                    .work = work,
                                    .work_size = work_size,
                                    .x = x,
                                    .y = y,
                                    .fade_level = fade_level,
                                    .options = options};
  piload::PlaneWriter planes;
  return piload::run_load(request, planes);
}
