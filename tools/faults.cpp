/*
 * Turns a fault into what the user sees: an exit code and message lines passed to the caller's
 * function, with file names made printable.
 */
#include "tools/faults.h"

#include "files/host_files.h"

namespace pitool {

int exit_code(pi::Fault::Kind kind) {
  // Every kind but usage, no_memory included, exits with 1.
  return kind == pi::Fault::Kind::usage ? EXIT_USAGE : EXIT_BAD_FILE;
}

std::string shown_name(const std::string& file, Side side) {
  if (file == "-") return side == Side::input ? "(standard input)" : "(standard output)";
  return files::printable(file);
}

void report(const pi::Fault& fault, const std::function<void(const std::string&)>& line) {
  line("pitool: " + fault.message);
  if (fault.kind == pi::Fault::Kind::usage) line("Try 'pitool --help'.");
}

}  // namespace pitool
