// pitool's commands.
//
// decode and info hand the file to the loader from memory under a DOS name, so a picture is
// read exactly as a load of the program would read it: the same input blocks, header checks and
// decoder, with a sink that keeps the pixels in place of the graphics planes.
#include "tools/commands.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>

#include "files/host_files.h"
#include "files/png.h"
#include "libpi/pi_encoder.h"
#include "piload/decode.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"
#include "platform/renderer.h"
#include "tools/batch.h"
#include "tools/picture_convert.h"

#ifndef PITOOL_VERSION
#define PITOOL_VERSION "0"
#endif

namespace pitool {

namespace {

constexpr const char* DOS_NAME = "PITOOL.PI";  // the name the file is served under

const char* const USAGE_HEAD =
    "Usage: pitool COMMAND ...\n"
    "Converts 16-colour Pi pictures, one file or many.\n";

const char* const DECODE_USAGE =
    "  pitool decode IN.pi OUT.png [--screen] [--work-size N] [--allow-short] [--verbose]\n"
    "  pitool decode IN.pi... -o DIR [--jobs N] [--quiet] [...]\n"
    "      The picture as an indexed PNG of its own size (pixel index = colour number).\n"
    "      --screen       the 640 x 400 screen a load at the file's position leaves, as RGB\n"
    "      --work-size N  the loader's work buffer in bytes (default 10000)\n"
    "      --allow-short  a file whose body ends before its last line is still written, as a\n"
    "                     load shows it (its last lines made from old buffer bytes)\n";

const char* const ENCODE_USAGE =
    "  pitool encode IN.png OUT.pi [--comment TEXT] [--position X,Y] [--transparent C]\n"
    "                [--aspect N,M] [--quantize [--dither]] [--verbose]\n"
    "  pitool encode IN.png... -o DIR [--jobs N] [--quiet] [...]\n"
    "      A Pi file of a picture of at most 16 colours (each channel reduced to 4 bits).\n"
    "      --comment TEXT     the header's comment\n"
    "      --position X,Y     a position record: where a load with x, y = -1 places it\n"
    "      --transparent C    a transparent-colour record, colour 0-15\n"
    "      --aspect N,M       the two aspect bytes (2,1 selects the 200-line display)\n"
    "      --quantize         reduce a picture of more colours to 16\n"
    "      --dither           with --quantize: error diffusion\n";

const char* const MANY_USAGE =
    "  decode and encode, of one file or many:\n"
    "      -o, --output DIR   write each output into DIR (made if missing), named after its\n"
    "                         input with the other extension\n"
    "      -j, --jobs N       conversions at once (default: the processors available)\n"
    "      -q, --quiet        no progress line and no notes on rounded colours or alpha\n"
    "      -v, --verbose      what each step found: size, colours, palette, bytes\n";

const char* const INFO_USAGE =
    "  pitool info IN.pi... [--text sjis]\n"
    "      The header as key: value lines; of many files, each begun by its file: line\n"
    "      and a blank line between them. Control bytes and bytes that are not UTF-8 are\n"
    "      shown as \\xHH, a backslash as \\\\.\n"
    "      --text sjis    the comment and text decoded from Shift-JIS\n";

const char* const USAGE_TAIL =
    "\n"
    "A file name of - is standard input or standard output (of one file only); a picture is\n"
    "not written to a terminal.\n"
    "Exit status: 0 done, 1 a file that is unreadable, wrong, cut short or cannot be written\n"
    "(of many files: any of them), 2 a usage error.\n"
    "  pitool help [COMMAND]  this text, or a command's\n"
    "  --help                 this text\n"
    "  --version              the version\n";

std::string usage(const std::string& command) {
  std::string text = USAGE_HEAD;
  text += "\n";
  if (command.empty() || command == "decode") text += DECODE_USAGE;
  if (command.empty() || command == "encode") text += ENCODE_USAGE;
  if (command.empty() || command == "decode" || command == "encode") text += MANY_USAGE;
  if (command.empty() || command == "info") text += INFO_USAGE;
  return text + USAGE_TAIL;
}

struct Usage {
  std::string message;
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::optional<std::string>> options;  // by name, with its value
  bool has(const std::string& name) const { return options.count(name) != 0; }
};

// The options each command takes: true for those with a value.
const std::map<std::string, bool> MANY_OPTIONS = {
    {"output", true}, {"jobs", true}, {"quiet", false}, {"verbose", false}, {"help", false}};

std::map<std::string, bool> with_many(std::map<std::string, bool> own) {
  own.insert(MANY_OPTIONS.begin(), MANY_OPTIONS.end());
  return own;
}

const std::map<std::string, std::map<std::string, bool>> COMMAND_OPTIONS = {
    {"decode", with_many({{"screen", false}, {"work-size", true}, {"allow-short", false}})},
    {"encode", with_many({{"comment", true},
                          {"position", true},
                          {"transparent", true},
                          {"aspect", true},
                          {"quantize", false},
                          {"dither", false}})},
    {"info", {{"text", true}, {"help", false}}},
};

// The short forms of options.
const std::map<std::string, std::string> SHORT_OPTIONS = {
    {"-h", "--help"}, {"-o", "--output"}, {"-j", "--jobs"}, {"-q", "--quiet"}, {"-v", "--verbose"}};

Arguments parse_arguments(const std::vector<std::string>& args, std::size_t from,
                          const std::string& command) {
  const auto& known = COMMAND_OPTIONS.at(command);
  Arguments out;
  bool options_end = false;
  for (std::size_t i = from; i < args.size(); ++i) {
    std::string a = args[i];
    if (!options_end) {
      if (const auto s = SHORT_OPTIONS.find(a); s != SHORT_OPTIONS.end()) a = s->second;
    }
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

// The place in a message for a file name, safe to show on a terminal.
std::string shown(const std::string& path) {
  return path == "-" ? "(standard input)" : files::printable(path);
}

// A file name as one line of info's text.
std::string name_line(const std::string& path) {
  return files::printable(path);
}

// A PNG is read up to this many bytes: an uncompressed 8-bit RGBA picture of the largest size
// (1,280 x 65,535) takes 335 MB, and any PNG of it that is compressed at all takes less.
constexpr std::size_t PNG_INPUT_LIMIT = std::size_t{512} << 20;

// How info shows the header's texts.
enum class TextForm { bytes, sjis };

// The comment or text decoded from Shift-JIS (the PC-9801's own character set, with NEC's
// additions) to UTF-8; a byte that does not decode is kept as it is, for printable to escape.
std::string from_sjis(const std::string& text) {
  iconv_t convert = iconv_open("UTF-8", "CP932");
  if (convert == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  std::string in = text;
  char* from = in.data();
  std::size_t left = in.size();
  char block[256];
  while (left > 0) {
    char* to = block;
    std::size_t room = sizeof block;
    const std::size_t done = iconv(convert, &from, &left, &to, &room);
    out.append(block, static_cast<std::size_t>(to - block));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out += *from++;  // not Shift-JIS: the byte itself
      --left;
    }
  }
  iconv_close(convert);
  return out;
}

std::string text_line(const std::string& text, TextForm form) {
  return files::printable(form == TextForm::sjis ? from_sjis(text) : text);
}

// The colours a picture uses, of 16.
int colours_used(const std::vector<uint8_t>& pixels) {
  std::array<bool, 16> seen{};
  for (uint8_t p : pixels) seen[p & 15] = true;
  return static_cast<int>(std::count(seen.begin(), seen.end(), true));
}

// The files a command works on, and where each output goes.
struct Files {
  std::vector<BatchItem> items;
  bool many = false;  // -o DIR: every positional argument is an input
};

Files plan_files(const Arguments& a, const std::string& command, const char* out_extension) {
  Files files;
  if (!a.has("output")) {
    if (a.positional.size() != 2) {
      throw Usage{command + " takes two files (IN OUT), or files and -o DIR, not " +
                  std::to_string(a.positional.size())};
    }
    files.items.push_back(BatchItem{a.positional[0], a.positional[1]});
    return files;
  }
  files.many = true;
  const std::string& dir = *a.options.at("output");
  if (dir.empty()) throw Usage{"-o needs a folder"};
  if (a.positional.empty()) throw Usage{command + " -o DIR needs one input file or more"};
  std::map<std::string, std::string> taken;  // output by input
  for (const std::string& in : a.positional) {
    if (in == "-") throw Usage{"standard input (-) cannot be one of many files"};
    std::filesystem::path name = std::filesystem::path(in).filename();
    if (name.empty() || name == "." || name == "..") throw Usage{"'" + in + "' is not a file name"};
    name.replace_extension(out_extension);
    const std::string out = (std::filesystem::path(dir) / name).string();
    const auto [place, fresh] = taken.emplace(out, in);
    if (!fresh) {
      throw Usage{place->second + " and " + in + " would both be written to " + out};
    }
    files.items.push_back(BatchItem{in, out});
  }
  return files;
}

class Tool {
 public:
  explicit Tool(const Streams& s) : s_(s) {}

  // Runs a conversion over its files: one pair in this process, many side by side.
  int convert(const Arguments& a, const Files& files, const FileStep& step) {
    if (!files.many) {
      if (files.items[0].output == "-" && s_.output_is_terminal) {
        s_.error(
            "pitool: a picture is not written to a terminal: redirect standard output "
            "(pitool ... - > FILE) or give an output file");
        return EXIT_USAGE;
      }
      return step(files.items[0], s_);
    }
    BatchOptions options;
    options.jobs =
        a.has("jobs")
            ? static_cast<unsigned>(parse_number(*a.options.at("jobs"), 1, 1024, "--jobs"))
            : available_cores();
    options.progress = !a.has("quiet");
    const std::string& dir = *a.options.at("output");
    std::error_code fault;
    std::filesystem::create_directories(dir, fault);
    if (fault || !std::filesystem::is_directory(dir)) {
      s_.error("pitool: " + files::printable(dir) + ": cannot be made a folder" +
               (fault ? " (" + fault.message() + ")" : std::string(" (a file of that name)")));
      return EXIT_BAD_FILE;
    }
    return run_batch(files.items, step, options, s_);
  }

  int decode(const Arguments& a) {
    const Files files = plan_files(a, "decode", ".png");
    unsigned work_size = DEFAULT_WORK_SIZE;
    if (a.has("work-size")) {
      work_size =
          static_cast<unsigned>(parse_number(*a.options.at("work-size"), 1, 65535, "--work-size"));
    }
    const bool screen = a.has("screen");
    const bool verbose = a.has("verbose");
    const bool allow_short = a.has("allow-short");
    return convert(a, files, [=](const BatchItem& item, const Streams& s) {
      Tool tool(s);
      return tool.within_memory(item.input, [&] {
        return tool.decode_one(item, work_size, screen, verbose, allow_short);
      });
    });
  }

  int encode(const Arguments& a) {
    const Files files = plan_files(a, "encode", ".pi");
    ConvertOptions convert_options;
    convert_options.quantize = a.has("quantize");
    convert_options.dither = a.has("dither");
    if (convert_options.dither && !convert_options.quantize) {
      throw Usage{"--dither needs --quantize"};
    }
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
    // before any input is read.
    {
      PiPicture options_only = picture;
      options_only.width = options_only.height = 1;
      options_only.pixels = {0};
      if (std::string fault = check_picture(options_only); !fault.empty()) throw Usage{fault};
    }
    const bool verbose = a.has("verbose");
    const bool notes = !a.has("quiet");
    return convert(a, files, [=](const BatchItem& item, const Streams& s) {
      Tool tool(s);
      return tool.within_memory(item.input, [&] {
        return tool.encode_one(item, convert_options, picture, verbose, notes);
      });
    });
  }

  int info(const Arguments& a) {
    if (a.positional.empty()) throw Usage{"info takes one file or more, not 0"};
    TextForm form = TextForm::bytes;
    if (a.has("text")) {
      const std::string& value = *a.options.at("text");
      if (value != "sjis" && value != "bytes") throw Usage{"--text is sjis or bytes"};
      if (value == "sjis") form = TextForm::sjis;
    }
    const bool many = a.positional.size() > 1;
    int code = EXIT_OK;
    bool first = true;
    for (const std::string& in : a.positional) {
      std::string text;
      if (within_memory(in, [&] { return info_one(in, form, text); }) != EXIT_OK) {
        code = EXIT_BAD_FILE;
        continue;
      }
      if (many) text = (first ? "" : "\n") + std::string("file: ") + name_line(in) + "\n" + text;
      first = false;
      std::string fault;
      if (!s_.write_output(std::vector<uint8_t>(text.begin(), text.end()), fault)) {
        s_.error("pitool: (standard output): " + fault);
        return EXIT_BAD_FILE;
      }
    }
    return code;
  }

  // One file's step, with a lack of memory reported as the file's fault.
  template <class Step>
  int within_memory(const std::string& in, const Step& step) {
    try {
      return step();
    } catch (const std::bad_alloc&) {
      return fail(shown(in), "out of memory");
    }
  }

 private:
  int fail(const std::string& file, const std::string& fault) {
    s_.error("pitool: " + file + ": " + fault);
    return EXIT_BAD_FILE;
  }

  void note(const std::string& file, const std::string& what) {
    s_.error("pitool: " + shown(file) + ": " + what);
  }

  // The whole input, of at most `limit` bytes.
  bool read(const std::string& path, std::size_t limit, std::vector<uint8_t>& bytes,
            std::string& error) {
    bool ok;
    if (path == "-") {
      std::string fault;
      ok = s_.read_input(bytes, limit, fault);
      if (!ok) error = "(standard input): " + fault;
    } else {
      ok = files::read_file(path, bytes, error, limit);
    }
    if (!ok && error.find(": larger than ") != std::string::npos) {
      error += limit == PI_INPUT_LIMIT ? ", more than a Pi file of the largest picture can use"
                                       : ", more than pitool reads as a PNG";
    }
    return ok;
  }

  // Writes the whole output or nothing.
  int write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path == "-") {
      std::string fault;
      if (s_.write_output(bytes, fault)) return EXIT_OK;
      s_.error("pitool: (standard output): " + fault);
      return EXIT_BAD_FILE;
    }
    std::string error;
    if (!files::write_file(path, bytes, error)) {
      s_.error("pitool: " + error);
      return EXIT_BAD_FILE;
    }
    return EXIT_OK;
  }

  int decode_one(const BatchItem& item, unsigned work_size, bool screen, bool verbose,
                 bool allow_short) {
    const std::string& in = item.input;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read(in, PI_INPUT_LIMIT, bytes, error)) return fail_read(error);
    DecodedPi picture;
    const int decoded = decode_pi(bytes, work_size, picture);
    // A converter does not present pixels the file does not hold as its picture. (A file whose
    // header the loader refuses counts as complete here, and its decode says why.)
    const FileLines& lines = picture.lines;
    if (!lines.complete() && !allow_short) {
      return fail(shown(in), cut_body_message(lines) +
                                 "; nothing written (--allow-short writes it as a "
                                 "load shows it)");
    }

    std::vector<uint8_t> png;
    if (screen) {
      const std::lock_guard<std::mutex> turn(machine_turn());
      pc98::reset();
      pc98::serve_file(DOS_NAME, bytes);
      // A zeroed buffer, its work area on the buffer's first byte, as the program's first load
      // of it finds it.
      WorkBuffer buffer(work_size);
      const int16_t status = pi_load(DOS_NAME, buffer.work(), static_cast<uint16_t>(work_size), -1,
                                     -1, 100, OPT_SET_PALETTE | OPT_SET_MODE);
      if (status != PI_OK) return fail(shown(in), status_name(status));
      pc98::machine().text.form.shown = false;  // the screen without the text cursor
      pc98::Frame frame;
      pc98::render(pc98::machine(), frame);
      png = files::encode_png_rgb(pc98::Frame::WIDTH, pc98::Frame::HEIGHT, frame.rgb.data());
      if (verbose) note(in, std::to_string(bytes.size()) + " bytes read; the 640 x 400 screen");
    } else {
      if (decoded != PI_OK) return fail(shown(in), status_name(decoded));
      const piload::PiHeader& h = picture.header;
      if (verbose) {
        note(in, std::to_string(bytes.size()) + " bytes read; " + std::to_string(h.width) + " x " +
                     std::to_string(h.height) + ", " +
                     std::to_string(colours_used(picture.pixels)) + " colours used, palette " +
                     (h.file_palette ? "in the file" : "left out (the default colours)"));
      }
      png =
          files::encode_png_indexed(h.width, h.height, picture.pixels.data(), rgb_palette(h), 4, 9);
    }
    if (png.empty()) return fail(item.output, "the PNG could not be made");
    if (!lines.complete()) {
      note(in, "warning: " + cut_body_message(lines) +
                   "; the rest is as a load shows it, made from "
                   "old bytes of its input buffer");
    }
    const int code = write(item.output, png);
    if (code == EXIT_OK && verbose) {
      s_.error("pitool: " + (item.output == "-" ? std::string("(standard output)") : item.output) +
               ": " + std::to_string(png.size()) + " bytes written");
    }
    return code;
  }

