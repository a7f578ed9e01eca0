#include "tools/pi_decode.h"

#include <algorithm>

#include "piload/decode.h"
#include "platform/pc98.h"

namespace pitool {

namespace {

constexpr const char* DOS_NAME = "PITOOL.PI";  // the name the file is served under

// Keeps the picture's own pixels as colour numbers.
struct Collect {
  std::vector<uint8_t>& pixels;
  std::size_t filled = 0;
  void begin_picture(const piload::LoaderWorkArea& area) {
    pixels.assign(static_cast<std::size_t>(area.width) * area.height, 0);
    filled = 0;
  }
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(width) * count, pixels.size() - filled);
    for (std::size_t i = 0; i < n; ++i) pixels[filled + i] = lines[i] >> 4;
    filled += n;
  }
};

}  // namespace

int16_t decode_pi(const std::vector<uint8_t>& file, unsigned work_size, DecodedPi& out) {
  pc98::reset();
  pc98::serve_file(DOS_NAME, file);
  // A zeroed buffer, its work area on the buffer's first byte, as the program's first load of it
  // finds it.
  std::vector<uint8_t> storage(work_size + 16, 0);
  const auto start = reinterpret_cast<uintptr_t>(storage.data());
  uint8_t* work = storage.data() + ((16 - (start & 15)) & 15);
  out = DecodedPi{};
  Collect sink{out.pixels};
  const int16_t status =
      piload::decode_file(DOS_NAME, work, static_cast<uint16_t>(work_size), sink, 0, &out.header);
  pc98::machine().files.served.erase(DOS_NAME);  // the bytes are not kept past the decode
  return status;
}

std::vector<files::Rgb8> rgb_palette(const piload::PiHeader& header) {
  std::vector<files::Rgb8> palette;
  for (const auto& c : header.palette) {
    palette.push_back(files::Rgb8{pc98::level_to_8bit(c[0]), pc98::level_to_8bit(c[1]),
                                  pc98::level_to_8bit(c[2])});
  }
  return palette;
}

std::string status_name(int16_t status) {
  switch (status) {
    case PI_OK:
      return "PI_OK (0)";
    case PI_WORK_TOO_SMALL:
      return "PI_WORK_TOO_SMALL (-8): the work buffer is too small";
    case PI_NOT_PI:
      return "PI_NOT_PI (-31): not a Pi file";
    case PI_NOT_16_COLOURS:
      return "PI_NOT_16_COLOURS (-32): not a 16-colour picture";
    case PI_BAD_SIZE:
      return "PI_BAD_SIZE (-33): width 0, height 0 or width over 1280";
    case PI_SHORT_FILE:
      return "PI_SHORT_FILE (-34): the file ends inside its header";
    case pc98::DOS_FILE_NOT_FOUND:
      return "DOS_FILE_NOT_FOUND (2)";
    case pc98::DOS_PATH_NOT_FOUND:
      return "DOS_PATH_NOT_FOUND (3)";
    case pc98::DOS_NO_HANDLE:
      return "DOS_NO_HANDLE (4)";
    case pc98::DOS_ACCESS_DENIED:
      return "DOS_ACCESS_DENIED (5)";
    case pc98::DOS_INVALID_HANDLE:
      return "DOS_INVALID_HANDLE (6)";
    default:
      return (status < 0 ? "loader status (" : "DOS error (") + std::to_string(status) + ")";
  }
}

}  // namespace pitool
