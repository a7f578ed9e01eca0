// The picture page's module: pitool's own commands (info, decode, encode) on the module's memory
// files, on the picture core with no machine.
#include <emscripten.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "libpi/format.h"
#include "libpi/levels.h"
#include "libpi/status.h"
#include "tools/arguments.h"
#include "tools/commands.h"
#include "web/web_files.h"

namespace {

std::vector<uint8_t> output;  // what the last command wrote to standard output
std::string errors;           // its standard error lines

// The last run's fault, as the page shows it: the option a usage fault is about (its long name,
// from the option table), the core's status that stopped a file, and what is left to say.
struct PageFault {
  std::string option;
  std::string status;
  std::string text;
};
PageFault fault;

bool take_prefix(std::string& text, const std::string& prefix) {
  if (prefix.empty() || text.compare(0, prefix.size(), prefix) != 0) return false;
  text.erase(0, prefix.size());
  return true;
}

// pitool's fault line is "pitool: [NAME: ][STATUS (N): ]what": the module knows each part as
// pitool makes it (the names the run was given, the core's statuses, the option table), so the
// page gets them apart and never reads the line itself.
PageFault fault_of(int code, const std::vector<std::string>& args) {
  PageFault made;
  if (code == pitool::EXIT_OK) return made;
  std::string line = errors.substr(0, errors.find('\n'));
  take_prefix(line, "pitool: ");
  std::string named;  // the longest of the run's names that the line begins with
  for (const std::string& arg : args) {
    for (const pitool::Side side : {pitool::Side::input, pitool::Side::output}) {
      const std::string prefix = pitool::shown_name(arg, side) + ": ";
      if (prefix.size() > named.size() && line.compare(0, prefix.size(), prefix) == 0)
        named = prefix;
    }
  }
  take_prefix(line, named);
  for (int status = -64; status < 0; ++status) {
    const std::string name = pi::status_name(status);
    if (name == "PI_UNKNOWN_STATUS") continue;
    if (take_prefix(line, name + " (" + std::to_string(status) + "): ")) {
      made.status = name;
      break;
    }
  }
  if (code == pitool::EXIT_USAGE) {
    for (const pitool::OptionRule& rule : pitool::option_rules()) {
      if (take_prefix(line, "--" + std::string(rule.name) + " ")) {
        made.option = rule.name;
        break;
      }
    }
  }
  made.text = line;
  return made;
}

}  // namespace

extern "C" {

// Runs pitool with its arguments, size bytes of them, each ended by a zero byte (so that any
// file name, a line break in it too, is one argument); gives the exit code. web_output and
// web_errors then hold what it wrote.
EMSCRIPTEN_KEEPALIVE int web_pitool(const char* arguments, int size) {
  // The module starts with a mask that takes every permission away, so the files pitool writes
  // could not be read back; the usual mask gives them the usual permissions.
  static const bool masked = (umask(022), true);
  (void)masked;
  std::vector<std::string> args;
  for (int at = 0; at < size;) {
    const std::string argument(arguments + at);
    at += static_cast<int>(argument.size()) + 1;
    args.push_back(argument);
  }
  output.clear();
  errors.clear();
  pitool::Streams streams;
  streams.read_input = [](std::size_t) -> pitool::Result<std::vector<uint8_t>> {
    return pi::Fault{pi::Fault::Kind::unreadable, "the page has no standard input"};
  };
  streams.write_output = [](const std::vector<uint8_t>& bytes) -> pitool::Result<> {
    output.insert(output.end(), bytes.begin(), bytes.end());
    return {};
  };
  streams.error = [](const std::string& message) { errors += message + "\n"; };
  const int code = pitool::run_pitool(args, streams);
  // A usage fault's last line points to --help, which the page, having no command line, leaves
  // out: its fault is the line before.
  if (code == pitool::EXIT_USAGE) {
    const std::size_t last = errors.rfind('\n', errors.size() >= 2 ? errors.size() - 2 : 0);
    errors.erase(last == std::string::npos ? 0 : last + 1);
  }
  fault = fault_of(code, args);
  return code;
}

// The last run's fault in its parts (each empty when the run did not fail, or the fault has none).
EMSCRIPTEN_KEEPALIVE const char* web_fault_option() {
  return fault.option.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_fault_status() {
  return fault.status.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_fault_text() {
  return fault.text.c_str();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* web_output() {
  return output.data();
}
EMSCRIPTEN_KEEPALIVE int web_output_size() {
  return static_cast<int>(output.size());
}
EMSCRIPTEN_KEEPALIVE const char* web_errors() {
  return errors.c_str();
}

// What the page knows of Pi pictures, as pitool has it: the largest picture, for the page's check
// of a picture's size; the aspect of a picture drawn for the 200-line display (first byte
// times 256 plus the second); and for each 8-bit channel value its nearest level (256 bytes)
// followed by that level as 8 bits (256 more), for the page's count and reduction of colours.
EMSCRIPTEN_KEEPALIVE int web_max_width() {
  return PI_MAX_WIDTH;
}
EMSCRIPTEN_KEEPALIVE int web_max_height() {
  return PI_MAX_HEIGHT;
}
EMSCRIPTEN_KEEPALIVE int web_aspect_200_lines() {
  return PI_ASPECT_200_LINES[0] * 256 + PI_ASPECT_200_LINES[1];
}
EMSCRIPTEN_KEEPALIVE const uint8_t* web_levels() {
  static const std::array<uint8_t, 512> levels = [] {
    std::array<uint8_t, 512> made{};
    for (int v = 0; v < 256; ++v) {
      made[v] = pi::nearest_level(static_cast<uint8_t>(v));
      made[256 + v] = pi::level_to_8bit(made[v]);
    }
    return made;
  }();
  return levels.data();
}

// The picture the browser decoded, for the next encode: width x height RGBA pixels; for a
// palette PNG also its indices (one byte a pixel) and palette (palette_size RGB triples).
EMSCRIPTEN_KEEPALIVE void web_hand_over(int width, int height, const uint8_t* rgba,
                                        const uint8_t* indices, const uint8_t* palette,
                                        int palette_size) {
  files::PngImage image;
  image.width = width;
  image.height = height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  image.rgba.assign(rgba, rgba + count * 4);
  if (indices && palette) {
    image.paletted = true;
    image.indices.assign(indices, indices + count);
    for (int i = 0; i < palette_size; ++i)
      image.palette.push_back(files::Rgb8{palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]});
  }
  web::hand_over_picture(std::move(image));
}

// Drops the picture handed over when its encode did not take it.
EMSCRIPTEN_KEEPALIVE void web_forget_picture() {
  web::forget_picture();
}

}  // extern "C"