  int encode_one(const BatchItem& item, const ConvertOptions& convert_options, PiPicture picture,
                 bool verbose, bool notes) {
    const std::string& in = item.input;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read(in, PNG_INPUT_LIMIT, bytes, error)) return fail_read(error);
    files::PngImage image;
    if (!files::decode_png(bytes, image, error)) return fail(shown(in), error);
    if (notes) note_losses(in, image);
    if (!picture_from_png(image, convert_options, picture, error)) return fail(shown(in), error);
    if (std::string fault = check_picture(picture); !fault.empty()) return fail(shown(in), fault);
    std::vector<uint8_t> pi;
    if (const int status = encode_picture(picture, pi); status != PI_OK) {
      return fail(shown(in), status_name(status));
    }
    if (verbose) {
      note(in, std::to_string(bytes.size()) + " bytes read; " + std::to_string(image.width) +
                   " x " + std::to_string(image.height) +
                   (image.paletted
                        ? ", a palette PNG of " + std::to_string(image.palette.size()) + " entries"
                        : std::string(", a PNG of RGB colours")) +
                   ", " + std::to_string(colours_used(picture.pixels)) + " colours used, palette " +
                   (picture.palette == default_palette() ? "left out (the default colours)"
                                                         : "kept in the file"));
    }
    const int code = write(item.output, pi);
    if (code == EXIT_OK && verbose) {
      s_.error("pitool: " + (item.output == "-" ? std::string("(standard output)") : item.output) +
               ": " + std::to_string(pi.size()) + " bytes written");
    }
    return code;
  }

