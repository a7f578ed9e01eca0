// For the tests, benchmarks and fuzz targets of the program's loads: a load of a DOS file through
// the loader's own input, header reader and decoder with a sink of the caller's choice in place
// of the graphics planes, and the header alone. (A tool that holds a file's bytes decodes them
// with the picture core, libpi/decode.h, with no machine.)
//
// A sink receives each complete group of four decoded lines:
//   void begin_picture(const LoaderWorkArea&)   optional; once, after the header, before any
//                                               line (width, height, palette, placement)
//   void begin_group()                          optional; at every group, before the history
//                                               lines are taken from it
//   void write_lines(const uint8_t* lines, uint16_t width, unsigned count)
//                                               count lines (1 to 4) of width bytes each, top to
//                                               bottom; one byte a pixel, its colour number in
//                                               bits 7-4, bits 3-0 zero
// Only the lines that belong to the picture are handed over; a load that fails part-way has
// handed over the groups before the failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libpi/header.h"
#include "libpi/load.h"
#include "libpi/sink.h"
#include "libpi/work_area.h"
#include "piload/pi_load.h"
#include "piload/pipeline.h"

namespace piload {

// A tool's load: the file's own position, the palette at its stored levels.
inline LoadRequest tool_request(const char* name, void* work, uint16_t work_size,
                                LoadOptions options) {
  return LoadRequest{.name = name,
                     .work = work,
                     .work_size = work_size,
                     .x = -1,
                     .y = -1,
                     .fade_level = 100,
                     .options = options};
}

// Loads the DOS file `name` (a host file or one served by pc98::serve_file) into `sink`, the
// work area in `work`. The picture takes the file's position; `options` are a load's options
// (OPT_SET_PALETTE and OPT_SET_MODE reach the display as in a load, OPT_ECHO_COMMENT the
// console). When `header` is given it receives the header as read, also after a failed load as
// far as the header was read. Returns the load's status.
template <pi::LineSink Sink>
int16_t decode_file(const char* name, void* work, uint16_t work_size, Sink& sink,
                    LoadOptions options = 0, PiHeader* header = nullptr) {
  return run_load(tool_request(name, work, work_size, options), sink, header);
}

// Reads only the header of the DOS file `name`; the file is closed again and nothing is drawn.
inline int16_t read_file_header(const char* name, void* work, uint16_t work_size, PiHeader& header,
                                LoadOptions options = 0) {
  const LoadRequest request = tool_request(name, work, work_size, options);
  header = PiHeader{};
  Load load;
  int16_t status = PI_OK;
  if (!begin_load(request, load, status)) return status;
  return end_load(load, read_header(load, &header));
}

}  // namespace piload
