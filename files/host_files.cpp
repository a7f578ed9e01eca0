// Whole host files: read within a bound, written whole or not at all.
#include "files/host_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
               std::size_t limit) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string fault;
  const bool ok = read_all(file, bytes, limit, fault);
  std::fclose(file);
  if (!ok) error = path + ": " + fault;
  return ok;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  const std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The temporary file lies beside the target so that the rename stays within one file system.
  std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  temporary.assign(name.data());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  const int write_fault = written < bytes.size() ? errno : 0;
  // Other programs should see the file with the usual permissions, not mkstemp's 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor, 0666 & ~mask);
  const bool closed = ::close(descriptor) == 0;
  if (write_fault != 0 || !closed) {
    error = path + ": " + std::strerror(write_fault != 0 ? write_fault : errno);
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace files
