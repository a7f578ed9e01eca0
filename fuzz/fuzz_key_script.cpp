// Key scripts fed to the program headless: any keys, the break and pause keys, waits and shots.
//
// The input is the script's text. A script that does not parse is the runner's exit 2 and ends
// there. A script that parses is played with shots taken nowhere; the run must end with the
// program's own exit 0 or with 3 (the script used up while the program waits), and leave no file
// open and the charger off. A crash, a sanitizer report or a run that never ends (libFuzzer's
// -timeout) is a finding.
//
// The two pictures are served from memory as the smallest picture there is, so that a run
// costs the program's own work and not that of decoding full screens.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/headless.h"
#include "host/key_script.h"
#include "platform/pc98.h"

namespace {

// 8 x 4 pixels, no palette of its own: "Pi", an empty comment and text, mode 0x80, aspect 0 0,
// 4 planes, saver code, no extension, then a body that fills the four lines.
const std::vector<uint8_t> TINY_PICTURE = {'P',  'i',  0x1a, 0x00, 0x80, 0x00, 0x00, 0x04,
                                           'F',  'U',  'Z',  'Z',  0x00, 0x00, 0x00, 0x08,
                                           0x00, 0x04, 0xb7, 0x08, 0xbc, 0x25, 0xc0};

// The runner reports the end of a script on standard error; thousands of runs a second would
// bury libFuzzer's own output. The runner's messages go nowhere, while libFuzzer and the
// sanitizers keep writing to the real standard error.
void silence_runner_messages() {
  if (std::FILE* nowhere = std::fopen("/dev/null", "w")) stderr = nowhere;
}

pi::Result<void> take_no_shot(const std::string&) {
  return {};
}

// "LINE:COLUMN: what", each number 1 or more and a description after them.
bool has_place(const std::string& message) {
  int line = 0, column = 0, read = 0;
  return std::sscanf(message.c_str(), "%d:%d: %n", &line, &column, &read) == 2 && read > 0 &&
         line >= 1 && column >= 1 && message.size() > static_cast<std::size_t>(read);
}

[[noreturn]] void fail(const char* what, int code) {
  std::fprintf(stdout, "fuzz_key_script: %s (exit %d)\n", what, code);
  std::fflush(stdout);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_runner_messages();
  pc98::serve_file("VOSK.001", TINY_PICTURE);
  pc98::serve_file("VOSK.002", TINY_PICTURE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  host::HeadlessRun run;
  run.speed = host::Speed::max;
  run.shot = take_no_shot;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pi::Result<host::KeyScript> script = host::parse_key_script(text);
  if (!script) {
    if (!has_place(script.error().message)) {
      fail("a script fault without its place or description", host::EXIT_BAD_SCRIPT);
    }
    return 0;
  }
  run.script = std::move(script).value();
  const int code = host::run_script(run);
  if (code != 0 && code != host::EXIT_SCRIPT_ENDED) fail("an exit a run may not give", code);
  if (pc98::open_file_count() != 0) fail("a file left open", code);
  if (pc98::machine().grcg.on()) fail("the charger left on", code);
  return 0;
}
