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

void BitReader::refill() {
  if (error_ != 0) {
    in_ = load_.input_begin;  // after a failed read the block is only gone over again
    return;
  }
  const RefillResult result = refill_input(load_);
  in_ = load_.in;
  error_ = result.error;
}

}  // namespace piload
