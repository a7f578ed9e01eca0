// pitool info: a Pi file's header, as key: value lines for people or, with --json, as one JSON
// object a line for scripts (the picture page reads it so).
#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/host_files.h"
#include "tools/commands_steps.h"
#include "tools/picture_colours/comment_text.h"
#include "tools/picture_convert.h"

namespace pitool {

namespace {

// How info shows the header's texts.
enum class TextForm { bytes, sjis, json };

std::string text_line(const std::string& text, TextForm form) {
  return files::printable(form == TextForm::sjis ? from_shift_jis(text) : text);
}

std::string hex(unsigned value) {
  static const char digits[] = "0123456789abcdef";
  return std::string("0x") + digits[value >> 4 & 15] + digits[value & 15];
}

bool printable_ascii(const std::array<uint8_t, 4>& code) {
  return std::all_of(code.begin(), code.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7f; });
}

std::string saver_code(const std::array<uint8_t, 4>& code) {
  std::string out;
  if (printable_ascii(code)) out = "\"" + std::string(code.begin(), code.end()) + "\" ";
  for (std::size_t i = 0; i < code.size(); ++i) out += (i ? " " : "") + hex(code[i]);
  return out;
}

// What info finds in one file: its header as far as it was read, and whether all of it is
// there.
struct Found {
  std::size_t file_size = 0;
  pi::PiHeader header;
  bool header_read = false;
  FileLines lines;
};

Result<> examine(const std::string& in, FileSteps& io, Found& found) {
  std::vector<uint8_t> bytes;
  if (Result<> r = io.read(in, PI_INPUT_LIMIT, BEYOND_PI, bytes); !r) return r;
  found.file_size = bytes.size();
  // One pass: the header, then the body for the lines that come from the file (the pixels are
  // not wanted, so they are held at their smallest, two a byte). A refusal is the header's.
  Result<PackedPi> picture = decode_pi_packed(bytes, DEFAULT_WORK_SIZE);
  if (!picture) return fault_of(picture.error().kind, in, picture.error().message);
  found.header = std::move(picture->header);
  found.header_read = true;
  found.lines = picture->lines;
  return {};
}

std::size_t body_size(const Found& found) {
  return found.file_size > found.header.body_offset ? found.file_size - found.header.body_offset
                                                    : 0;
}

std::string lines_of(const Found& found, TextForm form) {
  const pi::PiHeader& header = found.header;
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
  out << "file size: " << found.file_size << "\n";
  out << "body size: " << body_size(found) << "\n";
  const FileLines& lines = found.lines;
  out << "complete: "
      << (lines.complete() ? std::string("yes")
                           : "no (" + std::to_string(lines.from_file) + " of " +
                                 std::to_string(lines.height) + " lines)")
      << "\n";
  return out.str();
}

// ---- JSON ----------------------------------------------------------------------------------

using picture_colours::is_utf8;

// A JSON string of UTF-8 text.
std::string json_string(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      out += std::string("\\u00") + digits[c >> 4] + digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string hex_bytes(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char b : bytes) {
    const auto c = static_cast<unsigned char>(b);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A text of the header: its bytes always, and as text when they read as UTF-8 (ASCII among it),
// or else as Shift-JIS, the PC-9801's own set, when every byte decodes there.
std::string json_text(const std::string& bytes) {
  std::string text;
  std::string encoding;
  if (is_utf8(bytes)) {
    text = bytes;
    encoding = std::all_of(bytes.begin(), bytes.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; })
                   ? "ascii"
                   : "utf-8";
  } else {
    // A byte that does not decode is marked with one that never stands in UTF-8.
    text = picture_colours::shift_jis_to_utf8(bytes, "\xff");
    if (is_utf8(text)) encoding = "shift_jis";
  }
  std::string out = "{\"hex\":\"" + hex_bytes(bytes) + "\"";
  if (encoding.empty()) return out + ",\"text\":null,\"encoding\":null}";
  return out + ",\"text\":" + json_string(text) + ",\"encoding\":\"" + encoding + "\"}";
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::usage:
      return "usage";
    case Kind::unreadable:
      return "unreadable";
    case Kind::too_large:
      return "too_large";
    case Kind::bad_file:
      return "bad_file";
    case Kind::cut_short:
      return "cut_short";
    case Kind::unwritable:
      return "unwritable";
    case Kind::no_memory:
      return "no_memory";
  }
  return "bad_file";
}

// One file's object: its status, and the header's fields when the header was read.
std::string json_of(const std::string& in, const Found& found, const Result<>& done) {
  std::ostringstream out;
  // A name that is not UTF-8 as pitool's messages show it.
  out << "{\"file\":" << json_string(is_utf8(in) ? in : files::printable(in)) << ",\"status\":\"";
  if (!done) {
    // The message without the file's name it begins with, which the object gives apart.
    std::string message = done.error().message;
    const std::string named = shown_name(in) + ": ";
    if (message.rfind(named, 0) == 0) message.erase(0, named.size());
    out << kind_name(done.error().kind) << "\",\"message\":" << json_string(message);
  } else {
    out << (found.lines.complete() ? "complete" : "cut_short") << "\"";
  }
  if (!found.header_read) return out.str() + "}\n";
  const pi::PiHeader& h = found.header;
  out << ",\"comment\":" << json_text(h.comment)
      << ",\"further_text\":" << json_text(h.further_text) << ",\"mode\":" << int{h.mode}
      << ",\"aspect\":[" << int{h.aspect[0]} << "," << int{h.aspect[1]}
      << "],\"display_lines\":" << (pi_aspect_is_200_lines(h.aspect[0], h.aspect[1]) ? 200 : 400)
      << ",\"planes\":" << int{h.planes} << ",\"saver_code\":{\"hex\":\""
      << hex_bytes(std::string(h.saver_code.begin(), h.saver_code.end())) << "\",\"text\":"
      << (printable_ascii(h.saver_code)
              ? json_string(std::string(h.saver_code.begin(), h.saver_code.end()))
              : std::string("null"))
      << "},\"extension_length\":" << h.extension_length << ",\"width\":" << h.width
      << ",\"height\":" << h.height << ",\"positions\":[";
  for (std::size_t i = 0; i < h.positions.size(); ++i) {
    out << (i ? "," : "") << "{\"x\":" << h.positions[i].x << ",\"y\":" << h.positions[i].y << "}";
  }
  out << "],\"transparent_colour\":";
  if (h.transparent_colour) {
    out << int{*h.transparent_colour};
  } else {
    out << "null";
  }
  out << ",\"palette_in_file\":" << (h.file_palette ? "true" : "false") << ",\"palette\":[";
  for (int c = 0; c < 16; ++c) {
    const auto& l = h.palette[c];
    out << (c ? "," : "") << "[" << int{l[0]} << "," << int{l[1]} << "," << int{l[2]} << "]";
  }
  out << "],\"file_size\":" << found.file_size << ",\"body_size\":" << body_size(found);
  if (done) {
    out << ",\"lines\":{\"from_file\":" << found.lines.from_file
        << ",\"height\":" << found.lines.height << "}";
  }
  return out.str() + "}\n";
}

}  // namespace

