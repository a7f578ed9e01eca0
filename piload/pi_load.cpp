// The call interface: placing and checking the work area, storing the load's arguments, opening
// and reading the file, and the one way every load ends.
#include "piload/pi_load.h"

#include <cstring>

#include "libpi/load.h"
#include "piload/palette.h"
#include "piload/pipeline.h"
#include "piload/plane_writer.h"
#include "platform/pc98.h"

namespace piload {

using pi::RefillResult;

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

namespace {

// The program's loads read their file through DOS; the header echoes to DOS's console and sets
// the display up. The source holds nothing of its own.
class DosSource final : public pi::LoadSource {
 public:
  RefillResult read(const LoaderWorkArea& area, uint8_t* into, uint16_t size) override {
    const pc98::DosResult read = pc98::dos_read(area.file_handle, into, size);
    if (!read.ok()) return {read.error, 0};
    return {0, read.value};
  }
  void echo(uint8_t byte) override { pc98::dos_write_char(byte); }
  void set_graphics_mode(LoaderWorkArea& area, uint8_t aspect_first,
                         uint8_t aspect_second) override {
    piload::set_graphics_mode(area, aspect_first, aspect_second);
  }
};

}  // namespace

bool begin_load(const LoadRequest& request, Load& load, int16_t& status) {
  if (!prepare_load(request, load)) {
    status = PI_WORK_TOO_SMALL;
    return false;
  }
  LoaderWorkArea* area = load.area;
  the_last_work_area = area;
  static DosSource dos;
  load.source = &dos;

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

int16_t end_load(Load& load, int16_t status) {
  LoaderWorkArea& area = *load.area;
  if (area.state_flags & pi::FLAG_PAGE1) pc98::out(pc98::PORT_DRAW_PAGE, 0);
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
