// pitool's command line read as getopt_long users expect: long options as --name VALUE or
// --name=VALUE, short ones alone or in clusters (-qv, -j4, -oDIR, -j 4), options anywhere before
// or after the command and the file names, -- ending them, and - a file name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/faults.h"

namespace pitool {

// One option: how the parser reads it and how --help shows it. The usage, the manual page's
// option list and the bash completion are checked against this table by the tests.
struct OptionRule {
  const char* name;      // the long name, without its dashes
  char letter;           // the short form, or 0
  const char* value;     // the value's name in the usage (N, OUT), or nullptr for a flag
  const char* commands;  // the commands that take it, space-separated; "" for pitool's own
  const char* help;      // what it does, for --help: lines apart by '\n'

  bool takes_value() const { return value != nullptr; }
  bool takes(const std::string& command) const;
  // As the usage writes it: "-o, --output OUT", "--screen".
  std::string spelled() const;
};

// Every option of every command, in the order --help shows them: grouped by the commands that
// take them, as the usage's sections are.
const std::vector<OptionRule>& option_rules();

// The option under which -1 to -9, --fast and --best leave their level, "1" to "9".
inline constexpr const char* LEVEL = "level";

struct Arguments {
  std::string command;  // the first word that is not an option; empty when none
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // by long name; a flag's value is empty

  bool has(const std::string& name) const { return options.count(name) != 0; }
  const std::string& value(const std::string& name) const { return options.at(name); }
};

// Reads the arguments (without the program's name); a usage fault for an unknown option, one
// the command does not take, a missing or unwanted value, or an option given twice.
Result<Arguments> parse_arguments(const std::vector<std::string>& args);

}  // namespace pitool
