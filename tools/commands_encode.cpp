// pitool encode: a PNG of at most 16 colours (or more, reduced) to a Pi file, its header from
// the PNG's chunks and the options.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/png.h"
#include "files/png_chunks.h"
#include "libpi/encoder.h"
#include "tools/commands_steps.h"
#include "tools/picture_colours/comment_text.h"
#include "tools/picture_convert.h"

namespace pitool {

namespace {

// What encode does with each file: the header fields the options give override the PNG's.
struct EncodeOptions {
  ConvertOptions convert;
  HeaderFields given;
  bool strip = false;
  bool notes = true;
  int level = pi::DEFAULT_LEVEL;
};

void apply(const HeaderFields& fields, PiPicture& picture) {
  if (fields.comment) picture.comment = *fields.comment;
  if (fields.position) picture.position = fields.position;
  if (fields.transparent) picture.transparent = fields.transparent;
  if (fields.aspect) picture.aspect = *fields.aspect;
}

// What the picture loses on its way into a Pi file, said once for the file.
void note_losses(const std::string& in, const PngColours& image, const FileSteps& io) {
  if (image.rounded) io.note(in, "note: colours rounded to 4-bit levels");
  if (image.translucent && image.opaque) io.note(in, "note: the alpha channel is dropped");
  if (image.partly && !image.opaque) {
    io.note(in,
            "note: partly transparent pixels taken as transparent below alpha 128, else opaque");
  }
}

// Whether the locale's characters are UTF-8, by the variables that choose it, first set first.
bool utf8_locale() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string name(value);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
  }
  return false;
}

Result<> encode_one(const BatchItem& item, const EncodeOptions& e, bool verbose, FileSteps& io) {
  const std::string& in = item.input;
  std::vector<uint8_t> bytes;
  if (Result<> r = io.read(item, PNG_INPUT_LIMIT, BEYOND_PNG, bytes); !r) return r;
  // A picture no Pi file can hold is refused by its size before any of it is decoded. The
  // picture is held as colour numbers or levels, not RGBA, and the file's bytes go as soon as
  // the header fields are read from them, so that the largest pictures encode in a few bytes a
  // pixel.
  Result<PngColours> read = read_png_colours(bytes, e.convert.quantize, e.convert.opaque);
  if (!read) return fault_of(read.error().kind, in, read.error().message);
  PngColours& image = *read;
  PiPicture picture;
  if (!e.strip) {
    const files::PngExtras extras =
        files::read_extras(bytes, {COMMENT_CHUNK, HEADER_CHUNK, PHYS_CHUNK});
    const Result<HeaderFields> carried = fields_from_png(extras);
    if (!carried) return fault_of(carried.error().kind, in, carried.error().message);
    apply(*carried, picture);
  }
  const std::size_t bytes_read = bytes.size();
  std::vector<uint8_t>().swap(bytes);
  apply(e.given, picture);
  if (const Result<> made = picture_from_colours(image, e.convert, picture); !made) {
    return fault_of(made.error().kind, in, made.error().message);
  }
  // An option's transparent colour stands over the one the pixels' alpha made.
  if (e.given.transparent) picture.transparent = e.given.transparent;
  if (const pi::Result<void> checked = check_picture(picture); !checked) {
    return fault_of(Kind::bad_file, in, checked.error().message);
  }
  // Said only of a picture that is converted.
  if (e.notes) note_losses(in, image, io);
  // The checked picture goes to the encoder as the library's call hands its caller's pixels
  // over, as a view; the file is written from the encoder's own bytes.
  const std::vector<uint8_t> pi = encode_pi(picture.view(), e.level);
  if (verbose) {
    io.note(in, counted(bytes_read, "byte", "bytes") + " read; " + std::to_string(image.width) +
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
  if (Result<> r = io.write(item.output, pi); !r) return r;
  io.written(item.output, pi.size(), verbose);
  return {};
}

// The options; a usage fault for one that is wrong, checked before any input is read.
Result<EncodeOptions> encode_options(const Arguments& a) {
  EncodeOptions e;
  e.convert.quantize = a.has("quantize");
  e.convert.dither = a.has("dither");
  if (a.has(LEVEL)) e.level = std::stoi(a.value(LEVEL));
  if (e.convert.dither && !e.convert.quantize) return usage_fault("--dither needs --quantize");
  // Text in a UTF-8 locale, written by the comment rule; bytes otherwise, written as they are.
  if (a.has("comment")) {
    const std::string& comment = a.value("comment");
    e.given.comment = utf8_locale() && picture_colours::is_utf8(comment)
                          ? picture_colours::comment_from_text(comment)
                          : comment;
    if (e.given.comment->size() > MAX_PNG_COMMENT) {
      return usage_fault("--comment is at most " + std::to_string(MAX_PNG_COMMENT) + " bytes");
    }
  }
  e.convert.opaque = a.has("opaque");
  if (a.has("position")) {
    const auto xy = parse_pair(a.value("position"), 65535, "--position");
    if (!xy) return xy.error();
    e.given.position =
        Position{static_cast<uint16_t>(xy->first), static_cast<uint16_t>(xy->second)};
  }
  if (a.has("transparent")) {
    const Result<long> colour = parse_number(a.value("transparent"), 0, 15, "--transparent");
    if (!colour) return colour.error();
    e.given.transparent = static_cast<uint8_t>(*colour);
  }
  if (a.has("aspect")) {
    const auto nm = parse_pair(a.value("aspect"), 255, "--aspect");
    if (!nm) return nm.error();
    e.given.aspect =
        std::array<uint8_t, 2>{static_cast<uint8_t>(nm->first), static_cast<uint8_t>(nm->second)};
  }
  e.strip = a.has("strip");
  // Nothing but the pixels: their alpha is the transparency, which goes with the header.
  e.convert.opaque = e.convert.opaque || e.strip;
  e.notes = !a.has("quiet");
  // Faults of the header options are usage errors too: check them on a stand-in picture.
  PiPicture options_only;
  options_only.width = options_only.height = 1;
  options_only.pixels = {0};
  apply(e.given, options_only);
  if (const pi::Result<void> checked = check_picture(options_only); !checked) {
    return usage_fault(checked.error().message);
  }
  return e;
}

}  // namespace

int encode_command(const Arguments& a, const Streams& s) {
  const Result<EncodeOptions> options = encode_options(a);
  if (!options) return FileSteps(s).finish(options.error());
  const EncodeOptions& e = *options;
  return convert(
      a, ENCODING,
      [e](const BatchItem& item, FileSteps& io, bool verbose) {
        return encode_one(item, e, verbose, io);
      },
      s);
}

}  // namespace pitool
