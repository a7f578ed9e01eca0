// pitool's words for a Pi file decoded by the picture core (libpi/decode.h), and what pitool
// says of one: the header and the colour numbers in one pass, as a load of the program reads
// the file. Every function here may be called from any thread.
#pragma once

#include <pi/pi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/png.h"
#include "libpi/decode.h"
#include "libpi/status.h"

namespace pitool {

inline constexpr unsigned DEFAULT_WORK_SIZE = pi::PROGRAM_WORK_SIZE;

// A Pi file is read up to libpi's bound, PI_MAX_INPUT_BYTES, and a longer one is refused
// unread (libpi/bounds.h says what it holds).
inline constexpr std::size_t PI_INPUT_LIMIT = PI_MAX_INPUT_BYTES;

using pi::FileLines;
using DecodedPi = pi::DecodedPicture;

// Decodes the file as a load with a work buffer of work_size bytes (1-65535) reads it: the whole
// picture, also when the body ends early (lines.complete() is false, and the last lines are as a
// load shows them). A refusal is a fault: bad_file with the loader's status in words (for
// example "PI_WORK_TOO_SMALL (-8): ..." for a work size below the loader's least, "PI_NOT_PI
// (-31): ..." for a file that is not Pi), or no_memory, "out of memory", as pitool says it of
// memory that runs out anywhere.
pi::Result<DecodedPi> decode_pi(const std::vector<uint8_t>& file, unsigned work_size);

// A picture decoded straight into the rows a 4-bit palette PNG is written from: two pixels a
// byte, the left one in the high four bits, each row (width + 1) / 2 bytes.
struct PackedPi {
  pi::PiHeader header;
  std::vector<uint8_t> packed;  // the rows, top first
  FileLines lines;
};

// As decode_pi, into the packed rows.
pi::Result<PackedPi> decode_pi_packed(const std::vector<uint8_t>& file, unsigned work_size);

// The colours the packed rows of a picture of that width use.
int colours_used_packed(const std::vector<uint8_t>& packed, unsigned width);

// Reads the header alone, or says why not as decode_pi does.
pi::Result<pi::PiHeader> read_picture_header(const std::vector<uint8_t>& file);

// A cut body, in a message: how many lines came from the file.
using pi::cut_body_message;

// The header's palette as 8-bit colours.
std::vector<files::Rgb8> rgb_palette(const pi::PiHeader& header);

// A status as its name, number and message, for example "PI_NOT_PI (-31): not a Pi file".
using pi::status_text;
inline std::string status_name(int status) {
  return pi::status_text(status);
}

}  // namespace pitool
