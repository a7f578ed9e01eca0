// The course of one load, shared by pi_load and by tools' loads into their own sinks.
#pragma once

#include <cstdint>

#include "piload/decoder.h"
#include "piload/header.h"
#include "piload/load.h"
#include "piload/palette.h"
#include "piload/pi_load.h"
#include "piload/sink.h"
#include "piload/work_area.h"

namespace piload {

// Runs a whole load into `sink` and returns its status. Every ending after the open goes
// through end_load, so the file is closed and page 0 selected again whatever happened.
template <LineSink Sink>
int16_t run_load(const LoadRequest& request, Sink& sink, PiHeader* header = nullptr) {
  Load load;
  int16_t status = PI_OK;
  if (!begin_load(request, load, status)) return status;
  status = read_header(load, header);
  if (status == PI_OK) {
    LoaderWorkArea& area = *load.area;
    if (area.options & OPT_SET_PALETTE) apply_palette(area);
    if constexpr (requires { sink.begin_picture(area); }) sink.begin_picture(area);
    status = decode_picture(load, LineSinkRef(sink)).status;
  }
  return end_load(load, status);
}

}  // namespace piload
