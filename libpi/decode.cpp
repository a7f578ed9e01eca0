// The decode from memory: a work buffer per call, the header and the pixels in one pass.
#include "libpi/decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "libpi/memory.h"
#include "libpi/sink.h"
#include "libpi/status.h"
#include "libpi/work_area.h"

namespace pi {
namespace {

// The picture's pixels into the room taken once its size is known; no room refuses the picture
// before its body is read.
struct PixelSink {
  PixelRoom room;
  uint8_t* pixels = nullptr;
  std::size_t row = 0;  // the bytes of a row in the room's form
  std::size_t total = 0;
  std::size_t filled = 0;
  // Called once the header has given the size. A null from take becomes PI_NO_MEMORY, which ends
  // the load before any pixel is written.
  int begin_picture(const LoaderWorkArea& area) {
    row = row_bytes(room.form, area.width);
    total = row * area.height;
    pixels = room.take(total, room.context);
    return pixels == nullptr ? PI_NO_MEMORY : PI_OK;
  }
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    if (room.form == PixelForm::colour_numbers) {
      // The rows side by side, as the lines come: one run for the group.
      std::size_t n = std::size_t{width} * count;
      // Keeps the write inside the room, whatever the number of lines handed over.
      if (n > total - filled) n = total - filled;
      to_colour_numbers(lines, pixels + filled, n);
      filled += n;
    } else {
      for (unsigned l = 0; l < count && filled < total; ++l, filled += row) {
        to_packed_pairs(lines + std::size_t{l} * width, pixels + filled, width);
      }
    }
    // Asks for the room of the next four rows, cut to what is left, before the next group is
    // written there.
    prefetch_for_writing(pixels + filled, std::min(4 * row, total - filled));
  }
};

}  // namespace

CallBuffer::CallBuffer(unsigned work_size) {
  if (work_size <= sizeof local_) {
    std::memset(local_, 0, work_size);
    work_ = local_;
  } else {
    // The 16 spare bytes let the start move up to a 16-byte boundary with work_size bytes still
    // after it. If calloc fails, work_ stays null and ok() reports it.
    heap_.reset(static_cast<unsigned char*>(std::calloc(work_size + 16, 1)));
    if (heap_ != nullptr) {
      const auto start = reinterpret_cast<uintptr_t>(heap_.get());
      // An address ending in 8 moves up by 8; one already on the boundary gives 16 & 15, which is
      // 0.
      work_ = heap_.get() + ((16 - (start & 15)) & 15);
    }
  }
}

// The checks run in a fixed order, so an input with several faults gets the first one's status.
// Null data with size 0 passes here.
int check_input(const void* data, std::size_t size, unsigned work_size) {
  if (size > PI_MAX_INPUT_BYTES) return PI_TOO_LARGE;
  if (data == nullptr && size != 0) return PI_NULL_POINTER;
  if (work_size > 65535) return PI_BAD_WORK_SIZE;
  if (work_size < MIN_USABLE_SIZE) return PI_WORK_TOO_SMALL;
  return PI_OK;
}

int read_picture_header(std::span<const uint8_t> file, PiHeader& header) {
  // Cleared before any check, so a refusal leaves nothing of an earlier picture in it.
  header = PiHeader{};
  if (const int status = check_input(file.data(), file.size(), PROGRAM_WORK_SIZE);
      status != PI_OK) {
    return status;
  }
  try {
    const CallBuffer buffer(PROGRAM_WORK_SIZE);
    if (!buffer.ok()) return PI_NO_MEMORY;
    return read_memory_header(file.data(), file.size(), buffer.work(), PROGRAM_WORK_SIZE, &header);
  } catch (const std::bad_alloc&) {
    return PI_NO_MEMORY;
  }
}

int decode(std::span<const uint8_t> file, unsigned work_size, PiHeader& header, PixelRoom room,
           FileLines& lines) {
  header = PiHeader{};
  // Set again only on PI_OK. A zeroed FileLines also answers complete() with true, so the status
  // has to be looked at first.
  lines = FileLines{};
  if (const int status = check_input(file.data(), file.size(), work_size); status != PI_OK) {
    return status;
  }
  try {
    const CallBuffer buffer(work_size);
    if (!buffer.ok()) return PI_NO_MEMORY;
    PixelSink sink{room};
    // The cast loses nothing, as check_input has refused work sizes over 65,535.
    const MemoryDecode decoded = decode_memory(file.data(), file.size(), buffer.work(),
                                               static_cast<uint16_t>(work_size), sink, &header);
    if (decoded.status != PI_OK) return decoded.status;
    lines = FileLines{decoded.lines_from_file, header.height};
    return PI_OK;
  } catch (const std::bad_alloc&) {
    return PI_NO_MEMORY;
  }
}

// Decodes through a room that resizes out.pixels. The lambda captures nothing, so that it converts
// to a plain function pointer, and gets the vector through context. If resize throws bad_alloc,
// the decode called below turns it into PI_NO_MEMORY.
int decode(std::span<const uint8_t> file, unsigned work_size, DecodedPicture& out) {
  out.pixels.clear();
  const PixelRoom room{[](std::size_t bytes, void* context) -> uint8_t* {
                         auto& pixels = *static_cast<std::vector<uint8_t>*>(context);
                         pixels.resize(bytes);
                         return pixels.data();
                       },
                       &out.pixels};
  const int status = decode(file, work_size, out.header, room, out.lines);
  if (status != PI_OK) {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(out.pixels);
    out.lines = FileLines{};
  }
  return status;
}

std::string cut_body_message(const FileLines& lines) {
  return "the body ends early: " + std::to_string(lines.from_file) + " of " +
         std::to_string(lines.height) + " lines come from the file";
}

Result<DecodedPicture> decode_picture(std::span<const uint8_t> file, unsigned work_size) {
  DecodedPicture picture;
  // A body that ends early is still PI_OK and comes back as a picture; its lines member tells how
  // much came from the file.
  if (const int status = decode(file, work_size, picture); status != PI_OK) {
    return status_fault(status);
  }
  return picture;
}

}  // namespace pi
