// A load from a file held in memory, with no machine: the same header reader and decoder as the
// program's loads, the file handed out block by block as DOS's reads hand out a file, so that a
// picture decodes here exactly as a load of the program shows it, a file cut short included.
// All the state lives in the caller's work buffer; nothing is shared between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "libpi/decoder.h"
#include "libpi/header.h"
#include "libpi/load.h"
#include "libpi/sink.h"
#include "libpi/work_area.h"

namespace pi {

// The file's bytes in order, as many as each read asks for while they last.
class MemorySource final : public LoadSource {
 public:
  MemorySource(const uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  RefillResult read(const LoaderWorkArea& area, uint8_t* into, uint16_t size) override;
  // No console and no display.
  void echo(uint8_t) override {}
  void set_graphics_mode(LoaderWorkArea&, uint8_t, uint8_t) override {}

 private:
  const uint8_t* data_;
  std::size_t left_;
};

// What a decode from memory gives: the status (PI_OK, PI_WORK_TOO_SMALL or a header's status)
// and how many lines came from the file's own bytes.
struct MemoryDecode {
  int16_t status = PI_OK;
  unsigned lines_from_file = 0;
};

// Reads the header of the file in `data` with a work area in `work` (`work_size` bytes, of which
// those from the first 16-byte boundary are used, as a load uses its buffer). `header`, when
// given, receives the header as far as it was read.
int16_t read_memory_header(const uint8_t* data, std::size_t size, void* work, uint16_t work_size,
                           PiHeader* header);

// Decodes the file in `data` into `sink` (see sink.h for a sink's calls) with a work area in
// `work`, as a tool's load: the file's own position, the palette at its stored levels, nothing
// sent anywhere. The header is read once: a sink's begin_picture that gives a status other than
// PI_OK (a buffer too small for the picture, no memory for it) ends the decode there, before a
// bit of the body is read, and that status is the result. The bytes of the input buffer that a
// cut file's last lines are made from are those `work` held.
template <LineSink Sink>
MemoryDecode decode_memory(const uint8_t* data, std::size_t size, void* work, uint16_t work_size,
                           Sink& sink, PiHeader* header = nullptr) {
  MemorySource source(data, size);
  const LoadRequest request{
      .work = work, .work_size = work_size, .x = -1, .y = -1, .fade_level = 100};
  Load load;
  if (!prepare_load(request, load)) return {PI_WORK_TOO_SMALL, 0};
  load.source = &source;
  refill_input(load);  // reads from memory do not fail
  MemoryDecode result;
  result.status = read_header(load, header);
  if (result.status != PI_OK) return result;
  if constexpr (requires { sink.begin_picture(*load.area); }) {
    if constexpr (std::is_void_v<decltype(sink.begin_picture(*load.area))>) {
      sink.begin_picture(*load.area);
    } else if (const int status = sink.begin_picture(*load.area); status != PI_OK) {
      result.status = static_cast<int16_t>(status);
      return result;
    }
  }
  const Decoded decoded = decode_picture(load, LineSinkRef(sink));
  result.status = decoded.status;
  result.lines_from_file = decoded.lines_from_file;
  return result;
}

}  // namespace pi
