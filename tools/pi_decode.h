// A Pi file held in memory decoded to its colour numbers through the loader's own input, header
// reader and decoder, as a load of the program reads it. pitool decode and the desktop's image
// loader both take their pixels from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/png.h"
#include "piload/header.h"
#include "piload/pi_load.h"

namespace pitool {

inline constexpr unsigned DEFAULT_WORK_SIZE = PROGRAM_WORK_SIZE;

struct DecodedPi {
  piload::PiHeader header;      // as far as it was read, also after a failed load
  std::vector<uint8_t> pixels;  // colour numbers 0-15, row by row, width x height
};

// Decodes the file on a machine fresh from power-on, the work area on a zeroed buffer of
// work_size bytes (1-65535). Returns the load's status: PI_OK, or the status the load ended with.
// Uses the one emulated machine: callers on several threads must take turns.
int16_t decode_pi(const std::vector<uint8_t>& file, unsigned work_size, DecodedPi& out);

// The header's palette as 8-bit colours (each level x 17).
std::vector<files::Rgb8> rgb_palette(const piload::PiHeader& header);

// A load status as its name and number, for example "PI_NOT_PI (-31): not a Pi file".
std::string status_name(int16_t status);

}  // namespace pitool
