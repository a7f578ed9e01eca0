// Folders held by descriptor, so that what was checked is what is written in.
//
// A path is walked a part at a time, each part opened on the folder before it without following
// a symlink, so that a name swapped for a link between two steps cannot lead the walk elsewhere.
// A symlink met on the way is read from its own descriptor and followed on descriptors from its
// target, unless it is planted: another user's link in a sticky world-writable folder, owned
// neither by the walker nor by the folder's owner. Such a link may point anywhere its maker
// chose, so it ends the walk whatever the machine's fs.protected_symlinks says. Every rule is
// applied to what the step opened (its fstat), never to the name looked at again.
#pragma once

#include <sys/stat.h>

#include <string>

namespace files {

// An open descriptor, closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The parts of a path after its last separator, and before it (with the separator, "" for
// none): "a/b/c" is "a/b/" and "c"; "a/b/" is "a/b/" and "".
struct Split {
  std::string folder;
  std::string name;
};
Split split_path(const std::string& path);

enum class Missing { fail, make };

// Opens the folder `path` names (relative to the working folder, "" for it): 0, or the errno of
// the fault. A planted link is EACCES, a part that is not a folder ENOTDIR, more than 40 links
// ELOOP. With Missing::make, the parts that do not exist are made with mode 0777 less the umask,
// each with mkdirat on the folder before it and then opened as any other part.
int open_folder(const std::string& path, Descriptor& folder, Missing missing = Missing::fail);
// The same from a folder already open; an absolute path starts again from the root.
int open_folder_at(int start, const std::string& path, Descriptor& folder,
                   Missing missing = Missing::fail);

// Whether a link (its fstat) in a folder (its fstat) is planted.
bool planted(const struct stat& folder, const struct stat& link);

// What a name in an open folder is, with its links followed under the same rules, up to the
// last part: `folder` and `name` move to where the last link led. 0 with `st` filled (or `found`
// false when nothing has the name), or the errno of the fault; `through_proc` is set when the
// last link is one of the kernel's own (in /proc), naming an open file rather than a path,
// and then `st` is that link's and the caller opens it by name to follow it.
struct Leaf {
  bool found = false;
  bool followed = false;      // a link was followed to get here
  bool through_proc = false;  // a link of the kernel's own, left for the open to follow
  struct stat st {};
};
int follow_leaf(Descriptor& folder, std::string& name, Leaf& leaf);

// Opens a regular file below an open folder for reading: each folder part without following a
// link, the file itself without following one unless `follow_file_link`. 0 with `file` open, or
// the errno of the fault: ELOOP for a link, EINVAL for anything but a regular file.
int open_below(int root, const std::string& relative, bool follow_file_link, Descriptor& file);

}  // namespace files
