/*
 * Turns the program's arguments into a HostOptions and an answer to run, show the help or show the
 * version, and supplies the texts for the last two. The parser walks the arguments once from left
 * to right, taking plain flags itself and handing options with a value to one helper, which may
 * move the parser's index. The first bad argument ends the walk with a usage fault. Rules that tie
 * two options together are checked only after the walk, so the order of the options does not
 * matter to them.
 */
#include "host/command_line.h"

#include "files/printable.h"
#include "host/key_script.h"

#include <charconv>
#include <string>
#include <string_view>

namespace host {

namespace {

// "--name VALUE" or "--name=VALUE": the value, or nothing when the option is another.
struct ValueOption {
  bool matched = false;
  // Set only when the name is the last argument. "--keys=" gives an empty value with this still
  // false, so a caller that needs text must test both.
  bool missing = false;
  std::string value;
};

// Advances i only when the value is an argument of its own: for "--scale 2" at 1 and 2, i becomes
// 2 and the caller's loop goes on at 3. When the option is another, i stays put, so the caller can
// try name after name on the same argument.
ValueOption take_value(std::string_view name, int argc, const char* const* argv, int& i) {
  const std::string_view arg = argv[i];
  ValueOption v;
  if (arg == name) {
    v.matched = true;
    if (i + 1 >= argc) {
      v.missing = true;
    } else {
      // The next argument is taken as it stands, even with a leading dash, which is what lets
      // "--keys -" name standard input.
      v.value = argv[++i];
    }
  } else if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
             arg[name.size()] == '=') {
    // The size test before this keeps the index in range, and the '=' test keeps "--scaled" from
    // passing as "--scale".
    v.matched = true;
    v.value = std::string(arg.substr(name.size() + 1));
  }
  return v;
}

}  // namespace

// The text is built on the first call and kept in a static, so the pointer returned stays good for
// later use.
const char* help_text() {
  // The bounds from their constants, so that the text cannot say other numbers than the runner
  // keeps to.
  static const std::string text =
      "usage: bmicheck [--speed normal|max] [--scale N] [--aspect 4:3|1:1] [--trace FILE]\n"
      "                [--verbose]\n"
      "       bmicheck --headless --keys FILE [--speed normal|max] [--trace FILE]\n"
      "\n"
      "Runs bmicheck, a body-mass check for the NEC PC-9801, on an emulated PC-9801.\n"
      "The pictures VOSK.001 and VOSK.002 are read from the current directory, else\n"
      "from the folder of bmicheck, else from the installed ../share/bmicheck beside it.\n"
      "The program itself takes no arguments; these options belong to the machine.\n"
      "\n"
      "  --headless         no window: type the keys of a key script (--keys)\n"
      "  --keys FILE        the key script of a headless run (- for standard input)\n"
      "  --speed normal     paced as the machine would run (the window's default)\n"
      "  --speed max        flat out (the headless default)\n"
      "  --scale N          the window's size, N times 640 x 400 (at most " +
      std::to_string(MAX_SCALE) +
      "); by default\n"
      "                     the largest that fits the desktop\n"
      "  --aspect 4:3       the picture stretched to 4:3, as the machine's monitors\n"
      "                     showed it (N times 640 x 480); 1:1 keeps square pixels\n"
      "  --trace FILE       one line per machine event (ports, BIOS and DOS calls)\n"
      "  --verbose          notes on standard error (such as a window without sound)\n"
      "  --help             this text\n"
      "  --version          the version\n"
      "\n"
      "Keys: Enter and Q on the title; digits, Backspace and Enter for height and weight.\n"
      "STOP (Pause/Break, or F11 on keyboards without it) or CTRL+C breaks, CTRL+S\n"
      "pauses and resumes. In the window, Alt+Enter toggles full screen, Alt+A toggles\n"
      "the 4:3 picture and F12 saves bmicheck-NNNN.png (640 x 400).\n"
      "\n"
      "Key scripts: every ASCII character is typed as its key; lines starting with '#'\n"
      "are comments; CR, LF and tab are ignored. Tokens: <Enter> <BS> <Esc> <Tab> <Up>\n"
      "<Down> <Left> <Right> <F1>..<F10> <lt> (a '<'), <STOP> <CTRL-C> <CTRL-S>,\n"
      "<wait> (until the program waits for a key or holds), <wait pause> (until it\n"
      "starts a timed pause), <shot NAME> (NAME.png and NAME.txt of the screen; NAME a\n"
      "path from the working folder, as any output's; at most " +
      std::to_string(KEY_SCRIPT_MAX_SHOTS) +
      " shots a script).\n"
      "\n"
      "Exit codes:\n"
      "  0  the program's own end (Q, or a break), or the window closed\n"
      "  1  no window could be opened, or a shot or the trace could not be written\n"
      "  2  a bad option, or a key script that cannot be read or is malformed\n"
      "  3  the program waits for a key that the key script does not give: the script\n"
      "     has ended, or a <wait pause> cannot be met\n";
  return text.c_str();
}

