// A Pi picture's comment as text and text as a comment: the one rule pitool, the Qt plug-ins,
// the Python module and the gdk-pixbuf module all follow.
//
//   - Reading then writing a picture keeps its comment's bytes as they are.
//   - Bytes read as text are UTF-8 when they are UTF-8, else Shift-JIS (CP932, the PC-9801's set
//     with NEC's additions); a byte that is neither shows as U+FFFD.
//   - Text given as a comment is written in Shift-JIS when every character has a Shift-JIS form,
//     else as UTF-8; bytes given as bytes are written as they are.
//
// Inline, so that every build of pitool, the browser's too, takes it with the header alone.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <string>

#include "libpi/utf8.h"

namespace picture_colours {

namespace detail {

// Converts text between character sets; a sequence that does not convert is handled by
// `stuck` (given its first byte, it appends what stands for it), and the conversion steps past
// that byte. False when the conversion is not available.
template <class Stuck>
bool convert_text(const char* to, const char* from, const std::string& text, std::string& out,
                  const Stuck& stuck) {
  iconv_t convert = iconv_open(to, from);
  if (convert == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = text;
  char* next = in.data();
  std::size_t left = in.size();
  char block[256];
  while (left > 0) {
    char* at = block;
    std::size_t room = sizeof block;
    const std::size_t done = iconv(convert, &next, &left, &at, &room);
    out.append(block, static_cast<std::size_t>(at - block));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      stuck(*next, out);
      ++next;
      --left;
    }
  }
  iconv_close(convert);
  return true;
}

}  // namespace detail

// Whether the bytes are UTF-8 (every sequence whole and shortest, no surrogate, nothing past
// U+10FFFF).
using pi::is_utf8;

// Shift-JIS bytes as UTF-8; a byte that does not decode is kept as it is, or replaced by
// `undecodable` when that is given.
inline std::string shift_jis_to_utf8(const std::string& bytes, const char* undecodable = nullptr) {
  std::string out;
  const bool ok =
      detail::convert_text("UTF-8", "CP932", bytes, out, [&](char byte, std::string& o) {
        o += undecodable != nullptr ? std::string(undecodable) : std::string(1, byte);
      });
  return ok ? out : bytes;
}

// The comment's bytes as text, in UTF-8.
inline std::string comment_as_text(const std::string& bytes) {
  return is_utf8(bytes) ? bytes : shift_jis_to_utf8(bytes, "\xef\xbf\xbd");
}

// The bytes to write for a comment given as text (UTF-8).
inline std::string comment_from_text(const std::string& text) {
  std::string sjis;
  bool whole = true;
  whole = detail::convert_text("CP932", "UTF-8", text, sjis,
                               [&](char, std::string&) { whole = false; }) &&
          whole;
  return whole ? sjis : text;
}

// The bytes to write for a comment held as text that was read from `read_bytes` (empty for a
// picture that was not read from a Pi file): those bytes while the text is still what they
// read as, so that a read then a write keeps them; else the text as comment_from_text writes it.
inline std::string comment_to_write(const std::string& text, const std::string& read_bytes) {
  if (!read_bytes.empty() && comment_as_text(read_bytes) == text) return read_bytes;
  return comment_from_text(text);
}

}  // namespace picture_colours