int info_command(const Arguments& a, const Streams& s) {
  FileSteps io(s);
  if (a.positional.empty()) return io.finish(usage_fault("info takes one file or more, not 0"));
  TextForm form = TextForm::bytes;
  if (a.has("text")) {
    const std::string& value = a.value("text");
    if (value != "sjis" && value != "bytes")
      return io.finish(usage_fault("--text is sjis or bytes"));
    if (value == "sjis") form = TextForm::sjis;
  }
  if (a.has("json")) {
    if (a.has("text"))
      return io.finish(usage_fault("--json gives the texts both ways; --text goes without it"));
    form = TextForm::json;
  }
  const bool many = a.positional.size() > 1;
  int code = EXIT_OK;
  bool first = true;
  for (const std::string& in : a.positional) {
    Found found;
    const Result<> done = within_memory(in, [&] { return examine(in, io, found); });
    if (!done) {
      io.report_fault(done.error());
      code = std::max(code, exit_code(done.error().kind));
    }
    std::string text;
    if (form == TextForm::json) {
      text = json_of(in, found, done);
    } else {
      if (!done) continue;
      text = lines_of(found, form);
      if (many) {
        text = (first ? "" : "\n") + std::string("file: ") + files::printable(in) + "\n" + text;
      }
    }
    first = false;
    if (Result<> w = io.write("-", std::vector<uint8_t>(text.begin(), text.end())); !w) {
      return io.finish(w);
    }
  }
  return code;
}

}  // namespace pitool
