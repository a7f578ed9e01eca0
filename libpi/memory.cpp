// A load from memory: the source and the header alone.
#include "libpi/memory.h"

#include <algorithm>
#include <cstring>

namespace pi {

RefillResult MemorySource::read(const LoaderWorkArea&, uint8_t* into, uint16_t size) {
  // The minimum is taken in size_t: with 65536 bytes left, narrowing left_ first would give 0, a
  // false end of file.
  const auto count = static_cast<uint16_t>(std::min<std::size_t>(size, left_));
  // An empty file may come with null data, which memcpy may not be given even for zero bytes.
  if (count != 0) std::memcpy(into, data_, count);
  data_ += count;
  left_ -= count;
  return {0, count};
}

int16_t read_memory_header(const uint8_t* data, std::size_t size, void* work, uint16_t work_size,
                           PiHeader* header) {
  MemorySource source(data, size);
  const LoadRequest request{
      .work = work, .work_size = work_size, .x = -1, .y = -1, .fade_level = 100};
  Load load;
  if (!prepare_load(request, load)) return PI_WORK_TOO_SMALL;
  load.source = &source;
  // Needs load.source set; prepare_load leaves load.in null, and this puts it on the first block
  // for read_header.
  refill_input(load);
  return read_header(load, header);
}

}  // namespace pi
