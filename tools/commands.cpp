// pitool's commands.
//
// decode and info hand the file to the loader from memory under a DOS name, so a picture is
// read exactly as a load of the program would read it: the same input blocks, header checks and
// decoder, with a sink that keeps the pixels in place of the graphics planes.
#include "tools/commands.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <sstream>

#include "files/host_files.h"
#include "files/png.h"
#include "piload/decode.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"
#include "platform/renderer.h"
#include "tools/pi_encoder.h"
#include "tools/picture_convert.h"

#ifndef PITOOL_VERSION
#define PITOOL_VERSION "0"
#endif

namespace pitool {

namespace {

constexpr const char* DOS_NAME = "PITOOL.PI";  // the name the file is served under
constexpr unsigned DEFAULT_WORK_SIZE = 10000;  // what the program passes with its loads

const char* const USAGE =
    "Usage: pitool COMMAND ...\n"
    "Converts 16-colour Pi pictures.\n"
    "\n"
    "  pitool decode IN.pi OUT.png [--screen] [--work-size N]\n"
    "      The picture as an indexed PNG of its own size (pixel index = colour number).\n"
    "      --screen       the 640 x 400 screen a load at the file's position leaves, as RGB\n"
    "      --work-size N  the loader's work buffer in bytes (default 10000)\n"
    "  pitool encode IN.png OUT.pi [--comment TEXT] [--position X,Y] [--transparent C]\n"
    "                [--aspect N,M] [--quantize [--dither]]\n"
    "      A Pi file of a picture of at most 16 colours (each channel reduced to 4 bits).\n"
    "      --comment TEXT     the header's comment\n"
    "      --position X,Y     a position record: where a load with x, y = -1 places it\n"
    "      --transparent C    a transparent-colour record, colour 0-15\n"
    "      --aspect N,M       the two aspect bytes (2,1 selects the 200-line display)\n"
    "      --quantize         reduce a picture of more colours to 16\n"
    "      --dither           with --quantize: error diffusion\n"
    "  pitool info IN.pi\n"
    "      The header as key: value lines.\n"
    "\n"
    "A file name of - is standard input or standard output.\n"
    "Exit status: 0 done, 1 a file that is unreadable or wrong, 2 a usage error.\n"
    "  --help     this text\n"
    "  --version  the version\n";

struct Usage {
  std::string message;
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::optional<std::string>> options;  // by name, with its value
  bool has(const std::string& name) const { return options.count(name) != 0; }
};

// The options each command takes: true for those with a value.
const std::map<std::string, std::map<std::string, bool>> COMMAND_OPTIONS = {
    {"decode", {{"screen", false}, {"work-size", true}, {"help", false}}},
    {"encode",
     {{"comment", true},
      {"position", true},
      {"transparent", true},
      {"aspect", true},
      {"quantize", false},
      {"dither", false},
      {"help", false}}},
    {"info", {{"help", false}}},
};

Arguments parse_arguments(const std::vector<std::string>& args, std::size_t from,
                          const std::string& command) {
  const auto& known = COMMAND_OPTIONS.at(command);
  Arguments out;
  bool options_end = false;
  for (std::size_t i = from; i < args.size(); ++i) {
    std::string a = args[i];
    if (!options_end && a == "-h") a = "--help";
    if (options_end || a.size() < 3 || a.compare(0, 2, "--") != 0) {
      if (!options_end && a == "--") {
        options_end = true;
        continue;
      }
      if (!options_end && a.size() > 1 && a[0] == '-') throw Usage{"unknown option " + a};
      out.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const auto found = known.find(name);
    if (found == known.end()) throw Usage{"unknown option --" + name + " for " + command};
    if (found->second && !value) {
      if (i + 1 >= args.size()) throw Usage{"--" + name + " needs a value"};
      value = args[++i];
    }
    if (!found->second && value) throw Usage{"--" + name + " takes no value"};
    if (out.has(name)) throw Usage{"--" + name + " given twice"};
    out.options[name] = value;
  }
  return out;
}

long parse_number(const std::string& text, long low, long high, const std::string& what) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) {
    throw Usage{what + " must be a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + text + "'"};
  }
  return value;
}

std::pair<long, long> parse_pair(const std::string& text, long high, const std::string& what) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) throw Usage{what + " must be two numbers: A,B"};
  return {parse_number(text.substr(0, comma), 0, high, what),
          parse_number(text.substr(comma + 1), 0, high, what)};
}

