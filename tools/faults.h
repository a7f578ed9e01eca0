// What went wrong, as a value: its kind decides the exit code and how pitool goes on, its
// message says what happened; one reporter writes it.
#pragma once

#include <functional>
#include <string>

namespace pitool {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_BAD_FILE = 1;  // a file that is unreadable, or not what it should be
inline constexpr int EXIT_USAGE = 2;

struct Fault {
  enum class Kind {
    usage,       // the command line itself
    unreadable,  // an input (or a list of names, or a folder) that cannot be read
    too_large,   // an input beyond pitool's bound for its kind
    bad_file,    // read, but not a picture pitool can convert
    cut_short,   // a Pi file whose body ends before its last line
    unwritable,  // an output that cannot be written
    no_memory,
  };
  // Whether file names an input or an output, for how "-" is shown.
  enum class Side { input, output };

  Kind kind = Kind::bad_file;
  std::string message;
  std::string file;  // as given, or empty when the message names no file
  Side side = Side::input;
};

inline Fault usage_fault(std::string message) {
  return Fault{Fault::Kind::usage, std::move(message), {}, Fault::Side::input};
}

int exit_code(Fault::Kind kind);

// A file name as it appears in a message: escaped for the terminal, "-" as the stream it is.
std::string shown_name(const std::string& file, Fault::Side side = Fault::Side::input);

// Writes the fault as one line, "pitool: FILE: message" (usage errors with the hint to --help
// on a second line), through `line`.
void report(const Fault& fault, const std::function<void(const std::string&)>& line);

}  // namespace pitool
