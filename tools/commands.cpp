// pitool's commands.
//
// decode and info hand the file to the loader from memory under a DOS name, so a picture is
// read exactly as a load of the program would read it: the same input blocks, header checks and
// decoder, with a sink that keeps the pixels in place of the graphics planes.
//
// Every step gives a Fault when it cannot go on; run_pitool and the batch's steps report it
// once, and its kind gives the exit code.
#include "tools/commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <sstream>

#include "files/host_files.h"
#include "files/output.h"
#include "files/png.h"
#include "files/png_chunks.h"
#include "libpi/pi_encoder.h"
#include "piload/decode.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"
#include "platform/renderer.h"
#include "tools/arguments.h"
#include "tools/batch.h"
#include "tools/picture_convert.h"

#ifndef PITOOL_VERSION
#define PITOOL_VERSION "0"
#endif

namespace pitool {

namespace {

const char* const USAGE_HEAD =
    "Usage: pitool [OPTION]... COMMAND [OPTION]... FILE...\n"
    "Converts 16-colour Pi pictures, one file or many.\n";

const char* const DECODE_USAGE =
    "  pitool decode IN.pi [OUT.png | -o OUT] [--screen] [--work-size N] [--allow-short]\n"
    "  pitool decode IN.pi... -o DIR [-r] [--files-from LIST [-0]] [-n] [-p] [-j N] [...]\n"
    "      The picture as an indexed PNG of its own size (pixel index = colour number),\n"
    "      the header's comment, position, transparent colour and aspect in its chunks.\n"
    "      --screen       the 640 x 400 screen a load at the file's position leaves, as RGB\n"
    "      --work-size N  the loader's work buffer in bytes (default 10000)\n"
    "      --allow-short  a file whose body ends before its last line is still written, as a\n"
    "                     load shows it (its last lines made from old buffer bytes)\n";

const char* const ENCODE_USAGE =
    "  pitool encode IN.png [OUT.pi | -o OUT] [--comment TEXT] [--position X,Y]\n"
    "                [--transparent C] [--aspect N,M] [--quantize [--dither]]\n"
    "  pitool encode IN.png... -o DIR [-r] [--files-from LIST [-0]] [-n] [-p] [-j N] [...]\n"
    "      A Pi file of a picture of at most 16 colours (each channel reduced to 4 bits); the\n"
    "      header from the chunks that decode writes, each field unless an option gives it.\n"
    "      --comment TEXT     the header's comment\n"
    "      --position X,Y     a position record: where a load with x, y = -1 places it\n"
    "      --transparent C    a transparent-colour record, colour 0-15\n"
    "      --aspect N,M       the two aspect bytes (2,1 selects the 200-line display)\n"
    "      --quantize         reduce a picture of more colours to 16\n"
    "      --dither           with --quantize: error diffusion\n";

const char* const MANY_USAGE =
    "  decode and encode, of one file or many:\n"
    "      -o, --output OUT   of one input, the output file, or the folder it goes into (a name\n"
    "                         ending in / or a folder that exists); of many, the folder (made\n"
    "                         if missing), each output named after its input: NAME.pi and\n"
    "                         NAME.png swap extensions, other names get one appended\n"
    "                         (VOSK.001.png). One input and no output name: standard output.\n"
    "      -r, --recursive    convert the pictures below folders (decode *.pi, encode *.png),\n"
    "                         the tree mirrored under -o DIR; links to folders are not walked\n"
    "      -L, --dereference  with -r: read the files that links below the folders lead to\n"
    "                         (without it they are left out, each with a note)\n"
    "      --files-from LIST  also the inputs named in LIST, one a line (- standard input)\n"
    "      -0, --null         the names in LIST are separated by NUL bytes, not newlines\n"
    "      -n, --no-clobber   leave outputs that exist as they are\n"
    "      -p, --preserve     give each output its input's modification time\n"
    "      --strip            decode: leave the header out of the PNG; encode: take nothing\n"
    "                         from the PNG but its pixels\n"
    "      -j, --jobs N       conversions at once (default: the processors available)\n"
    "      -q, --quiet        no progress line and no notes on rounded colours or alpha\n"
    "      -v, --verbose      what each step found: size, colours, palette, bytes; skipped files\n";

const char* const INFO_USAGE =
    "  pitool info IN.pi... [--text sjis]\n"
    "      The header as key: value lines; of many files, each begun by its file: line\n"
    "      and a blank line between them. Control bytes and bytes that are not UTF-8 are\n"
    "      shown as \\xHH, a backslash as \\\\.\n"
    "      --text sjis    the comment and text decoded from Shift-JIS\n";

const char* const USAGE_TAIL =
    "\n"
    "A file name of - is standard input or standard output (of one file only); a picture is\n"
    "not written to a terminal. Short options cluster (-nv, -j4); -- ends the options.\n"
    "Exit status: 0 done, 1 a file that is unreadable, wrong, too large, cut short or cannot\n"
    "be written (of many files: any of them), or memory ran out; 2 a usage error.\n"
    "  pitool help [COMMAND]  this text, or a command's\n"
    "  -h, --help             this text\n"
    "  -V, --version          the version\n";

}  // namespace

std::string usage(const std::string& command) {
  std::string text = USAGE_HEAD;
  text += "\n";
  if (command.empty() || command == "decode") text += DECODE_USAGE;
  if (command.empty() || command == "encode") text += ENCODE_USAGE;
  if (command.empty() || command == "decode" || command == "encode") text += MANY_USAGE;
  if (command.empty() || command == "info") text += INFO_USAGE;
  return text + USAGE_TAIL;
}

namespace {

using Kind = Fault::Kind;
using Outcome = std::optional<Fault>;  // nothing when the step went well

Fault fault_of(Kind kind, const std::string& file, std::string message,
               Fault::Side side = Fault::Side::input) {
  return Fault{kind, std::move(message), file, side};
}

long parse_number(const std::string& text, long low, long high, const std::string& what) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) {
    throw usage_fault(what + " must be a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not '" + files::printable(text) + "'");
  }
  return value;
}

