// The executable's command line: the machine's options (the program itself takes none).
#pragma once

#include <string>

#include "host/options.h"

namespace host {

enum class CommandLine { run, help, version, fault };

// Reads argv into options. fault: error holds what is wrong.
CommandLine parse_command_line(int argc, const char* const* argv, HostOptions& options,
                               std::string& error);

// The text of --help.
const char* help_text();
// The text of --version.
const char* version_text();

}  // namespace host
