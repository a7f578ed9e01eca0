#include "tools/pi_decode.h"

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

FileLines lines_from_file(const std::vector<uint8_t>& file) {
  DecodedPi decoded;
  decode_pi(file, DEFAULT_WORK_SIZE, decoded);
  return decoded.lines;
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
