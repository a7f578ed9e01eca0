// The headless runner: the program on the emulated machine, its keys typed from a key script,
// its screens saved where the script asks.
#pragma once

#include <functional>
#include <string>

#include "frontend/run.h"
#include "host/key_script.h"
#include "host/options.h"
#include "libpi/result.h"

namespace host {

// The front ends' exit codes (frontend/run.h), by the names the runner's callers know.
using frontend::EXIT_BAD_SCRIPT;
using frontend::EXIT_OUTPUT_FAILED;
using frontend::EXIT_SCRIPT_ENDED;
using frontend::EXIT_SHOT_FAILED;
inline constexpr char SCRIPT_ENDED_MESSAGE[] =
    "bmicheck: key script ended while the program waits for a key";

struct HeadlessRun {
  KeyScript script;
  std::string script_name = "key script";  // where its lines and columns are, in messages
  Speed speed = Speed::max;
  // Takes the screenshot NAME, or gives the fault that stopped it. Empty: NAME.png and NAME.txt
  // are written in the current directory.
  std::function<pi::Result<void>(const std::string& name)> shot;
};

// Resets the machine, types the keys before the script's first wait, runs the program and feeds
// it the rest of the script at the moments the script names. Gives the exit code: the
// program's own when it ends, EXIT_SCRIPT_ENDED (with its message on standard error) when it
// waits for a key that the script no longer has, EXIT_SHOT_FAILED when a shot cannot be
// written. The machine's trace and file system are left as the caller set them.
int run_script(const HeadlessRun& run);

// NAME.png and NAME.txt of the machine's screen as it is now; else an unwritable fault whose
// message names the file.
pi::Result<void> write_shot(const std::string& name);

// The key script's text from the file `path`, or from standard input for "-", at most
// KEY_SCRIPT_MAX_BYTES; else an unreadable fault (the system's reason) or a too_large one
// ("larger than N bytes"), the message naming no file.
pi::Result<std::string> read_key_script(const std::string& path);

// `bmicheck --headless`: reads the key script (a fault: FILE:LINE:COLUMN: what is wrong, and
// EXIT_BAD_SCRIPT), opens the trace, runs. A trace that cannot be written, to the end of the
// run, gives EXIT_OUTPUT_FAILED with the reason.
int run_headless(const HostOptions& options);

}  // namespace host
