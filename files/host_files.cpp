// Whole host files: read within a bound, written whole or not at all.
#include "files/host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace files {

bool read_all(std::FILE* file, std::vector<uint8_t>& bytes, std::size_t limit, std::string& fault) {
  bytes.clear();
  uint8_t block[65536];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, file);
    if (got == 0) break;
    if (got > limit - bytes.size()) {
      bytes.clear();
      fault = "larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    bytes.insert(bytes.end(), block, block + got);
  }
  if (std::ferror(file) != 0) {
    fault = std::strerror(errno);
    return false;
  }
  return true;
}

pi::Result<std::vector<uint8_t>> read_file(const std::string& path, std::size_t limit) {
  using Kind = pi::Fault::Kind;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return pi::Fault{Kind::unreadable, printable(path) + ": " + std::strerror(errno)};
  std::vector<uint8_t> bytes;
  std::string fault;
  const bool ok = read_all(file, bytes, limit, fault);
  // read_all stops on a read fault or at the bound; the stream says which.
  const bool broken = std::ferror(file) != 0;
  std::fclose(file);
  if (!ok)
    return pi::Fault{broken ? Kind::unreadable : Kind::too_large, printable(path) + ": " + fault};
  return bytes;
}

}  // namespace files