  // What the picture loses on its way into a Pi file, said once for the file.
  void note_losses(const std::string& in, const files::PngImage& image) {
    bool rounded = false;
    bool alpha = false;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      rounded = rounded || image.rgba[i] % 17 != 0 || image.rgba[i + 1] % 17 != 0 ||
                image.rgba[i + 2] % 17 != 0;
      alpha = alpha || image.rgba[i + 3] != 255;
    }
    if (rounded) note(in, "note: colours rounded to 4-bit levels");
    if (alpha) note(in, "note: the alpha channel is dropped");
  }

  int info_one(const std::string& in, TextForm form, std::string& text) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read(in, PI_INPUT_LIMIT, bytes, error)) return fail_read(error);
    piload::PiHeader header;
    if (const int status = read_picture_header(bytes, header); status != PI_OK) {
      return fail(shown(in), status_name(status));
    }

    std::ostringstream out;
    out << "comment: " << text_line(header.comment, form) << "\n";
    if (!header.further_text.empty()) {
      out << "further text: " << text_line(header.further_text, form) << "\n";
    }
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
    DecodedPi picture;
    if (const int status = decode_pi(bytes, DEFAULT_WORK_SIZE, picture); status != PI_OK) {
      return fail(shown(in), status_name(status));
    }
    const FileLines& lines = picture.lines;
    out << "complete: "
        << (lines.complete() ? std::string("yes")
                             : "no (" + std::to_string(lines.from_file) + " of " +
                                   std::to_string(lines.height) + " lines)")
        << "\n";
    text = out.str();
    return EXIT_OK;
  }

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

