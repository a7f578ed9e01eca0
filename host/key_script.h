// Key scripts: the keys a headless run types, the moments it waits for, and its screenshots.
//
// The script is read left to right. Lines that start with '#' are comments; CR, LF and tab are
// ignored; every other ASCII character, the space among them, is typed as its key. Tokens in
// angle brackets, written exactly so:
//   <Enter> <BS> <Esc> <Tab> <Up> <Down> <Left> <Right> <F1> .. <F10>   keys
//   <STOP> <CTRL-C> <CTRL-S>       the break and pause keys, pressed at that moment
//                                  (the machine's named keys, platform/keys.h)
//   <lt>                           a literal '<'
//   <wait>                         until the program next reads a key and finds none, or holds
//   <wait pause>                   until the program next starts one of its timed pauses
//   <shot NAME>                    NAME.png (the screen as shown) and NAME.txt (the text rows);
//                                  spaces around NAME are dropped. NAME is a path as any
//                                  output's, from the working folder (or absolute): a script
//                                  writes where the user who runs it may, as a shell script
//                                  does. At most KEY_SCRIPT_MAX_SHOTS a script.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "libpi/result.h"
#include "platform/pc98.h"

namespace host {

// The largest key script: a million keys is far beyond any run, and the parsed steps of the
// largest script stay within about a hundred megabytes.
inline constexpr std::size_t KEY_SCRIPT_MAX_BYTES = std::size_t{1} << 20;
// The most shots of one script. A shot is a render, a PNG and a text file, some 15 ms: 256
// of them take a few seconds, where the largest script could otherwise hold 131,071.
inline constexpr std::size_t KEY_SCRIPT_MAX_SHOTS = 256;

struct ScriptStep {
  enum class Kind { type, control, wait_key, wait_pause, shot };
  Kind kind = Kind::type;
  std::string bytes;                                  // type: the key's one or two bytes
  pc98::ControlKey control = pc98::ControlKey::stop;  // control
  std::string name;                                   // shot
  int line = 1;                                       // where the step stands in the script
  int column = 1;
};

struct KeyScript {
  std::vector<ScriptStep> steps;
};

// Parses a script's text: its steps, or a fault whose message is the place and what is wrong
// there, "LINE:COLUMN: what" (too_large for a script beyond KEY_SCRIPT_MAX_BYTES, else
// bad_file).
pi::Result<KeyScript> parse_key_script(std::string_view text);

}  // namespace host
