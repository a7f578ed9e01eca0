// One load in progress: its request and options, its work area, its input bounds and the steps
// every load shares, whatever its file comes from. The program's loads add the open, the DOS
// reads and the way a load ends (piload/pipeline.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpi/status.h"
#include "libpi/work_area.h"

namespace pi {

// The work size the program passes with every load, which the tools take by default to read a
// picture as the program does.
inline constexpr uint16_t PROGRAM_WORK_SIZE = 10000;

// A load's options: bits 0-7 flags, bits 8-15 a transparent colour.
using LoadOptions = uint16_t;
inline constexpr LoadOptions OPT_SET_PALETTE = 0x0001;
inline constexpr LoadOptions OPT_ECHO_COMMENT = 0x0004;
inline constexpr LoadOptions OPT_SET_MODE = 0x0008;
inline constexpr LoadOptions OPT_LUMA_PALETTE = 0x0010;
inline constexpr LoadOptions OPT_TRANSPARENT = 0x0040;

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

// Reads the next block into the input buffer and puts the input position on its first byte.
// The bytes past those the read delivered keep what they held. Gives back the read's result.
RefillResult refill_input(Load& load);

}  // namespace pi
