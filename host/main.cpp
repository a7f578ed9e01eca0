// bmicheck: the machine's options, then the program in a window or headless.
#include <cstdio>
#include <string>

#include "host/command_line.h"
#include "host/headless.h"
#include "host/pictures.h"
#include "host/run_output.h"
#include "host/window.h"

// The options are parsed before anything else is touched, and help and version return before the
// picture search, so neither can print its warning.
int main(int argc, char** argv) {
  host::HostOptions options;
  const pi::Result<host::CommandLine> asked = host::parse_command_line(argc, argv, options);
  if (!asked) {
    std::fprintf(stderr, "bmicheck: %s (see bmicheck --help)\n", asked.error().message.c_str());
    return host::EXIT_BAD_SCRIPT;
  }
  switch (*asked) {
    case host::CommandLine::help:
      std::fputs(host::help_text(), stdout);
      return 0;
    case host::CommandLine::version:
      std::fputs(host::version_text(), stdout);
      return 0;
    case host::CommandLine::run:
      break;
  }
  // This comes before the front end, so that the pictures are already guarded when a trace or a
  // shot opens its output.
  host::use_picture_folder();
  return host::within_memory(
      [&] { return options.headless ? host::run_headless(options) : host::run_window(options); });
}
