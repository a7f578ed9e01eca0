// Output files written so that a user's files stay theirs, even while someone else changes the
// names on the way.
//
// The output's folder is opened once (see folder.h: each part walked on the descriptor of the
// one before, a planted link refused), and everything after is done on that descriptor: the
// old file is looked at, opened, replaced and named there, never by its path again, so a
// folder swapped for a link after the check leads nowhere. A symlink as the output's own name
// is followed under the same rules (the link stays, its target is replaced), except one that
// leads nowhere, which is not written through. Any fault in looking at the name other than
// "does not exist" is a refusal. An output that is one of the run's inputs (see InputGuard) is
// refused before anything is written.
//
// An old regular file is opened once, for writing and without following a link, so the
// kernel's checks (permissions, ACLs, read-only mounts, protected regular files) decide and a
// refusal says the kernel's reason; its mode (and, where the writer may give it, its owner)
// come from that descriptor. The output is written to a temporary file in the same folder,
// flushed to disk and put in place only when the whole output is written, so the old file is
// either kept whole or replaced whole. Where the folder's file system allows it the temporary
// file has no name until it is complete, so no death of the process, SIGKILL included, leaves
// it behind; elsewhere it is named ".partial-XXXXXX" (short, so any legal name can be written)
// and SIGINT and SIGTERM remove it before the process ends. A device, a FIFO or anything else
// that is not a regular file is opened (again without following a link) and written straight
// through, never replaced; so is what a link of the kernel's own (/dev/stdout) leads to.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "files/folder.h"
#include "libpi/result.h"

namespace files {

// The files a run reads. While a guard lives, no Output in the process, in any thread, is any
// of the regular files it names, by whatever name, hard link, symlink or folder the output is
// given: "NAME: the output is the input".
class InputGuard {
 public:
  InputGuard() = default;
  ~InputGuard();
  InputGuard(const InputGuard&) = delete;
  InputGuard& operator=(const InputGuard&) = delete;

  // A name that cannot be looked at is left out: its read fails on its own.
  void add(const std::string& path);
  // An input already open, such as standard input.
  void add_descriptor(int descriptor);

 private:
  std::vector<std::pair<dev_t, ino_t>> files_;
};

class Output {
 public:
  enum class Replace { allowed, never };

  Output() = default;
  ~Output();  // an output never committed is abandoned
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Each of these is done, or gives an unwritable fault whose message names the file and says
  // what went wrong.
  //
  // Opens `path` for writing.
  pi::Result<void> open(const std::string& path, Replace replace = Replace::allowed);
  // Appends bytes; the first fault stops the output (later writes are not tried).
  pi::Result<void> write(const void* data, std::size_t size);
  // Gives the written file these times as it is committed, by its descriptor (a device or
  // FIFO keeps its own).
  void keep_times(const struct timespec& accessed, const struct timespec& modified);
  // A stream over the same output for writers that print; its faults are reported by commit.
  std::FILE* stream();
  // Flushes everything to disk and puts the output in place; a fault when any write failed or
  // the data could not be flushed, and then the target is as it was.
  pi::Result<void> commit();
  // Drops the temporary file; the target is as it was. A device or FIFO keeps what it got.
  void abandon();

  bool replaces() const { return replacing_; }  // written through a temporary file
  // Under Replace::never, open or commit failed because something has the name.
  bool taken() const { return taken_; }

 private:
  static ssize_t write_stream(void* cookie, const char* data, std::size_t size);
  bool write_all(const void* data, std::size_t size);
  pi::Fault refusal(int fault) const;
  pi::Fault refusal(const char* fault) const;
  pi::Result<void> open_new();
  pi::Result<void> open_through();
  pi::Result<void> make_temporary(bool exists, const struct stat& old);
  int put_in_place();
  void close_descriptor();
  void forget_temporary();

  std::string path_;       // as the user gave it, for messages
  Descriptor folder_;      // the folder the output is written in, opened once
  std::string name_;       // the output's name there, its symlinks followed
  std::string temporary_;  // the temporary file's name in folder_, while it has one
  struct timespec times_[2]{};
  bool keep_times_ = false;
  bool replacing_ = false;
  bool unnamed_ = false;   // the temporary file has no name yet
  bool new_file_ = false;  // nothing had the target's name when the output was opened
  bool never_replace_ = false;
  bool taken_ = false;
  int descriptor_ = -1;
  std::FILE* stream_ = nullptr;
  int fault_ = 0;  // errno of the first failed write
  int slot_ = -1;  // the temporary's place among those removed on a signal
};

// The whole of `bytes` as the file `path`, through an Output; else an unwritable fault whose
// message names the file. With `times_of`, the file gets its access and modification times.
pi::Result<void> write_file(const std::string& path, const std::vector<uint8_t>& bytes,
                            const struct stat* times_of = nullptr);
// The same as a new file only: true when written, false (and nothing written) when the name is
// taken.
pi::Result<bool> write_new_file(const std::string& path, const std::vector<uint8_t>& bytes,
                                const struct stat* times_of = nullptr);

}  // namespace files
