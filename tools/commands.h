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
  // What a read of standard input gave; true and false stand for read and failed.
  struct Input {
    enum Kind { failed, read, too_large };
    Kind kind;
    // Implicit, so that a reader may return a Kind, or true or false as a plain one does.
    Input(Kind k) : kind(k) {}
    Input(bool ok) : kind(ok ? read : failed) {}
  };
  // The whole of standard input, for the file name "-" (or a list of names), of at most `limit`
  // bytes: read, or failed with the reason in fault, or too_large (fault then says the bound).
  std::function<Input(std::vector<uint8_t>& bytes, std::size_t limit, std::string& fault)>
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

// The usage text: of every command, or of one.
std::string usage(const std::string& command);

}  // namespace pitool
