// pitool's command line: decode, encode and info, with the process's streams passed in so
// that the whole tool can be run in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pitool {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_BAD_FILE = 1;  // a file that is unreadable, or not what it should be
inline constexpr int EXIT_USAGE = 2;

struct Streams {
  // The whole of standard input, for the file name "-"; false when it cannot be read.
  std::function<bool(std::vector<uint8_t>&)> read_input;
  // Bytes for standard output (a file written to "-", or info's text); false on a fault.
  std::function<bool(const std::vector<uint8_t>&)> write_output;
  // A message line for standard error, without its newline.
  std::function<void(const std::string&)> error;
};

// Runs pitool with its arguments (without the program name) and gives the exit code.
int run_pitool(const std::vector<std::string>& args, const Streams& streams);

// A load status as its name and number, for example "PI_NOT_PI (-31)".
std::string status_name(int16_t status);

}  // namespace pitool
