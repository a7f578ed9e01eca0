#include "tools/pi_decode.h"

#include <bit>

#include "libpi/levels.h"

namespace pitool {

namespace {

// A status other than PI_OK in pitool's words: memory that runs out is said as it is anywhere
// else in pitool; any other refusal is the loader's, named.
pi::Fault refusal(int status) {
  if (status == PI_NO_MEMORY) return pi::Fault{pi::Fault::Kind::no_memory, "out of memory"};
  return pi::status_fault(status);
}

}  // namespace

pi::Result<DecodedPi> decode_pi(const std::vector<uint8_t>& file, unsigned work_size) {
  DecodedPi out;
  if (const int status = pi::decode(file, work_size, out); status != PI_OK) return refusal(status);
  return out;
}

pi::Result<PackedPi> decode_pi_packed(const std::vector<uint8_t>& file, unsigned work_size) {
  PackedPi out;
  const pi::PixelRoom room{[](std::size_t bytes, void* context) -> uint8_t* {
                             auto& packed = *static_cast<std::vector<uint8_t>*>(context);
                             packed.resize(bytes);
                             return packed.data();
                           },
                           &out.packed, pi::PixelForm::packed_pairs};
  if (const int status = pi::decode(file, work_size, out.header, room, out.lines);
      status != PI_OK) {
    return refusal(status);
  }
  return out;
}

int colours_used_packed(const std::vector<uint8_t>& packed, unsigned width) {
  const std::size_t row = (std::size_t{width} + 1) / 2;
  unsigned seen = 0;
  for (std::size_t at = 0; at < packed.size(); at += row) {
    // An odd width's last byte holds one pixel, in its high four bits.
    const std::size_t whole = width / 2;
    for (std::size_t b = 0; b < whole; ++b) {
      seen |= 1u << (packed[at + b] >> 4) | 1u << (packed[at + b] & 15);
    }
    if (whole != row) seen |= 1u << (packed[at + whole] >> 4);
  }
  return std::popcount(seen);
}

pi::Result<pi::PiHeader> read_picture_header(const std::vector<uint8_t>& file) {
  pi::PiHeader header;
  if (const int status = pi::read_picture_header(file, header); status != PI_OK) {
    return refusal(status);
  }
  return header;
}

std::vector<files::Rgb8> rgb_palette(const pi::PiHeader& header) {
  std::vector<files::Rgb8> palette;
  for (const auto& c : header.palette) {
    palette.push_back(
        files::Rgb8{pi::level_to_8bit(c[0]), pi::level_to_8bit(c[1]), pi::level_to_8bit(c[2])});
  }
  return palette;
}

}  // namespace pitool
