#include "tools/faults.h"

#include "files/host_files.h"

namespace pitool {

int exit_code(Fault::Kind kind) {
  return kind == Fault::Kind::usage ? EXIT_USAGE : EXIT_BAD_FILE;
}

std::string shown_name(const std::string& file, Fault::Side side) {
  if (file == "-") {
    return side == Fault::Side::input ? "(standard input)" : "(standard output)";
  }
  return files::printable(file);
}

void report(const Fault& fault, const std::function<void(const std::string&)>& line) {
  line("pitool: " +
       (fault.file.empty() ? std::string() : shown_name(fault.file, fault.side) + ": ") +
       fault.message);
  if (fault.kind == Fault::Kind::usage) line("Try 'pitool --help'.");
}

}  // namespace pitool
