// Whole host files for the front ends and tools: read within a bound, written whole or not at
// all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "files/output.h"

namespace files {

inline constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// Reads the rest of an open stream, at most `limit` bytes; false with the fault (an errno
// text, or the bound) in `fault`, and then no bytes.
bool read_all(std::FILE* file, std::vector<uint8_t>& bytes, std::size_t limit, std::string& fault);
// Reads a whole host file of at most `limit` bytes; false with a message naming the file and
// the fault.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
               std::size_t limit = NO_LIMIT);

// A name or a text as it may be shown on a terminal: control bytes (0x00-0x1f, 0x7f and the
// C1 controls U+0080-U+009F), bytes that are not UTF-8, and the backslash itself are written
// as C escapes (\n, \t, \r, \\, \xHH); printable ASCII and UTF-8 stay as they are.
std::string printable(std::string_view text);

}  // namespace files
