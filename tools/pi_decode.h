// A Pi file held in memory decoded to its colour numbers, its header read and a picture encoded,
// all through libpi, which reads as a load of the program does: pitool and the desktop's image
// loader take their pixels from here. Every function here may be called from any thread.
#pragma once

#include <pi/pi.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "files/png.h"
#include "piload/header.h"
#include "piload/load.h"
#include "piload/pi_load.h"
#include "tools/pi_picture.h"

namespace pitool {

inline constexpr unsigned DEFAULT_WORK_SIZE = PROGRAM_WORK_SIZE;

// A Pi file is read up to libpi's bound, PI_MAX_INPUT_BYTES (200,278,018 bytes), and a longer
// one is refused unread: the most a Pi file as an encoder writes it can use, the longest body of
// the largest picture with no length code of more than seventeen ones, and 1 MiB of header. A
// length's run of ones may run on past that, so a longer file could still decode; pitool reads
// only what the library takes.
inline constexpr std::size_t PI_INPUT_LIMIT = PI_MAX_INPUT_BYTES;

// The buffer of a load on the emulated machine (decode --screen).
using piload::WorkBuffer;

// How many of the picture's lines a load makes from the file's own bytes: all of them for a
// complete file; fewer when the body ends early and a load makes the rest from what its input
// buffer held before. The decoder counts them itself: a line is the file's when no bit it needed
// lay past the file's end.
struct FileLines {
  unsigned from_file = 0;
  unsigned height = 0;
  bool complete() const { return from_file >= height; }
};

struct DecodedPi {
  piload::PiHeader header;      // as far as it was read, also after a failed decode
  std::vector<uint8_t> pixels;  // colour numbers 0-15, row by row, width x height
  FileLines lines;
};

// Decodes the file as a load with a work buffer of work_size bytes (1-65535) reads it, in blocks
// of that buffer's input size. Returns PI_OK with the whole picture, also when the body ends
// early (lines.complete() is false, and the last lines are as a load shows them), or the status
// that refused it (PI_WORK_TOO_SMALL for a work size below the loader's least).
int16_t decode_pi(const std::vector<uint8_t>& file, unsigned work_size, DecodedPi& out);

// The lines from the file, of a decode with the program's own work size.
FileLines lines_from_file(const std::vector<uint8_t>& file);

// Reads the header alone: PI_OK or the status that refused it.
int read_picture_header(const std::vector<uint8_t>& file, piload::PiHeader& header);

// The picture as a Pi file, by the library's encoder; the picture must pass check_picture.
// Returns PI_OK with the file, or the library's status.
//
// Memory that runs out inside the library throws std::bad_alloc from all of these, as it does
// anywhere else in pitool.
int encode_picture(const PiPicture& picture, std::vector<uint8_t>& file);

// The one emulated machine, for what still loads on it (decode --screen): one load at a time.
std::mutex& machine_turn();

// A cut body, in a message: how many lines came from the file.
std::string cut_body_message(const FileLines& lines);

// The header's palette as 8-bit colours (each level x 17).
std::vector<files::Rgb8> rgb_palette(const piload::PiHeader& header);

// A status as its name, number and message, for example "PI_NOT_PI (-31): not a Pi file".
std::string status_name(int status);

}  // namespace pitool