#ifndef BMICHECK_VERSION
// Must be a string literal, since version_text joins it to its neighbours at compile time.
#define BMICHECK_VERSION "0"
#endif

const char* version_text() {
  return "bmicheck " BMICHECK_VERSION "\n";
}

// On a fault, or on help or version, options holds whatever was read up to that point. Arguments
// after --help are not looked at, but a bad one before it still gives the fault. A repeated option
// overwrites its earlier value.
pi::Result<CommandLine> parse_command_line(int argc, const char* const* argv,
                                           HostOptions& options) {
  const auto usage = [](std::string what) {
    return pi::Fault{pi::Fault::Kind::usage, std::move(what)};
  };
  options = HostOptions{};
  bool keys_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return CommandLine::help;
    if (arg == "--version") return CommandLine::version;
    if (arg == "--headless") {
      options.headless = true;
      continue;
    }
    if (arg == "--verbose" || arg == "-v") {
      options.verbose = true;
      continue;
    }
    ValueOption v;
    if ((v = take_value("--keys", argc, argv, i)).matched) {
      if (v.missing || v.value.empty()) {
        return usage("--keys needs a file");
      }
      options.keys_file = v.value;
      keys_given = true;
    } else if ((v = take_value("--trace", argc, argv, i)).matched) {
      if (v.missing || v.value.empty()) {
        return usage("--trace needs a file");
      }
      options.trace_file = v.value;
    } else if ((v = take_value("--speed", argc, argv, i)).matched) {
      // A missing value is empty here and matches neither word, so it ends in the same fault as a
      // wrong one.
      if (v.value == "normal") {
        options.speed = Speed::normal;
      } else if (v.value == "max") {
        options.speed = Speed::max;
      } else {
        return usage("--speed is normal or max");
      }
    } else if ((v = take_value("--scale", argc, argv, i)).matched) {
      int scale = 0;
      const char* end = v.value.data() + v.value.size();
      // from_chars accepts no leading space or plus sign and stops at the first character that is
      // no digit. So "2x" fails because ptr is short of end, a number too big for int fails
      // through ec, and "0" or "-1" fails the test against 1.
      const auto [ptr, ec] = std::from_chars(v.value.data(), end, scale);
      // A scale beyond MAX_SCALE is taken, and made MAX_SCALE by the window with a note.
      if (v.missing || ec != std::errc{} || ptr != end || scale < 1) {
        return usage("--scale is a whole number, 1 or more");
      }
      options.scale = scale;
    } else if ((v = take_value("--aspect", argc, argv, i)).matched) {
      if (v.value == "4:3") {
        options.aspect = Aspect::four_three;
      } else if (v.value == "1:1") {
        options.aspect = Aspect::square;
      } else {
        return usage("--aspect is 4:3 or 1:1");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option " + files::printable(std::string(arg)));
    } else {
      return usage("the program takes no arguments: " + files::printable(std::string(arg)));
    }
  }
  if (options.headless && !keys_given) {
    return usage("--headless needs --keys FILE");
  }
  if (!options.headless && keys_given) {
    return usage("--keys is for --headless runs");
  }
  return CommandLine::run;
}

}  // namespace host
