// pitool's command line: decode, encode and info, of one file or many, with the process's
// streams passed in so that the whole tool can be run in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/faults.h"
#include "tools/pi_decode.h"

namespace pitool {

struct Streams {
  // The whole of standard input, for the file name "-" (or a list of names), of at most `limit`
  // bytes; or a fault: unreadable with the reason, or too_large with the bound ("larger than N
  // bytes").
  std::function<Result<std::vector<uint8_t>>(std::size_t limit)> read_input;
  // Bytes for standard output (a file written to "-", or info's text); or a fault, unwritable
  // with the reason.
  std::function<Result<>(const std::vector<uint8_t>& bytes)> write_output;
  // A message line for standard error, without its newline.
  std::function<void(const std::string&)> error;
  // Text for standard error as it stands, for the progress line; set only when standard error
  // is a terminal.
  std::function<void(const std::string&)> progress;
  bool output_is_terminal = false;  // standard output is a terminal: no picture is written there
};

// Runs pitool with its arguments (without the program name) and gives the exit code.
int run_pitool(const std::vector<std::string>& args, const Streams& streams);

// The usage text: of every command, or of one.
std::string usage(const std::string& command);

// The commands, in the usage's order (help, pitool's own, not among them).
std::vector<std::string> command_names();

}  // namespace pitool
