// The decoder's parts that do not depend on the sink.
#include "piload/decoder.h"

namespace piload {

void build_colour_table(LoaderWorkArea& area) {
  // Entry k of list c is colour (c - k) mod 16, in pixel form.
  for (unsigned c = 0; c < 16; ++c) {
    for (unsigned k = 0; k < 16; ++k) {
      area.colour_table[16 * c + k] = static_cast<uint8_t>(((c - k) & 15) << 4);
    }
  }
}

NextBlock read_next_block(Load& load, int error) {
  if (error != 0) return {load.input_begin, error};
  const RefillResult result = refill_input(load);
  return {load.in, result.error};
}

}  // namespace piload
