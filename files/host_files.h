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
#include "files/printable.h"
#include "libpi/result.h"

namespace files {

inline constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// Reads the rest of an open stream, at most `limit` bytes; else an unreadable fault (the
// stream cannot be read: the system's reason) or a too_large one ("larger than N bytes"), its
// message naming no file, for the caller to put its own name for the stream before it.
pi::Result<std::vector<uint8_t>> read_all(std::FILE* file, std::size_t limit = NO_LIMIT);
// Reads a whole host file of at most `limit` bytes; else a fault whose message names the file:
// unreadable (it cannot be opened or read) or too_large (beyond the bound).
pi::Result<std::vector<uint8_t>> read_file(const std::string& path, std::size_t limit = NO_LIMIT);

}  // namespace files