void need_files(const Arguments& a, std::size_t count, const std::string& command) {
  if (a.positional.size() != count) {
    throw Usage{command + " takes " + (count == 1 ? std::string("one file") : "two files") +
                ", not " + std::to_string(a.positional.size())};
  }
}

// The place in a message for a file name.
std::string shown(const std::string& path) {
  return path == "-" ? "(standard input)" : path;
}

class Tool {
 public:
  explicit Tool(const Streams& s) : s_(s) {}

  int fail(const std::string& file, const std::string& fault) {
    s_.error("pitool: " + file + ": " + fault);
    return EXIT_BAD_FILE;
  }

  bool read(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    if (path == "-") {
      if (s_.read_input(bytes)) return true;
      error = "(standard input): cannot be read";
      return false;
    }
    return files::read_file(path, bytes, error);
  }

  // Reads a Pi file and serves it to the loader on a machine fresh from power-on.
  bool serve_input(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    if (!read(path, bytes, error)) return false;
    pc98::reset();
    pc98::serve_file(DOS_NAME, bytes);
    return true;
  }

  // Writes the whole output or nothing.
  int write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path == "-") {
      if (s_.write_output(bytes)) return EXIT_OK;
      s_.error("pitool: (standard output): write failed");
      return EXIT_BAD_FILE;
    }
    std::string error;
    if (!files::write_file(path, bytes, error)) {
      s_.error("pitool: " + error);
      return EXIT_BAD_FILE;
    }
    return EXIT_OK;
  }

  int decode(const Arguments& a) {
    need_files(a, 2, "decode");
    unsigned work_size = DEFAULT_WORK_SIZE;
    if (a.has("work-size")) {
      work_size =
          static_cast<unsigned>(parse_number(*a.options.at("work-size"), 1, 65535, "--work-size"));
    }
    const std::string& in = a.positional[0];
    std::vector<uint8_t> bytes;
    std::string error;
    if (!serve_input(in, bytes, error)) return fail_read(error);

    // A zeroed buffer, its work area on the buffer's first byte, as the program's first load
    // of it finds it.
    std::vector<uint8_t> storage(work_size + 16, 0);
    const auto start = reinterpret_cast<uintptr_t>(storage.data());
    uint8_t* work = storage.data() + ((16 - (start & 15)) & 15);
    const auto size = static_cast<uint16_t>(work_size);

    std::vector<uint8_t> png;
    if (a.has("screen")) {
      const int16_t status =
          pi_load(DOS_NAME, work, size, -1, -1, 100, OPT_SET_PALETTE | OPT_SET_MODE);
      if (status != PI_OK) return fail(shown(in), status_name(status));
      pc98::machine().text.form.shown = false;  // the screen without the text cursor
      pc98::Frame frame;
      pc98::render(pc98::machine(), frame);
      png = files::encode_png_rgb(pc98::Frame::WIDTH, pc98::Frame::HEIGHT, frame.rgb.data());
    } else {
      Collect sink;
      piload::PiHeader header;
      const int16_t status = piload::decode_file(DOS_NAME, work, size, sink, 0, &header);
      if (status != PI_OK) return fail(shown(in), status_name(status));
      std::vector<files::Rgb8> palette;
      for (const auto& c : header.palette) {
        palette.push_back(files::Rgb8{static_cast<uint8_t>(c[0] * 17),
                                      static_cast<uint8_t>(c[1] * 17),
                                      static_cast<uint8_t>(c[2] * 17)});
      }
      png =
          files::encode_png_indexed(header.width, header.height, sink.pixels.data(), palette, 4, 9);
    }
    if (png.empty()) return fail(a.positional[1], "the PNG could not be made");
    return write(a.positional[1], png);
  }

  int encode(const Arguments& a) {
    need_files(a, 2, "encode");
    ConvertOptions convert;
    convert.quantize = a.has("quantize");
    convert.dither = a.has("dither");
    if (convert.dither && !convert.quantize) throw Usage{"--dither needs --quantize"};
    PiPicture picture;
    if (a.has("comment")) picture.comment = *a.options.at("comment");
    if (a.has("position")) {
      const auto [x, y] = parse_pair(*a.options.at("position"), 65535, "--position");
      picture.position = Position{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    }
    if (a.has("transparent")) {
      picture.transparent =
          static_cast<uint8_t>(parse_number(*a.options.at("transparent"), 0, 15, "--transparent"));
    }
    if (a.has("aspect")) {
      const auto [n, m] = parse_pair(*a.options.at("aspect"), 255, "--aspect");
      picture.aspect = {static_cast<uint8_t>(n), static_cast<uint8_t>(m)};
    }
    // Faults of the options themselves are usage errors: check them on a stand-in picture
    // before the input is read.
    {
      PiPicture options_only = picture;
      options_only.width = options_only.height = 1;
      options_only.pixels = {0};
      if (std::string fault = check_picture(options_only); !fault.empty()) throw Usage{fault};
    }

    const std::string& in = a.positional[0];
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read(in, bytes, error)) return fail_read(error);
    files::PngImage image;
    if (!files::decode_png(bytes, image, error)) return fail(shown(in), error);
    if (!picture_from_png(image, convert, picture, error)) return fail(shown(in), error);
    if (std::string fault = check_picture(picture); !fault.empty()) return fail(shown(in), fault);
    return write(a.positional[1], encode_pi(picture));
  }

  int info(const Arguments& a) {
    need_files(a, 1, "info");
    const std::string& in = a.positional[0];
    std::vector<uint8_t> bytes;
    std::string error;
    if (!serve_input(in, bytes, error)) return fail_read(error);
    // Room for any header the loader can read across its blocks.
    std::vector<uint8_t> storage(65535, 0);
    piload::PiHeader header;
    const int16_t status = piload::read_file_header(DOS_NAME, storage.data(), 65535, header);
    if (status != PI_OK) return fail(shown(in), status_name(status));

    std::ostringstream out;
    out << "comment: " << header.comment << "\n";
    if (!header.further_text.empty()) out << "further text: " << header.further_text << "\n";
    out << "mode: " << hex(header.mode)
        << ((header.mode & 0x80) != 0 ? " (no palette in the file)" : "") << "\n";
    out << "aspect: " << int{header.aspect[0]} << "," << int{header.aspect[1]}
        << (header.aspect[0] == 2 && header.aspect[1] == 1 ? " (200 lines)" : " (400 lines)")
        << "\n";
    out << "planes: " << int{header.planes} << "\n";
    out << "saver code: " << saver_code(header.saver_code) << "\n";
    out << "width: " << header.width << "\n";
    out << "height: " << header.height << "\n";
    out << "position records:";
    if (header.positions.empty()) out << " none";
    for (const auto& p : header.positions) out << " " << p.x << "," << p.y;
    out << "\n";
    out << "transparent colour: ";
    if (header.transparent_colour) {
      out << int{*header.transparent_colour} << "\n";
    } else {
      out << "none\n";
    }
    out << "palette: " << (header.file_palette ? "in the file" : "default") << "\n";
    for (int c = 0; c < 16; ++c) {
      const auto& l = header.palette[c];
      out << "colour " << c << ": " << int{l[0]} << "," << int{l[1]} << "," << int{l[2]} << "\n";
    }
    out << "file size: " << bytes.size() << "\n";
    const std::size_t body =
        bytes.size() > header.body_offset ? bytes.size() - header.body_offset : 0;
    out << "body size: " << body << "\n";
    const std::string text = out.str();
    if (!s_.write_output(std::vector<uint8_t>(text.begin(), text.end()))) {
      s_.error("pitool: (standard output): write failed");
      return EXIT_BAD_FILE;
    }
    return EXIT_OK;
  }

 private:
  // Keeps the picture's own pixels as colour numbers.
  struct Collect {
    std::vector<uint8_t> pixels;
    std::size_t filled = 0;
    void begin_picture(const piload::LoaderWorkArea& area) {
      pixels.assign(static_cast<std::size_t>(area.width) * area.height, 0);
      filled = 0;
    }
    void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
      const std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(width) * count, pixels.size() - filled);
      for (std::size_t i = 0; i < n; ++i) pixels[filled + i] = lines[i] >> 4;
      filled += n;
    }
  };

  int fail_read(const std::string& error) {
    s_.error("pitool: " + error);
    return EXIT_BAD_FILE;
  }

  static std::string hex(unsigned value) {
    static const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[value >> 4 & 15] + digits[value & 15];
  }

  static std::string saver_code(const std::array<uint8_t, 4>& code) {
    bool printable = true;
    for (uint8_t c : code) printable = printable && c >= 0x20 && c < 0x7f;
    std::string out;
    if (printable) out = "\"" + std::string(code.begin(), code.end()) + "\" ";
    for (std::size_t i = 0; i < code.size(); ++i) out += (i ? " " : "") + hex(code[i]);
    return out;
  }

  const Streams& s_;
};

}  // namespace

