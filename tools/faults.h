// What went wrong, as a value: pitool's faults are the core's (pi::Fault, a kind and a message),
// and every step that can fail gives a pi::Result. The kind decides the exit code and how pitool
// goes on; the message says what happened, after the name of the file it happened to; one
// reporter writes it.
#pragma once

#include <functional>
#include <string>

#include "libpi/result.h"

namespace pitool {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_BAD_FILE = 1;  // a file that is unreadable, or not what it should be
inline constexpr int EXIT_USAGE = 2;

// Whether a file named in a message is an input or an output, for how "-" is shown.
enum class Side { input, output };

// A file name as it appears in a message: escaped for the terminal, "-" as the stream it is.
std::string shown_name(const std::string& file, Side side = Side::input);

// A fault of a file: a pi::Fault whose message begins with the file's name as shown,
// "NAME: what"; of no file when the name is empty.
struct Fault : pi::Fault {
  using Side = pitool::Side;
  Fault(Kind kind, std::string what, const std::string& file = {}, Side side = Side::input)
      : pi::Fault{kind, file.empty() ? std::move(what) : shown_name(file, side) + ": " + what} {}
};

// Done, or a value, or the fault that stopped it.
template <class T = void>
using Result = pi::Result<T>;

inline Fault usage_fault(std::string message) {
  return Fault{Fault::Kind::usage, std::move(message)};
}

int exit_code(pi::Fault::Kind kind);

// Writes the fault as one line, "pitool: NAME: message" (usage errors with the hint to --help
// on a second line), through `line`.
void report(const pi::Fault& fault, const std::function<void(const std::string&)>& line);

}  // namespace pitool