std::pair<long, long> parse_pair(const std::string& text, long high, const std::string& what) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) throw usage_fault(what + " must be two numbers: A,B");
  return {parse_number(text.substr(0, comma), 0, high, what),
          parse_number(text.substr(comma + 1), 0, high, what)};
}

// "1 colour", "3 colours".
std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A PNG is read up to this many bytes: an uncompressed 8-bit RGBA picture of the largest size
// (1,280 x 65,535) takes 335 MB, and any PNG of it that is compressed at all takes less.
constexpr std::size_t PNG_INPUT_LIMIT = std::size_t{512} << 20;
constexpr const char* BEYOND_PI = ", more than a Pi file of the largest picture can use";
constexpr const char* BEYOND_PNG = ", more than pitool reads as a PNG";
// A list of names for --files-from.
constexpr std::size_t LIST_LIMIT = std::size_t{64} << 20;
constexpr const char* BEYOND_LIST = ", more than pitool reads as a list of names";

// How info shows the header's texts.
enum class TextForm { bytes, sjis };

std::string text_line(const std::string& text, TextForm form) {
  return files::printable(form == TextForm::sjis ? from_shift_jis(text) : text);
}

// The colours a picture uses, of 16.
int colours_used(const std::vector<uint8_t>& pixels) {
  std::array<bool, 16> seen{};
  for (uint8_t p : pixels) seen[p & 15] = true;
  return static_cast<int>(std::count(seen.begin(), seen.end(), true));
}

// What decode does with each file.
struct DecodeOptions {
  unsigned work_size = DEFAULT_WORK_SIZE;
  bool screen = false;
  bool allow_short = false;
  bool strip = false;
};

// What encode does with each file: the header fields the options give override the PNG's.
struct EncodeOptions {
  ConvertOptions convert;
  HeaderFields given;
  bool strip = false;
  bool notes = true;
};

// What every conversion does around its file.
struct StepOptions {
  bool verbose = false;
  bool preserve = false;
  bool no_clobber = false;
};

// Under --no-clobber, of an output that exists.
constexpr const char* SKIPPED = "exists, left as it is (--no-clobber)";

class Tool {
 public:
  explicit Tool(const Streams& s) : s_(s) {}

  bool no_clobber_ = false;  // outputs are new files only
  bool preserve_ = false;    // outputs get their input's times

