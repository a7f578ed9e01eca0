// The executable's command line: the machine's options (the program itself takes none).
#pragma once

#include <string>

#include "host/options.h"
#include "libpi/result.h"

namespace host {

enum class CommandLine { run, help, version };

// Reads argv into options: what to do, or a usage fault that says what is wrong.
pi::Result<CommandLine> parse_command_line(int argc, const char* const* argv, HostOptions& options);

// The text of --help.
const char* help_text();
// The text of --version.
const char* version_text();

}  // namespace host
