// Output files written so that a user's files stay theirs.
//
// A regular file, or a name that does not exist yet, is written to a temporary file in the same
// folder, flushed to disk and renamed over the target only when the whole output is written, so
// the old file is either kept whole or replaced whole; the old file's mode is kept. A symlink is
// followed: the link stays and its target is replaced. A device, a FIFO or anything else that
// is not a regular file is opened and written straight through, never replaced. Until an output
// is committed, SIGINT and SIGTERM remove its temporary file before the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace files {

class Output {
 public:
  Output() = default;
  ~Output();  // an output never committed is abandoned
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens `path` for writing; false with a message naming the file and the fault.
  bool open(const std::string& path, std::string& error);
  // Appends bytes; false with a message on the first fault (later writes are not tried).
  bool write(const void* data, std::size_t size, std::string& error);
  // A stream over the same output for writers that print; its faults are reported by commit.
  std::FILE* stream();
  // Flushes everything to disk and puts the output in place; false with a message when any
  // write failed or the data could not be flushed, and then the target is as it was.
  bool commit(std::string& error);
  // Removes the temporary file; the target is as it was. A device or FIFO keeps what it got.
  void abandon();

  bool replaces() const { return !temporary_.empty(); }  // written through a temporary file

 private:
  static ssize_t write_stream(void* cookie, const char* data, std::size_t size);
  bool write_all(const void* data, std::size_t size);
  std::string message(int fault) const;
  void close_descriptor();

  std::string path_;       // as the user gave it, for messages
  std::string target_;     // what is replaced: path_ with its symlinks followed
  std::string temporary_;  // empty when written straight through
  int descriptor_ = -1;
  std::FILE* stream_ = nullptr;
  int fault_ = 0;  // errno of the first failed write
  int slot_ = -1;  // the temporary's place among those removed on a signal
};

// The whole of `bytes` as the file `path`, through an Output; false with a message.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace files