int run_pitool(const std::vector<std::string>& args, const Streams& streams) {
  Tool tool(streams);
  auto print = [&](const std::string& text) {
    std::string fault;
    if (streams.write_output(std::vector<uint8_t>(text.begin(), text.end()), fault)) {
      return EXIT_OK;
    }
    streams.error("pitool: (standard output): " + fault);
    return EXIT_BAD_FILE;
  };
  try {
    if (args.empty()) {
      streams.error("pitool: no command given");
      std::string text = usage("");
      text.pop_back();
      streams.error(text);
      return EXIT_USAGE;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") return print(usage(""));
    if (command == "--version") return print(std::string("pitool ") + PITOOL_VERSION + "\n");
    if (command == "help") {
      if (args.size() > 2) throw Usage{"help takes one command at most"};
      if (args.size() == 2 && COMMAND_OPTIONS.count(args[1]) == 0) {
        throw Usage{"no command '" + args[1] + "' (decode, encode or info)"};
      }
      return print(usage(args.size() == 2 ? args[1] : ""));
    }
    if (COMMAND_OPTIONS.count(command) == 0) throw Usage{"unknown command '" + command + "'"};
    const Arguments a = parse_arguments(args, 1, command);
    if (a.has("help")) return print(usage(command));
    if (command == "decode") return tool.decode(a);
    if (command == "encode") return tool.encode(a);
    return tool.info(a);
  } catch (const Usage& u) {
    streams.error("pitool: " + u.message);
    streams.error("Try 'pitool --help'.");
    return EXIT_USAGE;
  } catch (const std::bad_alloc&) {
    streams.error("pitool: out of memory");
    return EXIT_BAD_FILE;
  }
}

}  // namespace pitool