  void report_fault(const Fault& f) const { report(f, s_.error); }

  // The exit code of a step, its fault reported.
  int finish(const Outcome& outcome) const {
    if (!outcome) return EXIT_OK;
    report_fault(*outcome);
    return exit_code(outcome->kind);
  }

  // A step with a lack of memory as the file's fault.
  template <class Step>
  Outcome within_memory(const std::string& in, const Step& step) {
    try {
      return step();
    } catch (const std::bad_alloc&) {
      return fault_of(Kind::no_memory, in, "out of memory");
    }
  }

  // Plans a decode or encode from its arguments and runs every conversion: one in this
  // process, many side by side.
  int convert(const Arguments& a, const Direction& direction, const StepOptions& options,
              const std::function<Outcome(const BatchItem&, Tool&)>& step) {
    if (a.has("quiet") && a.has("verbose")) throw usage_fault("-q and -v contradict each other");
    if (a.has("null") && !a.has("files-from")) throw usage_fault("-0 goes with --files-from");
    const unsigned jobs =
        a.has("jobs") ? static_cast<unsigned>(parse_number(a.value("jobs"), 1, 1024, "--jobs"))
                      : available_cores();
    PlanRequest request{direction, a.positional,       std::nullopt,
                        false,     a.has("recursive"), a.has("no-clobber")};
    if (a.has("output")) request.output = a.value("output");
    if (a.has("dereference") && !a.has("recursive")) throw usage_fault("-L goes with -r");
    request.dereference = a.has("dereference");
    if (a.has("files-from")) {
      const std::string& list = a.value("files-from");
      if (list == "-" &&
          std::find(a.positional.begin(), a.positional.end(), "-") != a.positional.end()) {
        throw usage_fault("standard input cannot be both a list of names and an input");
      }
      std::vector<uint8_t> bytes;
      if (Outcome f = read(list, LIST_LIMIT, BEYOND_LIST, bytes)) return finish(f);
      for (std::string& name : split_names(bytes, a.has("null"))) {
        request.inputs.push_back(std::move(name));
      }
      request.listed = true;
    }
    const Plan plan = plan_conversions(request);
    files::InputGuard inputs;  // no output of the run replaces any of its inputs
    for (const BatchItem& item : plan.items) {
      item.input == "-" ? inputs.add_descriptor(0) : inputs.add(item.input);
    }

    for (const std::string& out : plan.skipped) {
      if (options.verbose) {
        s_.error("pitool: " + shown_name(out, Fault::Side::output) + ": " + SKIPPED);
      }
    }
    if (a.has("files-from")) {  // the list of names is an input too
      const std::string& list = a.value("files-from");
      list == "-" ? inputs.add_descriptor(0) : inputs.add(list);
    }
    if (Outcome f = make_folders(plan)) return finish(f);
    for (const std::string& link : plan.notes) {
      if (!a.has("quiet")) note(link, "a symlink, left out (-L reads the file it leads to)");
    }
    for (const Fault& f : plan.faults) report_fault(f);
    const int walked = plan.faults.empty() ? EXIT_OK : EXIT_BAD_FILE;
    if (plan.items.empty()) return walked;

    const FileStep run_one = [step, options](const BatchItem& item, const Streams& s) {
      Tool tool(s);
      tool.no_clobber_ = options.no_clobber;
      tool.preserve_ = options.preserve && item.input != "-";
      return tool.finish(
          tool.within_memory(item.input, [&]() -> Outcome { return step(item, tool); }));
    };
    if (!plan.many) {
      const BatchItem& item = plan.items[0];
      if (item.output == "-" && s_.output_is_terminal) {
        return finish(
            usage_fault("a picture is not written to a terminal: redirect standard output "
                        "(pitool ... > FILE) or give an output file"));
      }
      return run_one(item, s_);
    }
    BatchOptions batch;
    batch.jobs = jobs;
    batch.progress = !a.has("quiet");
    return std::max(walked, run_batch(plan.items, run_one, batch, s_));
  }

