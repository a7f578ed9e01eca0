// Folders held by descriptor: each step of a walk opened on the one before, nothing looked at
// twice by name.
#include "files/folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <deque>

namespace files {

// Walks paths on O_PATH descriptors, so that each check applies to the object that was opened. The
// parts still to walk wait in a queue, and a link's target goes in at its front, so nested links
// need no recursion. open_folder_at runs this loop; follow_leaf handles the last part and calls it
// for the folder of a link's target; open_below has a stricter loop that refuses links among the
// folders. Faults are returned as errno values, and open_folder_at and open_below set their result
// descriptor only on success.
Descriptor::~Descriptor() {
  reset();
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Split split_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool planted(const struct stat& folder, const struct stat& link) {
  // Both bits are needed: a folder of mode 1777 counts as shared, one of mode 0755 does not, and
  // there a link passes whoever owns it.
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

namespace {

constexpr int MAX_LINKS = 40;
constexpr int WALK = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Puts the parts of `path` before those already waiting, in order: "a//b/" before a waiting "c"
// gives "a", "b", "c". Empty parts drop out.
void push_parts(std::deque<std::string>& parts, const std::string& path) {
  std::deque<std::string> found;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) found.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  parts.insert(parts.begin(), found.begin(), found.end());
}

int open_start(int start, bool absolute, Descriptor& at) {
  // The new descriptor is opened before reset closes the old one, so `start` may be the descriptor
  // held in `at`.
  at.reset(absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                    : ::openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return at.valid() ? 0 : errno;
}

// The target of the link open as `link`, read from its descriptor.
int read_link(int link, std::string& target) {
  char text[PATH_MAX];
  const ssize_t n = ::readlinkat(link, "", text, sizeof text);
  if (n < 0) return errno;
  // readlinkat cuts a long target without an error, so a full buffer counts as too long.
  if (static_cast<std::size_t>(n) >= sizeof text) return ENAMETOOLONG;
  if (n == 0) return ENOENT;
  target.assign(text, static_cast<std::size_t>(n));
  return 0;
}

// Whether a link in this folder may be followed: 0, or EACCES for a planted one.
int link_allowed(int folder, const struct stat& link) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return errno;
  return planted(st, link) ? EACCES : 0;
}

// A folder of the kernel's own files, whose links name open files rather than paths.
bool in_proc(int folder) {
#if defined(__linux__)
  struct statfs fs {};
  constexpr long PROC_MAGIC = 0x9fa0;
  // If fstatfs fails the answer is no, and the link is then walked as an ordinary path.
  return ::fstatfs(folder, &fs) == 0 && static_cast<long>(fs.f_type) == PROC_MAGIC;
#else
  (void)folder;
  return false;
#endif
}

}  // namespace

int open_folder_at(int start, const std::string& path, Descriptor& folder, Missing missing) {
  Descriptor at;
  if (const int fault = open_start(start, !path.empty() && path[0] == '/', at)) return fault;
  std::deque<std::string> parts;
  push_parts(parts, path);
  int links = 0;
  int made = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    // ".." needs no case of its own: it is the parent of the folder actually reached, also after a
    // link.
    Descriptor next(::openat(at.get(), part.c_str(), WALK));
    if (!next.valid()) {
      if (errno != ENOENT || missing != Missing::make) return errno;
      // Made here, then opened as any other part: whatever has the name by then is walked
      // under the same rules, so a folder swapped for a link meanwhile leads nowhere new.
      if (++made > 2 * MAX_LINKS) return ELOOP;
      // EEXIST means that someone else made the name first, which serves as well. The count above
      // covers the whole walk: the 81st attempt ends it.
      if (::mkdirat(at.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      parts.push_front(part);
      continue;
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
      at = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) return ENOTDIR;
    // Counted over the whole walk, so a link to itself ends here too, at the 41st link.
    if (++links > MAX_LINKS) return ELOOP;
    if (const int fault = link_allowed(at.get(), st)) return fault;
    std::string target;
    if (const int fault = read_link(next.get(), target)) return fault;
    // A relative target goes on from `at`, which is still the folder holding the link.
    if (target[0] == '/') {
      if (const int fault = open_start(at.get(), true, at)) return fault;
    }
    push_parts(parts, target);
  }
  folder = std::move(at);
  return 0;
}

int open_folder(const std::string& path, Descriptor& folder, Missing missing) {
  return open_folder_at(AT_FDCWD, path, folder, missing);
}

int follow_leaf(Descriptor& folder, std::string& name, Leaf& leaf) {
  leaf = Leaf{};
  for (int links = 0;;) {
    if (name.empty()) {  // the folder itself, as "a/" names it
      leaf.found = true;
      return ::fstat(folder.get(), &leaf.st) == 0 ? 0 : errno;
    }
    Descriptor here(::openat(folder.get(), name.c_str(), WALK));
    if (!here.valid()) {
      if (errno != ENOENT) return errno;
      // With `followed` set this is a dangling link, and `folder` and `name` already stand for its
      // missing target.
      return 0;
    }
    if (::fstat(here.get(), &leaf.st) != 0) return errno;
    leaf.found = true;
    if (!S_ISLNK(leaf.st.st_mode)) return 0;
    if (const int fault = link_allowed(folder.get(), leaf.st)) return fault;
    if (in_proc(folder.get())) {
      leaf.through_proc = true;
      return 0;
    }
    // Counts links met as the last part only; each open_folder_at call below starts a count of its
    // own.
    if (++links > MAX_LINKS) return ELOOP;
    std::string target;
    if (const int fault = read_link(here.get(), target)) return fault;
    leaf.followed = true;
    // `st` still describes the link, so nothing counts as found until the target itself is opened.
    leaf.found = false;
    // For "../b/c" the folder moves to "../b/" and the name becomes "c"; for a plain "c" the
    // folder stays.
    const Split split = split_path(target);
    if (!split.folder.empty()) {
      Descriptor next;
      if (const int fault = open_folder_at(folder.get(), split.folder, next)) return fault;
      folder = std::move(next);
    }
    name = split.name;
  }
}

int open_below(int root, const std::string& relative, bool follow_file_link, Descriptor& file) {
  Descriptor at(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return errno;
  const Split split = split_path(relative);
  std::deque<std::string> parts;
  push_parts(parts, split.folder);
  for (const std::string& part : parts) {
    // Keeps the walk from climbing above `root`. A leading slash does not leave it either, as
    // push_parts drops it.
    if (part == "..") return EINVAL;
    Descriptor next(::openat(at.get(), part.c_str(), WALK));
    if (!next.valid()) return errno;
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    at = std::move(next);
  }
  // Without blocking, so that a FIFO put in a file's place is refused rather than waited on.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_file_link ? 0 : O_NOFOLLOW);
  Descriptor opened(::openat(at.get(), split.name.c_str(), flags));
  if (!opened.valid()) return errno;
  struct stat st {};
  if (::fstat(opened.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // Non-blocking mode was wanted for the open alone, so it is taken off again for the caller's
  // reads.
  const int status = ::fcntl(opened.get(), F_GETFL);
  if (status >= 0) ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK);
  file = std::move(opened);
  return 0;
}

}  // namespace files
