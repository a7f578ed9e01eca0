#include "tools/pi_decode.h"

#include <bit>
#include <new>

#include "libpi/levels.h"

namespace pitool {

namespace {

// Memory that runs out inside the core is pitool's own fault of that kind, said as such.
int checked(int status) {
  if (status == PI_NO_MEMORY) throw std::bad_alloc();
  return status;
}

}  // namespace

int16_t decode_pi(const std::vector<uint8_t>& file, unsigned work_size, DecodedPi& out) {
  return static_cast<int16_t>(checked(pi::decode(file, work_size, out)));
}

int16_t decode_pi_packed(const std::vector<uint8_t>& file, unsigned work_size, PackedPi& out) {
  out.packed.clear();
  const pi::PixelRoom room{[](std::size_t bytes, void* context) -> uint8_t* {
                             auto& packed = *static_cast<std::vector<uint8_t>*>(context);
                             packed.resize(bytes);
                             return packed.data();
                           },
                           &out.packed, pi::PixelForm::packed_pairs};
  const int status = checked(pi::decode(file, work_size, out.header, room, out.lines));
  if (status != PI_OK) std::vector<uint8_t>().swap(out.packed);
  return static_cast<int16_t>(status);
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

int read_picture_header(const std::vector<uint8_t>& file, pi::PiHeader& header) {
  return checked(pi::read_picture_header(file, header));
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