  int decode(const Arguments& a) {
    DecodeOptions d;
    if (a.has("work-size")) {
      d.work_size =
          static_cast<unsigned>(parse_number(a.value("work-size"), 1, 65535, "--work-size"));
    }
    d.screen = a.has("screen");
    d.allow_short = a.has("allow-short");
    d.strip = a.has("strip");
    const StepOptions o{a.has("verbose"), a.has("preserve"), a.has("no-clobber")};
    return convert(a, DECODING, o, [d, o](const BatchItem& item, Tool& tool) {
      return tool.decode_one(item, d, o.verbose);
    });
  }

  int encode(const Arguments& a) {
    EncodeOptions e;
    e.convert.quantize = a.has("quantize");
    e.convert.dither = a.has("dither");
    if (e.convert.dither && !e.convert.quantize) throw usage_fault("--dither needs --quantize");
    if (a.has("comment")) e.given.comment = a.value("comment");
    if (a.has("position")) {
      const auto [x, y] = parse_pair(a.value("position"), 65535, "--position");
      e.given.position = Position{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    }
    if (a.has("transparent")) {
      e.given.transparent =
          static_cast<uint8_t>(parse_number(a.value("transparent"), 0, 15, "--transparent"));
    }
    if (a.has("aspect")) {
      const auto [n, m] = parse_pair(a.value("aspect"), 255, "--aspect");
      e.given.aspect = std::array<uint8_t, 2>{static_cast<uint8_t>(n), static_cast<uint8_t>(m)};
    }
    e.strip = a.has("strip");
    e.notes = !a.has("quiet");
    // Faults of the options themselves are usage errors: check them on a stand-in picture
    // before any input is read.
    {
      PiPicture options_only;
      options_only.width = options_only.height = 1;
      options_only.pixels = {0};
      apply(e.given, options_only);
      if (std::string fault = check_picture(options_only); !fault.empty()) {
        throw usage_fault(fault);
      }
    }
    const StepOptions o{a.has("verbose"), a.has("preserve"), a.has("no-clobber")};
    return convert(a, ENCODING, o, [e, o](const BatchItem& item, Tool& tool) {
      return tool.encode_one(item, e, o.verbose);
    });
  }

  int info(const Arguments& a) {
    if (a.positional.empty()) throw usage_fault("info takes one file or more, not 0");
    TextForm form = TextForm::bytes;
    if (a.has("text")) {
      const std::string& value = a.value("text");
      if (value != "sjis" && value != "bytes") throw usage_fault("--text is sjis or bytes");
      if (value == "sjis") form = TextForm::sjis;
    }
    const bool many = a.positional.size() > 1;
    int code = EXIT_OK;
    bool first = true;
    for (const std::string& in : a.positional) {
      std::string text;
      if (Outcome f = within_memory(in, [&] { return info_one(in, form, text); })) {
        report_fault(*f);
        code = std::max(code, exit_code(f->kind));
        continue;
      }
      if (many) {
        text = (first ? "" : "\n") + std::string("file: ") + files::printable(in) + "\n" + text;
      }
      first = false;
      if (Outcome f = write("-", std::vector<uint8_t>(text.begin(), text.end()))) {
        return finish(f);
      }
    }
    return code;
  }

 private:
  static void apply(const HeaderFields& fields, PiPicture& picture) {
    if (fields.comment) picture.comment = *fields.comment;
    if (fields.position) picture.position = fields.position;
    if (fields.transparent) picture.transparent = fields.transparent;
    if (fields.aspect) picture.aspect = *fields.aspect;
  }

  void note(const std::string& file, const std::string& what,
            Fault::Side side = Fault::Side::input) {
    s_.error("pitool: " + shown_name(file, side) + ": " + what);
  }

  // The whole input, of at most `limit` bytes; beyond names the bound in its message. An input
  // the walk found is opened below its folder's descriptor, a regular file and no link.
  Outcome read(const BatchItem& item, std::size_t limit, const char* beyond,
               std::vector<uint8_t>& bytes) {
    if (!item.root) return read(item.input, limit, beyond, bytes);
    files::Descriptor opened;
    if (const int fault =
            files::open_below(item.root->get(), item.below, item.dereference, opened)) {
      return fault_of(Kind::unreadable, item.input,
                      fault == ELOOP    ? "a symlink since the folder was walked, not read"
                      : fault == EINVAL ? "not a regular file, not read"
                                        : std::strerror(fault));
    }
    std::FILE* file = ::fdopen(opened.get(), "rb");
    if (file == nullptr) return fault_of(Kind::unreadable, item.input, std::strerror(errno));
    opened.release();
    return read_stream(file, item.input, limit, beyond, bytes);
  }

  Outcome read(const std::string& path, std::size_t limit, const char* beyond,
               std::vector<uint8_t>& bytes) {
    std::string fault;
    if (path == "-") {
      switch (s_.read_input ? s_.read_input(bytes, limit, fault).kind : Streams::Input::failed) {
        case Streams::Input::read:
          return std::nullopt;
        case Streams::Input::too_large:
          return fault_of(Kind::too_large, path, fault + beyond);
        case Streams::Input::failed:
          return fault_of(Kind::unreadable, path, s_.read_input ? fault : "not open");
      }
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fault_of(Kind::unreadable, path, std::strerror(errno));
    return read_stream(file, path, limit, beyond, bytes);
  }

  // Reads and closes the stream; its times are kept for --preserve.
  Outcome read_stream(std::FILE* file, const std::string& path, std::size_t limit,
                      const char* beyond, std::vector<uint8_t>& bytes) {
    std::string fault;
    have_times_ = ::fstat(::fileno(file), &input_) == 0;
    const bool ok = files::read_all(file, bytes, limit, fault);
    // read_all stops on a read fault or at the bound; the stream says which.
    const bool broken = std::ferror(file) != 0;
    std::fclose(file);
    if (ok) return std::nullopt;
    return broken ? fault_of(Kind::unreadable, path, fault)
                  : fault_of(Kind::too_large, path, fault + beyond);
  }

  // Writes the whole output or nothing.
  Outcome write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string fault;
    if (path == "-") {
      if (s_.write_output(bytes, fault)) return std::nullopt;
      return fault_of(Kind::unwritable, path, fault, Fault::Side::output);
    }
    // The message names the file. Under --no-clobber the plan has left out the outputs that
    // existed then; one made since is found as the file gets its name, and skipped alike.
    // The input's times go on the output by its descriptor, before it gets its name.
    const struct stat* times = preserve_ && have_times_ ? &input_ : nullptr;
    const bool written = no_clobber_ ? files::write_new_file(path, bytes, skipped_, fault, times)
                                     : files::write_file(path, bytes, fault, times);
    if (!written && !skipped_) return fault_of(Kind::unwritable, "", fault);
    return std::nullopt;
  }

  void written(const std::string& out, std::size_t size, bool verbose) {
    if (!verbose) return;
    note(out, skipped_ ? std::string(SKIPPED) : counted(size, "byte", "bytes") + " written",
         Fault::Side::output);
  }

  Outcome decode_one(const BatchItem& item, const DecodeOptions& d, bool verbose) {
    const std::string& in = item.input;
    std::vector<uint8_t> bytes;
    if (Outcome f = read(item, PI_INPUT_LIMIT, BEYOND_PI, bytes)) return f;
    DecodedPi picture;
    const int decoded = decode_pi(bytes, d.work_size, picture);
    // A converter does not present pixels the file does not hold as its picture. (A file whose
    // header the loader refuses counts as complete here, and its decode says why.)
    const FileLines& lines = picture.lines;
    if (!lines.complete() && !d.allow_short) {
      return fault_of(Kind::cut_short, in,
                      cut_body_message(lines) +
                          "; nothing written (--allow-short writes it as a load shows it)");
    }

    std::vector<uint8_t> png;
    if (d.screen) {
      // A machine of the load's own, so that loads on several threads at once keep apart.
      pc98::ServedLoad load(bytes);
      // A zeroed buffer, its work area on the buffer's first byte, as the program's first load
      // of it finds it.
      WorkBuffer buffer(d.work_size);
      const int16_t status = pi_load(load.name(), buffer.work(), static_cast<uint16_t>(d.work_size),
                                     -1, -1, 100, OPT_SET_PALETTE | OPT_SET_MODE);
      if (status != PI_OK) return fault_of(Kind::bad_file, in, status_name(status));
      pc98::machine().text.form.shown = false;  // the screen without the text cursor
      pc98::Frame frame;
      pc98::render(pc98::machine(), frame);
      png = files::encode_png_rgb(pc98::Frame::WIDTH, pc98::Frame::HEIGHT, frame.rgb.data());
      if (verbose) note(in, counted(bytes.size(), "byte", "bytes") + " read; the 640 x 400 screen");
    } else {
      if (decoded != PI_OK) return fault_of(Kind::bad_file, in, status_name(decoded));
      const piload::PiHeader& h = picture.header;
      if (verbose) {
        note(in, counted(bytes.size(), "byte", "bytes") + " read; " + std::to_string(h.width) +
                     " x " + std::to_string(h.height) + ", " +
                     counted(static_cast<std::size_t>(colours_used(picture.pixels)), "colour",
                             "colours") +
                     " used, palette " +
                     (h.file_palette ? "in the file" : "left out (the default colours)"));
      }
      png =
          files::encode_png_indexed(h.width, h.height, picture.pixels.data(), rgb_palette(h), 4, 9);
      if (!d.strip) {
        HeaderFields fields;
        fields.comment = h.comment;
        // The last position record places the picture; the first transparent one counts.
        if (!h.positions.empty()) {
          fields.position = Position{h.positions.back().x, h.positions.back().y};
        }
        fields.transparent = h.transparent_colour;
        fields.aspect = h.aspect;
        png = files::with_extras(png, png_extras(fields));
      }
    }
    if (png.empty()) {
      return fault_of(Kind::unwritable, item.output, "the PNG could not be made",
                      Fault::Side::output);
    }
    if (!lines.complete()) {
      note(in, "warning: " + cut_body_message(lines) +
                   "; the rest is as a load shows it, made from old bytes of its input buffer");
    }
    if (Outcome f = write(item.output, png)) return f;
    written(item.output, png.size(), verbose);
    return std::nullopt;
  }

  Outcome encode_one(const BatchItem& item, const EncodeOptions& e, bool verbose) {
    const std::string& in = item.input;
    std::vector<uint8_t> bytes;
    if (Outcome f = read(item, PNG_INPUT_LIMIT, BEYOND_PNG, bytes)) return f;
    // A picture no Pi file can hold is refused by its size, before any of it is decoded.
    uint32_t width = 0;
    uint32_t height = 0;
    if (files::png_picture_size(bytes, width, height)) {
      if (std::string refusal = size_refusal(width, height); !refusal.empty()) {
        return fault_of(Kind::bad_file, in, refusal);
      }
    }
    // The picture is held as colour numbers or levels, not RGBA, and the file's bytes go as soon
    // as the header fields are read from them, so that the largest pictures encode in a few
    // bytes a pixel.
    PngColours image;
    std::string error;
    if (!read_png_colours(bytes, e.convert.quantize, image, error)) {
      return fault_of(Kind::bad_file, in, error);
    }
    PiPicture picture;
    if (!e.strip) {
      HeaderFields carried;
      const files::PngExtras extras = files::read_extras(bytes, {COMMENT_CHUNK, HEADER_CHUNK});
      if (!fields_from_png(extras, carried, error)) return fault_of(Kind::bad_file, in, error);
      apply(carried, picture);
    }
    const std::size_t bytes_read = bytes.size();
    std::vector<uint8_t>().swap(bytes);
    apply(e.given, picture);
    if (!picture_from_colours(image, e.convert, picture, error)) {
      return fault_of(Kind::bad_file, in, error);
    }
    if (std::string fault = check_picture(picture); !fault.empty()) {
      return fault_of(Kind::bad_file, in, fault);
    }
    // Said only of a picture that is converted.
    if (e.notes) note_losses(in, image);
    // The checked picture goes to the encoder itself: through the library's call, which takes
    // a copy of the pixels and hands the file over twice copied, the largest picture's encode
    // would hold 1 to 3 bytes a pixel more.
    const std::vector<uint8_t> pi = encode_pi(picture);
    if (verbose) {
      note(in, counted(bytes_read, "byte", "bytes") + " read; " + std::to_string(image.width) +
                   " x " + std::to_string(image.height) +
                   (image.paletted
                        ? ", a palette PNG of " + counted(image.palette.size(), "entry", "entries")
                        : std::string(", a PNG of RGB colours")) +
                   ", " +
                   counted(static_cast<std::size_t>(colours_used(picture.pixels)), "colour",
                           "colours") +
                   " used, palette " +
                   (picture.palette == default_palette() ? "left out (the default colours)"
                                                         : "kept in the file"));
    }
    if (Outcome f = write(item.output, pi)) return f;
    written(item.output, pi.size(), verbose);
    return std::nullopt;
  }

  // What the picture loses on its way into a Pi file, said once for the file.
  void note_losses(const std::string& in, const PngColours& image) {
    const bool rounded = image.rounded;
    const bool alpha = image.translucent;
    if (rounded) note(in, "note: colours rounded to 4-bit levels");
    if (alpha) note(in, "note: the alpha channel is dropped");
  }

  Outcome info_one(const std::string& in, TextForm form, std::string& text) {
    std::vector<uint8_t> bytes;
    if (Outcome f = read(in, PI_INPUT_LIMIT, BEYOND_PI, bytes)) return f;
    piload::PiHeader header;
    if (const int status = read_picture_header(bytes, header); status != PI_OK) {
      return fault_of(Kind::bad_file, in, status_name(status));
    }

    std::ostringstream out;
    out << "comment: " << text_line(header.comment, form) << "\n";
    if (!header.further_text.empty()) {
      out << "further text: " << text_line(header.further_text, form) << "\n";
    }
    out << "mode: " << hex(header.mode)
        << ((header.mode & PI_MODE_NO_PALETTE) != 0 ? " (no palette in the file)" : "") << "\n";
    out << "aspect: " << int{header.aspect[0]} << "," << int{header.aspect[1]}
        << (pi_aspect_is_200_lines(header.aspect[0], header.aspect[1]) ? " (200 lines)"
                                                                       : " (400 lines)")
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
      return fault_of(Kind::bad_file, in, status_name(status));
    }
    const FileLines& lines = picture.lines;
    out << "complete: "
        << (lines.complete() ? std::string("yes")
                             : "no (" + std::to_string(lines.from_file) + " of " +
                                   std::to_string(lines.height) + " lines)")
        << "\n";
    text = out.str();
    return std::nullopt;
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
  bool skipped_ = false;  // the output was found to exist as it got its name
  struct stat input_ {};  // of the input read last, for --preserve
  bool have_times_ = false;
};

const char* const COMMANDS[] = {"decode", "encode", "info", "help"};

}  // namespace

