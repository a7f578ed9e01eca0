// pitool's command line: decode, encode and info, of one file or many, with the process's
// streams passed in so that the whole tool can be run in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/pi_decode.h"

namespace pitool {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_BAD_FILE = 1;  // a file that is unreadable, or not what it should be
inline constexpr int EXIT_USAGE = 2;

struct Streams {
  // The whole of standard input, for the file name "-", of at most `limit` bytes; false with
  // the fault (its reason, or the bound) when it cannot be read.
  std::function<bool(std::vector<uint8_t>& bytes, std::size_t limit, std::string& fault)>
      read_input;
  // Bytes for standard output (a file written to "-", or info's text); false with the reason on
  // a fault.
  std::function<bool(const std::vector<uint8_t>& bytes, std::string& fault)> write_output;
  // A message line for standard error, without its newline.
  std::function<void(const std::string&)> error;
  // Text for standard error as it stands, for the progress line; set only when standard error
  // is a terminal.
  std::function<void(const std::string&)> progress;
  bool output_is_terminal = false;  // standard output is a terminal: no picture is written there
};

// Runs pitool with its arguments (without the program name) and gives the exit code.
int run_pitool(const std::vector<std::string>& args, const Streams& streams);

}  // namespace pitool
