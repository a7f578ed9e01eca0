// Whole host files: read within a bound, written whole or not at all.
#include "files/host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace files {

// Reads a stream to its end in blocks of 64 KiB, giving the bytes or a fault. read_all leaves the
// stream open; read_file opens and closes the file around it and puts the path before the message.
pi::Result<std::vector<uint8_t>> read_all(std::FILE* file, std::size_t limit) {
  using Kind = pi::Fault::Kind;
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, file);
    // `bytes` never outgrows `limit`, so the subtraction cannot wrap, whereas a sum could near
    // NO_LIMIT.
    if (got > limit - bytes.size()) {
      return pi::Fault{Kind::too_large, "larger than " + std::to_string(limit) + " bytes"};
    }
    bytes.insert(bytes.end(), block, block + got);
    if (got < sizeof block) break;
  }
  // A short block means end or error; only ferror tells which.
  if (std::ferror(file) != 0) return pi::Fault{Kind::unreadable, std::strerror(errno)};
  return bytes;
}

pi::Result<std::vector<uint8_t>> read_file(const std::string& path, std::size_t limit) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return pi::Fault{pi::Fault::Kind::unreadable, printable(path) + ": " + std::strerror(errno)};
  }
  pi::Result<std::vector<uint8_t>> bytes = read_all(file, limit);
  std::fclose(file);
  if (!bytes) {
    pi::Fault fault = std::move(bytes).error();
    fault.message = printable(path) + ": " + fault.message;
    return fault;
  }
  return bytes;
}

}  // namespace files
