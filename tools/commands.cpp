// pitool's commands: their one table, the usage made from it and from the option table, and the
// run of a command line.
//
// decode and info hand the file to the loader from memory under a DOS name, so a picture is
// read exactly as a load of the program would read it: the same input blocks, header checks and
// decoder, with a sink that keeps the pixels in place of the graphics planes. Each command is a
// unit of its own (commands_decode.cpp, commands_encode.cpp, commands_info.cpp) on the steps
// they share (commands_steps.h).
//
// Every step gives a Result: done, or the fault that stopped it; run_pitool and the batch's steps
// report a fault once, and its kind gives the exit code.
#include "tools/commands.h"

#include <algorithm>
#include <new>

#include "files/host_files.h"
#include "tools/arguments.h"
#include "tools/commands_steps.h"

#ifndef PITOOL_VERSION
#define PITOOL_VERSION "0"
#endif

namespace pitool {

namespace {

struct Command {
  const char* name;
  int (*run)(const Arguments&, const Streams&);
};

// Every command but help, which is pitool's own.
constexpr Command COMMANDS[] = {
    {"decode", decode_command},
    {"encode", encode_command},
    {"info", info_command},
};

const Command* find_command(const std::string& name) {
  for (const Command& c : COMMANDS) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const Command& c : COMMANDS) names.emplace_back(c.name);
  return names;
}

namespace {

// "decode, encode or info".
std::string command_list() {
  const std::vector<std::string> names = command_names();
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return out;
}

const char* const USAGE_HEAD =
    "Usage: pitool [OPTION]... COMMAND [OPTION]... FILE...\n"
    "Converts 16-colour Pi pictures, one file or many.\n";

// The usage's sections, each the options of the commands it names (as the option table names
// them), after its text, with their descriptions from `column` on.
struct Section {
  const char* commands;
  const char* text;
  std::size_t indent;
  std::size_t column;
};

constexpr Section SECTIONS[] = {
    {"decode",
     "  pitool decode IN.pi [OUT.png | -o OUT] [--screen] [--work-size N] [--allow-short]\n"
     "  pitool decode IN.pi... -o DIR [-r] [--files-from LIST [-0]] [-n] [-p] [-j N] [...]\n"
     "      The picture as an indexed PNG of its own size (pixel index = colour number),\n"
     "      the header's comment, position, transparent colour and aspect in its chunks.\n",
     6, 15},
    {"encode",
     "  pitool encode IN.png [OUT.pi | -o OUT] [--comment TEXT] [--position X,Y]\n"
     "                [--transparent C] [--aspect N,M] [--quantize [--dither]]\n"
     "  pitool encode IN.png... -o DIR [-r] [--files-from LIST [-0]] [-n] [-p] [-j N] [...]\n"
     "      A Pi file of a picture of at most 16 colours (each channel reduced to 4 bits); the\n"
     "      header from the chunks that decode writes, each field unless an option gives it.\n",
     6, 19},
    {"decode encode", "  decode and encode, of one file or many:\n", 6, 19},
    {"info",
     "  pitool info IN.pi... [--text sjis | --json]\n"
     "      The header as key: value lines; of many files, each begun by its file: line\n"
     "      and a blank line between them. Control bytes and bytes that are not UTF-8 are\n"
     "      shown as \\xHH, a backslash as \\\\.\n",
     6, 15},
    {"",
     "\n"
     "A file name of - is standard input or standard output (of one file only); a picture is\n"
     "not written to a terminal. Short options cluster (-nv, -j4); -- ends the options.\n"
     "Exit status: 0 done, 1 a file that is unreadable, wrong, too large, cut short or cannot\n"
     "be written (of many files: any of them), or memory ran out; 2 a usage error.\n"
     "  pitool help [COMMAND]  this text, or a command's\n",
     2, 23},
};

// The section's options, one a line, their descriptions' further lines under the first.
std::string option_lines(const Section& section) {
  std::string out;
  for (const OptionRule& o : option_rules()) {
    if (std::string(o.commands) != section.commands) continue;
    const std::string spelled = o.spelled();
    out += std::string(section.indent, ' ') + spelled +
           std::string(section.column > spelled.size() ? section.column - spelled.size() : 1, ' ');
    for (const char* c = o.help; *c != '\0'; ++c) {
      out += *c;
      if (*c == '\n') out += std::string(section.indent + section.column, ' ');
    }
    out += "\n";
  }
  return out;
}

bool shown_for(const Section& section, const std::string& command) {
  if (command.empty() || section.commands[0] == '\0') return true;
  const std::string list = std::string(" ") + section.commands + " ";
  return list.find(" " + command + " ") != std::string::npos;
}

}  // namespace

std::string usage(const std::string& command) {
  std::string text = USAGE_HEAD;
  text += "\n";
  for (const Section& section : SECTIONS) {
    if (shown_for(section, command)) text += section.text + option_lines(section);
  }
  return text;
}

int run_pitool(const std::vector<std::string>& args, const Streams& streams) {
  FileSteps io(streams);
  auto print = [&](const std::string& text) {
    return io.finish(io.write("-", std::vector<uint8_t>(text.begin(), text.end())));
  };
  // Memory that runs out outside a file's step (of the command line itself, or a batch's plan)
  // ends the run here.
  try {
    if (args.empty()) {
      streams.error("pitool: no command given");
      std::string text = usage("");
      text.pop_back();
      streams.error(text);
      return EXIT_USAGE;
    }
    const Result<Arguments> parsed = parse_arguments(args);
    if (!parsed) return io.finish(parsed.error());
    const Arguments& a = *parsed;
    const std::string& command = a.command;
    const Command* found = find_command(command);
    if (!command.empty() && command != "help" && found == nullptr) {
      return io.finish(usage_fault("unknown command '" + files::printable(command) + "'"));
    }
    if (a.has("version")) return print(std::string("pitool ") + PITOOL_VERSION + "\n");
    if (a.has("help")) return print(usage(command == "help" ? "" : command));
    if (command.empty()) return io.finish(usage_fault("no command given"));
    if (command == "help") {
      if (a.positional.size() > 1) return io.finish(usage_fault("help takes one command at most"));
      if (a.positional.empty()) return print(usage(""));
      const std::string& which = a.positional[0];
      if (find_command(which) == nullptr) {
        return io.finish(
            usage_fault("no command '" + files::printable(which) + "' (" + command_list() + ")"));
      }
      return print(usage(which));
    }
    return found->run(a, streams);
  } catch (const std::bad_alloc&) {
    return io.finish(fault_of(Kind::no_memory, "", "out of memory"));
  }
}

}  // namespace pitool