int run_pitool(const std::vector<std::string>& args, const Streams& streams) {
  Tool tool(streams);
  auto print = [&](const std::string& text) {
    std::string fault;
    if (streams.write_output(std::vector<uint8_t>(text.begin(), text.end()), fault)) {
      return EXIT_OK;
    }
    return tool.finish(fault_of(Kind::unwritable, "-", fault, Fault::Side::output));
  };
  try {
    if (args.empty()) {
      streams.error("pitool: no command given");
      std::string text = usage("");
      text.pop_back();
      streams.error(text);
      return EXIT_USAGE;
    }
    const Arguments a = parse_arguments(args);
    const std::string& command = a.command;
    const bool known =
        std::find(std::begin(COMMANDS), std::end(COMMANDS), command) != std::end(COMMANDS);
    if (!command.empty() && !known) {
      throw usage_fault("unknown command '" + files::printable(command) + "'");
    }
    if (a.has("version")) return print(std::string("pitool ") + PITOOL_VERSION + "\n");
    if (a.has("help")) return print(usage(command == "help" ? "" : command));
    if (command.empty()) throw usage_fault("no command given");
    if (command == "help") {
      if (a.positional.size() > 1) throw usage_fault("help takes one command at most");
      if (!a.positional.empty()) {
        const std::string& which = a.positional[0];
        if (which != "decode" && which != "encode" && which != "info") {
          throw usage_fault("no command '" + files::printable(which) +
                            "' (decode, encode or info)");
        }
        return print(usage(which));
      }
      return print(usage(""));
    }
    if (command == "decode") return tool.decode(a);
    if (command == "encode") return tool.encode(a);
    return tool.info(a);
  } catch (const Fault& f) {
    return tool.finish(f);
  } catch (const std::bad_alloc&) {
    return tool.finish(fault_of(Kind::no_memory, "", "out of memory"));
  }
}

}  // namespace pitool