std::string status_name(int16_t status) {
  switch (status) {
    case PI_OK:
      return "PI_OK (0)";
    case PI_WORK_TOO_SMALL:
      return "PI_WORK_TOO_SMALL (-8): the work buffer is too small";
    case PI_NOT_PI:
      return "PI_NOT_PI (-31): not a Pi file";
    case PI_NOT_16_COLOURS:
      return "PI_NOT_16_COLOURS (-32): not a 16-colour picture";
    case PI_BAD_SIZE:
      return "PI_BAD_SIZE (-33): width 0, height 0 or width over 1280";
    case PI_SHORT_FILE:
      return "PI_SHORT_FILE (-34): the file ends inside its header";
    case pc98::DOS_FILE_NOT_FOUND:
      return "DOS_FILE_NOT_FOUND (2)";
    case pc98::DOS_PATH_NOT_FOUND:
      return "DOS_PATH_NOT_FOUND (3)";
    case pc98::DOS_NO_HANDLE:
      return "DOS_NO_HANDLE (4)";
    case pc98::DOS_ACCESS_DENIED:
      return "DOS_ACCESS_DENIED (5)";
    case pc98::DOS_INVALID_HANDLE:
      return "DOS_INVALID_HANDLE (6)";
    default:
      return (status < 0 ? "loader status (" : "DOS error (") + std::to_string(status) + ")";
  }
}

int run_pitool(const std::vector<std::string>& args, const Streams& streams) {
  Tool tool(streams);
  auto print = [&](const std::string& text) {
    streams.write_output(std::vector<uint8_t>(text.begin(), text.end()));
    return EXIT_OK;
  };
  try {
    if (args.empty()) throw Usage{"no command given"};
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") return print(USAGE);
    if (command == "--version") return print(std::string("pitool ") + PITOOL_VERSION + "\n");
    if (COMMAND_OPTIONS.count(command) == 0) throw Usage{"unknown command '" + command + "'"};
    const Arguments a = parse_arguments(args, 1, command);
    if (a.has("help")) return print(USAGE);
    if (command == "decode") return tool.decode(a);
    if (command == "encode") return tool.encode(a);
    return tool.info(a);
  } catch (const Usage& u) {
    streams.error("pitool: " + u.message);
    streams.error("Try 'pitool --help'.");
    return EXIT_USAGE;
  }
}

}  // namespace pitool
