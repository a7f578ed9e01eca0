// pitool decode: a Pi file to a PNG of its picture, or of the screen a load of it leaves.
#include <cstdint>
#include <string>
#include <vector>

#include "files/png.h"
#include "files/png_chunks.h"
#include "piload/pi_load.h"
#include "piload/pipeline.h"
#include "platform/pc98.h"
#include "platform/renderer.h"
#include "tools/commands_steps.h"
#include "tools/picture_convert.h"

namespace pitool {

namespace {

// What decode does with each file.
struct DecodeOptions {
  unsigned work_size = DEFAULT_WORK_SIZE;
  bool screen = false;
  bool allow_short = false;
  bool strip = false;
  bool opaque = false;  // no tRNS for the transparent colour
};

// The 640 x 400 screen a load of the file leaves, as an RGB PNG.
Result<> screen_png(const std::string& in, const std::vector<uint8_t>& bytes, unsigned work_size,
                    std::vector<uint8_t>& png) {
  // A machine of the load's own, so that loads on several threads at once keep apart.
  pc98::ServedLoad load(bytes);
  // A zeroed buffer, its work area on the buffer's first byte, as the program's first load of
  // it finds it.
  piload::WorkBuffer buffer(work_size);
  const int16_t status = pi_load(load.name(), buffer.work(), static_cast<uint16_t>(work_size), -1,
                                 -1, 100, OPT_SET_PALETTE | OPT_SET_MODE);
  if (status != PI_OK) return fault_of(Kind::bad_file, in, status_name(status));
  pc98::machine().text.form.shown = false;  // the screen without the text cursor
  pc98::Frame frame;
  pc98::render(pc98::machine(), frame);
  png = files::encode_png_rgb(pc98::Frame::WIDTH, pc98::Frame::HEIGHT, frame.rgb.data());
  return {};
}

// The picture as an indexed PNG, its header in the PNG's chunks unless strip, the transparent
// colour its transparency unless strip or opaque.
std::vector<uint8_t> picture_png(const PackedPi& picture, bool strip, bool opaque) {
  const pi::PiHeader& h = picture.header;
  std::vector<uint8_t> png =
      files::encode_png_packed(h.width, h.height, picture.packed.data(), rgb_palette(h), 4, 9);
  if (strip) return png;
  HeaderFields fields;
  // A comment beyond what pitool encode reads back from a PNG is left out (and said so).
  if (h.comment.size() <= MAX_PNG_COMMENT) fields.comment = h.comment;
  // The last position record places the picture; the first transparent one counts.
  if (!h.positions.empty()) fields.position = Position{h.positions.back().x, h.positions.back().y};
  fields.transparent = h.transparent_colour;
  fields.aspect = h.aspect;
  png = files::with_extras(png, png_extras(fields));
  // The transparent colour as the picture's transparency, for every viewer.
  if (h.transparent_colour && *h.transparent_colour < 16 && !opaque) {
    std::vector<uint8_t> alpha(*h.transparent_colour + 1u, 255);
    alpha.back() = 0;
    png = files::with_palette_alpha(png, alpha);
  }
  return png;
}

Result<> decode_one(const BatchItem& item, const DecodeOptions& d, bool verbose, FileSteps& io) {
  const std::string& in = item.input;
  std::vector<uint8_t> bytes;
  if (Result<> r = io.read(item, PI_INPUT_LIMIT, BEYOND_PI, bytes); !r) return r;
  // Decoded straight into the rows the PNG is written from.
  const Result<PackedPi> decoded = decode_pi_packed(bytes, d.work_size);
  // A file the loader refuses is no picture to write; the screen shows what its load leaves, as
  // long as there was memory to try.
  if (!decoded && (!d.screen || decoded.error().kind == Kind::no_memory)) {
    return fault_of(decoded.error().kind, in, decoded.error().message);
  }
  // A converter does not present pixels the file does not hold as its picture. (A refused file
  // shown on the screen counts as complete here: its load says why.)
  const FileLines lines = decoded ? decoded->lines : FileLines{};
  if (!lines.complete() && !d.allow_short) {
    return fault_of(
        Kind::cut_short, in,
        cut_body_message(lines) + "; nothing written (--allow-short writes it as a load shows it)");
  }

  std::vector<uint8_t> png;
  if (d.screen) {
    if (Result<> r = screen_png(in, bytes, d.work_size, png); !r) return r;
    if (verbose) {
      io.note(in, counted(bytes.size(), "byte", "bytes") + " read; the 640 x 400 screen");
    }
  } else {
    const PackedPi& picture = *decoded;
    const pi::PiHeader& h = picture.header;
    if (verbose) {
      io.note(in,
              counted(bytes.size(), "byte", "bytes") + " read; " + std::to_string(h.width) + " x " +
                  std::to_string(h.height) + ", " +
                  counted(static_cast<std::size_t>(colours_used_packed(picture.packed, h.width)),
                          "colour", "colours") +
                  " used, palette " +
                  (h.file_palette ? "in the file" : "left out (the default colours)"));
    }
    png = picture_png(picture, d.strip, d.opaque);
    if (!d.strip && h.comment.size() > MAX_PNG_COMMENT) {
      io.note(in, "warning: the comment of " + counted(h.comment.size(), "byte", "bytes") +
                      " is left out of the PNG, more than " + std::to_string(MAX_PNG_COMMENT) +
                      " (what pitool encode reads back)");
    }
  }
  if (png.empty()) {
    return fault_of(Kind::unwritable, item.output, "the PNG could not be made", Side::output);
  }
  if (!lines.complete()) {
    io.note(in, "warning: " + cut_body_message(lines) +
                    "; the rest is as a load shows it, made from old bytes of its input buffer");
  }
  if (Result<> r = io.write(item.output, png); !r) return r;
  io.written(item.output, png.size(), verbose);
  return {};
}

}  // namespace

int decode_command(const Arguments& a, const Streams& s) {
  DecodeOptions d;
  if (a.has("work-size")) {
    const Result<long> size = parse_number(a.value("work-size"), 1, 65535, "--work-size");
    if (!size) return FileSteps(s).finish(size.error());
    d.work_size = static_cast<unsigned>(*size);
  }
  d.screen = a.has("screen");
  d.allow_short = a.has("allow-short");
  d.strip = a.has("strip");
  d.opaque = a.has("opaque");
  return convert(
      a, DECODING,
      [d](const BatchItem& item, FileSteps& io, bool verbose) {
        return decode_one(item, d, verbose, io);
      },
      s);
}

}  // namespace pitool
