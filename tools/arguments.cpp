/*
 * Holds the table of options and turns a list of words into a command, its file names and a map of
 * options. parse_arguments goes twice over the options: the first pass splits the words, looks
 * each option up and attaches its value, the second checks them against the command, which may
 * come after them, and fills the map. The first fault met ends the parse. Values stay text here:
 * whether "--jobs" got a number is not checked. The passes share pointers into static rules, so
 * those must stay in place while the program runs.
 */
#include "tools/arguments.h"

#include <algorithm>
#include <cstring>

#include "files/host_files.h"
#include "tools/faults.h"

namespace pitool {

namespace {

// Matches the whole name: a shortened form such as --verb is unknown. "level" is not in the table
// either, so --level cannot be given.
const OptionRule* find_long(const std::string& name) {
  for (const OptionRule& o : option_rules()) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

const OptionRule* find_short(char letter) {
  for (const OptionRule& o : option_rules()) {
    // Rules without a short form hold 0, which must not match a NUL character in a word.
    if (o.letter != 0 && o.letter == letter) return &o;
  }
  return nullptr;
}

// How the user wrote an option, for messages; a level between -1 and -9 by its value.
std::string as_written(const OptionRule& o, bool as_short, const std::string& value = "") {
  // Of the rules reached by a short form, only the one for -2 to -8 has no letter; its value is
  // the digit, so "5" is shown as -5.
  if (o.letter == 0 && as_short) return "-" + value;
  return as_short ? std::string("-") + o.letter : std::string("--") + o.name;
}

// The rule -2 to -8 are read by: --fast's and --best's commands, no long name of its own.
const OptionRule& between_levels() {
  // One static object, since level_of knows this rule by its address. A copy of it would give no
  // level.
  static const OptionRule rule = {LEVEL, 0, nullptr, "encode", ""};
  return rule;
}

// The level an option sets (1 to 9), or 0 for an option that sets none.
int level_of(const OptionRule& o, const std::string& value) {
  if (std::strcmp(o.name, "fast") == 0) return 1;
  if (std::strcmp(o.name, "best") == 0) return 9;
  // The value is the single digit the parser cut from the cluster: '5' - '0' is 5.
  if (&o == &between_levels()) return value[0] - '0';
  return 0;
}

}  // namespace

bool OptionRule::takes(const std::string& command) const {
  // The spaces around both make whole words match: " encode " is found in " decode encode ", while
  // " code " is not.
  const std::string list = std::string(" ") + commands + " ";
  return list.find(" " + command + " ") != std::string::npos;
}

std::string OptionRule::spelled() const {
  std::string out =
      letter != 0 ? std::string("-") + letter + ", --" + name : std::string("--") + name;
  if (value != nullptr) out += std::string(" ") + value;
  return out;
}

const std::vector<OptionRule>& option_rules() {
  // Names must be unique, being the keys of the parsed options, and so must letters, as the first
  // match wins. The letters '2' to '8' would never be looked up, because the parser takes those
  // digits as levels first.
  static const std::vector<OptionRule> rules = {
      {"screen", 0, nullptr, "decode",
       "the 640 x 400 screen a load at the file's position leaves, as RGB"},
      {"work-size", 0, "N", "decode", "the loader's work buffer in bytes (default 10000)"},
      {"allow-short", 0, nullptr, "decode",
       "a file whose body ends before its last line is still written, as a\n"
       "load shows it (its last lines made from old buffer bytes)"},
      {"comment", 0, "TEXT", "encode", "the header's comment"},
      {"position", 0, "X,Y", "encode", "a position record: where a load with x, y = -1 places it"},
      {"transparent", 0, "C", "encode", "a transparent-colour record, colour 0-15"},
      {"aspect", 0, "N,M", "encode", "the two aspect bytes (2,1 selects the 200-line display)"},
      {"quantize", 0, nullptr, "encode", "reduce a picture of more colours to 16"},
      {"dither", 0, nullptr, "encode", "with --quantize: error diffusion"},
      {"fast", '1', nullptr, "encode",
       "the quickest search, a few percent larger (-1 to -9: quicker to\n"
       "smaller, as zlib counts; -5 is the default, within 1 % of -9)"},
      {"best", '9', nullptr, "encode", "the smallest file, the slowest search"},
      {"output", 'o', "OUT", "decode encode",
       "of one input, the output file, or the folder it goes into (a name\n"
       "ending in / or a folder that exists); of many, the folder (made\n"
       "if missing), each output named after its input: NAME.pi and\n"
       "NAME.png swap extensions, other names get one appended\n"
       "(VOSK.001.png). One input and no output name: standard output."},
      {"recursive", 'r', nullptr, "decode encode",
       "convert the pictures below folders (decode *.pi, encode *.png),\n"
       "the tree mirrored under -o DIR; links to folders are not walked"},
      {"dereference", 'L', nullptr, "decode encode",
       "with -r: read the files that links below the folders lead to\n"
       "(without it they are left out, each with a note)"},
      {"files-from", 0, "LIST", "decode encode",
       "also the inputs named in LIST, one a line (- standard input)"},
      {"null", '0', nullptr, "decode encode",
       "the names in LIST are separated by NUL bytes, not newlines"},
      {"no-clobber", 'n', nullptr, "decode encode", "leave outputs that exist as they are"},
      {"preserve", 'p', nullptr, "decode encode", "give each output its input's modification time"},
      {"strip", 0, nullptr, "decode encode",
       "decode: leave the header out of the PNG; encode: take nothing\n"
       "from the PNG but its pixels"},
      {"opaque", 0, nullptr, "decode encode",
       "decode: no tRNS for the transparent colour; encode: alpha dropped,\n"
       "no pixel taken as transparent (else alpha below 128 is)"},
      {"jobs", 'j', "N", "decode encode",
       "conversions at once (default: the processors available)"},
      {"quiet", 'q', nullptr, "decode encode",
       "no progress line and no notes on rounded colours or alpha"},
      {"verbose", 'v', nullptr, "decode encode",
       "what each step found: size, colours, palette, bytes; skipped files"},
      {"text", 0, "sjis", "info", "the comment and text decoded from Shift-JIS"},
      {"json", 0, nullptr, "info",
       "a JSON object a line for each file: the header's fields, its texts\n"
       "as hex bytes and as text where they decode, the palette, the status"},
      {"help", 'h', nullptr, "", "this text"},
      {"version", 'V', nullptr, "", "the version"},
  };
  return rules;
}

Result<Arguments> parse_arguments(const std::vector<std::string>& args) {
  Arguments out;
  // Options in the order given, checked against the command once it is known, since they may
  // come before it.
  struct Given {
    const OptionRule* rule;
    bool as_short;
    std::string value;
  };
  std::vector<Given> given;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An operand: a word after --, a lone - or a word without a dash. The first one becomes the
    // command, even after --, so "-- decode x" still runs decode on x.
    if (options_end || a == "-" || a.empty() || a[0] != '-') {
      if (out.command.empty()) {
        out.command = a;
      } else {
        out.positional.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    if (a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2);
      std::string value;
      // Splits at the first '=', so --comment=a=b has the value "a=b". "--comment=" counts as
      // having a value, an empty one, and leaves the next word alone.
      const auto eq = name.find('=');
      const bool has_value = eq != std::string::npos;
      if (has_value) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      const OptionRule* o = find_long(name);
      if (o == nullptr) return usage_fault("unknown option --" + files::printable(name));
      if (o->takes_value() && !has_value) {
        if (i + 1 >= args.size()) return usage_fault("--" + name + " needs a value");
        // The next word is taken whatever it looks like, even "--" or one with a dash, and the
        // increment keeps it from being read again as an option or file name.
        value = args[++i];
      }
      if (!o->takes_value() && has_value) return usage_fault("--" + name + " takes no value");
      given.push_back(Given{o, false, value});
      continue;
    }
    // A cluster of short options; one that takes a value takes the rest of the word, or the
    // next word.
    for (std::size_t k = 1; k < a.size(); ++k) {
      // Tested before the lookup, as these digits are not in the table; 1, 9 and 0 are. In -j4 the
      // 4 never gets here, since j takes it as its value, but in -4j it is a level.
      if (a[k] > '1' && a[k] < '9') {
        // -2 to -8, the levels between --fast and --best.
        given.push_back(Given{&between_levels(), true, a.substr(k, 1)});
        continue;
      }
      const OptionRule* o = find_short(a[k]);
      if (o == nullptr) return usage_fault("unknown option -" + files::printable(a.substr(k, 1)));
      std::string value;
      if (o->takes_value()) {
        if (k + 1 < a.size()) {
          value = a.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return usage_fault(as_written(*o, true) + " needs a value");
        }
        given.push_back(Given{o, true, value});
        // The value used up the rest of the word or the next word, so no letters remain: -qj4 is
        // q, then j with "4".
        break;
      }
      given.push_back(Given{o, true, value});
    }
  }
  for (const Given& g : given) {
    // Options such as --help belong to no command, so they pass both checks below, with or without
    // a command.
    const bool own = std::strlen(g.rule->commands) == 0;
    // The command "help" lets any known option by. Other commands must be in the rule's list:
    // "--screen encode" fails here, though --screen was read before the command was known.
    if (!own && !out.command.empty() && out.command != "help" && !g.rule->takes(out.command)) {
      return usage_fault("unknown option " + as_written(*g.rule, g.as_short, g.value) + " for " +
                         files::printable(out.command));
    }
    if (!own && out.command.empty()) {
      return usage_fault(as_written(*g.rule, g.as_short, g.value) +
                         " needs a command before or after it");
    }
    // -1 to -9, --fast and --best are one setting, the level.
    const int level = level_of(*g.rule, g.value);
    if (level != 0) {
      // emplace leaves an existing entry alone and reports false, so a second level is a fault
      // even when it is the same, as in -5 -5. The level is stored under LEVEL alone: after
      // --fast, has("fast") is false and value(LEVEL) is "1".
      if (!out.options.emplace(LEVEL, std::to_string(level)).second) {
        return usage_fault("more than one of -1 to -9, --fast and --best");
      }
      continue;
    }
    // Short and long forms share the long name as key, so -q --quiet is a repeat too, and the
    // message names --quiet however it was written.
    if (!out.options.emplace(g.rule->name, g.value).second) {
      return usage_fault("--" + std::string(g.rule->name) + " given twice");
    }
  }
  return out;
}

}  // namespace pitool
