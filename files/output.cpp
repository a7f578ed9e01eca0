#include "files/output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>

#include "files/printable.h"

namespace files {

namespace {

// ---- the run's inputs ---------------------------------------------------------------------------

std::mutex inputs_lock;
std::vector<std::pair<dev_t, ino_t>> guarded;  // of every live guard; a file may be in twice

bool is_input(const struct stat& st) {
  const std::lock_guard<std::mutex> hold(inputs_lock);
  return std::find(guarded.begin(), guarded.end(), std::make_pair(st.st_dev, st.st_ino)) !=
         guarded.end();
}

// ---- temporary files removed on a signal --------------------------------------------------------

// The named temporary files of outputs not yet committed, for the signal handler: plain storage
// that the handler may read, each slot's path complete before it is marked ready.
constexpr int SLOTS = 8;
constexpr int FREE = 0, TAKEN = 1, READY = 2;
char slot_paths[SLOTS][PATH_MAX];
std::atomic<int> slot_state[SLOTS];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
std::atomic<bool> handlers_set{false};

extern "C" void remove_temporaries(int sig) {
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_state[i].load() == READY) ::unlink(slot_paths[i]);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Only where nothing else handles the signal: a front end with a handler of its own ends its
// run in its own way, and its outputs are abandoned or committed there.
void set_handlers() {
  if (handlers_set.exchange(true)) return;
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

int claim_slot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    int expected = FREE;
    if (!slot_state[i].compare_exchange_strong(expected, TAKEN)) continue;
    std::memcpy(slot_paths[i], path.c_str(), path.size() + 1);
    slot_state[i].store(READY);
    return i;
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) slot_state[slot].store(FREE);
}

// SIGINT and SIGTERM held back while a temporary file has a name that is not yet recorded, or
// between naming a complete file and renaming it, so that none is left between the two.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &held, &old_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// ---- where a name leads -------------------------------------------------------------------------

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A symlink that the kernel's fs.protected_symlinks forbids following: in a sticky
// world-writable folder, owned neither by the follower nor by the folder's owner. Held to here
// whatever the machine's setting, since such a link may point anywhere its maker chose.
bool planted(const std::string& link_folder, const struct stat& link) {
  struct stat folder {};
  if (::stat(link_folder.empty() ? "." : link_folder.c_str(), &folder) != 0) return true;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

// The path with every symlink along it followed, as an open follows them, each link checked
// against planted(); the parts from the first that does not exist on are kept as given. 0, or
// the errno of the fault: any fault in looking at a part other than its absence is one.
int resolve(const std::string& path, std::string& resolved) {
  if (path.empty()) return ENOENT;
  // What is walked so far: real folders only (and the leading ".." of a relative path), so a
  // ".." takes the last one off as the kernel would.
  bool absolute = path[0] == '/';
  std::vector<std::string> walked;
  const auto text = [&](bool as_folder) {
    std::string out = absolute ? "/" : "";
    for (const std::string& part : walked) out += part + "/";
    if (!as_folder && out.size() > 1) out.pop_back();
    return out.empty() && !as_folder ? std::string(".") : out;
  };
  std::deque<std::string> parts;
  const auto push_front = [&parts](const std::string& name) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at <= name.size();) {
      const std::size_t end = std::min(name.find('/', at), name.size());
      if (end > at) found.push_back(name.substr(at, end - at));
      at = end + 1;
    }
    parts.insert(parts.begin(), found.begin(), found.end());
  };
  push_front(path);
  int links = 0;
  bool missing = false;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == "." && !missing) continue;
    if (part == ".." && !missing) {
      if (!walked.empty() && walked.back() != "..") {
        walked.pop_back();
        continue;
      }
      if (absolute) continue;  // the root's parent is the root
      walked.push_back(part);
      continue;
    }
    const std::string folder = text(true);
    const std::string next = folder + part;
    walked.push_back(part);
    struct stat st {};
    if (missing) continue;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      missing = true;  // a name that does not exist is itself, and so is all below it
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    walked.pop_back();
    if (++links > 40) return ELOOP;
    if (planted(folder, st)) return EACCES;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(next.c_str(), link, sizeof link);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= sizeof link) return ENAMETOOLONG;
    const std::string to(link, static_cast<std::size_t>(n));
    if (to.empty()) return ENOENT;
    if (to[0] == '/') {
      absolute = true;
      walked.clear();
    }
    push_front(to);
  }
  resolved = text(false);
  return 0;
}

// ---- temporary names ----------------------------------------------------------------------------

// A short name of its own in `folder`, the same length whatever the output is called. Drawn
// afresh in each process, so that writers forked from one another do not try the same names.
std::string temporary_name(const std::string& folder) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local pid_t drawn_in = 0;
  thread_local std::mt19937_64 random;
  if (drawn_in != ::getpid()) {
    drawn_in = ::getpid();
    std::random_device device;
    random.seed(static_cast<uint64_t>(device()) << 32 ^ device() ^
                static_cast<uint64_t>(drawn_in) << 16);
  }
  std::string name = folder + ".partial-";
  for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
  return name;
}

// An unnamed file can be given a name through /proc (or, for a privileged writer, its
// descriptor alone); without /proc, a named temporary file is used.
bool can_name_unnamed_files() {
  return ::access("/proc/self/fd", F_OK) == 0;
}

int link_unnamed(int descriptor, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int fault = errno;
  if (::linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return fault;
}

// Gives the file `from` the name `to` unless something has that name: 0, or the errno of the
// fault (EEXIST when the name is taken). Where the file system cannot rename without replacing,
// a second link and the removal of the first name do the same, and never replace either.
int name_without_replacing(const std::string& from, const std::string& to) {
  // The browser's C library has no renameat2: there the link alone does it.
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

// ---- InputGuard ---------------------------------------------------------------------------------

InputGuard::~InputGuard() {
  const std::lock_guard<std::mutex> hold(inputs_lock);
  for (const auto& file : files_) {
    const auto at = std::find(guarded.begin(), guarded.end(), file);
    if (at != guarded.end()) guarded.erase(at);
  }
}

void InputGuard::add(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::lock_guard<std::mutex> hold(inputs_lock);
  files_.emplace_back(st.st_dev, st.st_ino);
  guarded.emplace_back(st.st_dev, st.st_ino);
}

void InputGuard::add_descriptor(int descriptor) {
  struct stat st {};
  if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::lock_guard<std::mutex> hold(inputs_lock);
  files_.emplace_back(st.st_dev, st.st_ino);
  guarded.emplace_back(st.st_dev, st.st_ino);
}

// ---- Output -------------------------------------------------------------------------------------

Output::~Output() {
  abandon();
}

std::string Output::message(int fault) const {
  return message(std::strerror(fault));
}

std::string Output::message(const char* fault) const {
  return printable(path_) + ": " + fault;
}

bool Output::open(const std::string& path, std::string& error, Replace replace) {
  abandon();
  path_ = path;
  fault_ = 0;
  taken_ = false;
  never_replace_ = replace == Replace::never;
  if (never_replace_) return open_new(error);
  // Where the name leads, every link followed as an open follows it.
  if (const int fault = resolve(path, target_)) {
    error = message(fault);
    return false;
  }
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists) {
    if (errno != ENOENT) {
      error = message(errno);
      return false;
    }
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // As cp: a link to nothing is not followed to make a file wherever it points.
      error = message("not writing through a dangling symlink");
      return false;
    }
  }
  if (exists && S_ISDIR(st.st_mode)) {
    error = message(EISDIR);
    return false;
  }
  if (exists && S_ISREG(st.st_mode)) {
    if (is_input(st)) {
      error = message("the output is the input");
      return false;
    }
    // The kernel's own answer to whether this user may write this file by this name. With
    // O_CREAT, as a shell's "> NAME" opens it, so the protection of regular files in shared
    // folders applies too; the file exists, so nothing is made.
    const int check =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (check < 0) {
      error = message(errno);
      return false;
    }
    struct stat opened {};
    const bool same_file =
        ::fstat(check, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    ::close(check);
    if (!same_file) {
      error = message("changed while it was being opened");
      return false;
    }
  }
  // A link of the system's own kind, such as /dev/stdout or /proc/self/fd/1, names an open
  // file rather than a path: it is written through, as a device is.
  struct stat named {};
  const bool same = exists && ::lstat(target_.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
                    named.st_ino == st.st_ino;
  if (exists && (!S_ISREG(st.st_mode) || !same)) {
    // A device or FIFO is the output itself: written as it is, never replaced.
    const int truncate = S_ISREG(st.st_mode) ? O_TRUNC : 0;
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | truncate);
    if (descriptor_ < 0) {
      error = message(errno);
      return false;
    }
    return true;
  }
  return make_temporary(exists, st, error);
}

// A new file only. Nothing is looked at by the name itself: whatever has it when the file is
// complete, a file, a folder, a device, a FIFO or a link (dangling or not), is found by the call
// that names the file, which fails rather than replace it. The folders on the way are followed
// as for any output.
bool Output::open_new(std::string& error) {
  const auto slash = path_.rfind('/');
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name.empty()) {
    error = message(EISDIR);
    return false;
  }
  std::string folder;
  if (const int fault =
          resolve(slash == std::string::npos ? "." : path_.substr(0, slash + 1), folder)) {
    error = message(fault);
    return false;
  }
  target_ = folder + (folder.back() == '/' ? "" : "/") + name;
  struct stat none {};
  return make_temporary(false, none, error);
}

// The temporary file lies beside the target so that the rename stays within one file system.
bool Output::make_temporary(bool exists, const struct stat& old, std::string& error) {
  const std::string folder = folder_of(target_);
  new_file_ = !exists;
  // A new file's mode is the usual 0666 less the umask (and the folder's default ACL), given
  // by the kernel as it makes the file.
  const mode_t mode = exists ? 0600 : 0666;
  if (can_name_unnamed_files()) {
    descriptor_ =
        ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (descriptor_ >= 0) {
      unnamed_ = true;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error = message(errno);
      return false;
    }
  }
  if (!unnamed_) {
    set_handlers();
    SignalsHeld held;
    for (int tries = 0; tries < 100 && descriptor_ < 0; ++tries) {
      const std::string name = temporary_name(folder);
      descriptor_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
      if (descriptor_ >= 0) {
        temporary_ = name;
        slot_ = claim_slot(temporary_);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (descriptor_ < 0) {
      error = message(errno);
      return false;
    }
  }
  replacing_ = true;
  // The replaced file keeps its mode and, where the writer may give it, its owner.
  if (exists) {
    if (::fchown(descriptor_, old.st_uid, old.st_gid) != 0) {
      // Only root may give a file away; the new file is then the writer's own, as with any
      // editor.
    }
    if (::fchmod(descriptor_, old.st_mode & 07777) != 0) {
      error = message(errno);
      abandon();
      return false;
    }
  }
  return true;
}

bool Output::write_all(const void* data, std::size_t size) {
  if (fault_ != 0 || descriptor_ < 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(descriptor_, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fault_ = errno;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Output::write(const void* data, std::size_t size, std::string& error) {
  if (write_all(data, size)) return true;
  error = message(fault_ != 0 ? fault_ : EBADF);
  return false;
}

ssize_t Output::write_stream(void* cookie, const char* data, std::size_t size) {
  return static_cast<Output*>(cookie)->write_all(data, size) ? static_cast<ssize_t>(size) : -1;
}

std::FILE* Output::stream() {
  if (stream_ == nullptr && descriptor_ >= 0) {
    cookie_io_functions_t io{};
    io.write = write_stream;
    stream_ = ::fopencookie(this, "w", io);
  }
  return stream_;
}

void Output::close_descriptor() {
  if (stream_ != nullptr) {
    std::fclose(stream_);  // its last bytes go through write_all, which records a fault
    stream_ = nullptr;
  }
  if (descriptor_ >= 0) {
    if (::close(descriptor_) != 0 && fault_ == 0 && errno != EINTR) fault_ = errno;
    descriptor_ = -1;
  }
}

// Gives the complete, flushed file the target's name: 0, or the errno of the fault. An unnamed
// file going to a new name is linked there at once and never has another; one replacing a file
// is linked under a short name and renamed over it, with the signals held between the two.
int Output::put_in_place() {
  if (!unnamed_ && never_replace_) return name_without_replacing(temporary_, target_);
  if (!unnamed_) return ::rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
  if (new_file_) return link_unnamed(descriptor_, target_);
  set_handlers();
  SignalsHeld held;
  int fault = EEXIST;
  for (int tries = 0; tries < 100 && fault == EEXIST; ++tries) {
    const std::string name = temporary_name(folder_of(target_));
    fault = link_unnamed(descriptor_, name);
    if (fault == 0) {
      temporary_ = name;
      slot_ = claim_slot(temporary_);
    }
  }
  if (fault != 0) return fault;
  unnamed_ = false;
  return ::rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
}

bool Output::commit(std::string& error) {
  if (descriptor_ < 0) {
    error = message(fault_ != 0 ? fault_ : EBADF);
    return false;
  }
  if (stream_ != nullptr && std::fflush(stream_) != 0 && fault_ == 0) fault_ = EIO;
  // The data is on the disk before the name points at it.
  if (fault_ == 0 && replaces() && ::fsync(descriptor_) != 0) fault_ = errno;
  if (fault_ == 0 && replaces()) fault_ = put_in_place();
  close_descriptor();
  if (fault_ != 0) {
    taken_ = never_replace_ && fault_ == EEXIST;
    error = message(fault_);
    abandon();
    return false;
  }
  forget_temporary();
  return true;
}

void Output::forget_temporary() {
  release_slot(slot_);
  slot_ = -1;
  temporary_.clear();
  replacing_ = unnamed_ = new_file_ = false;
}

void Output::abandon() {
  close_descriptor();  // an unnamed file goes with its descriptor
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  forget_temporary();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  Output out;
  return out.open(path, error) && out.write(bytes.data(), bytes.size(), error) && out.commit(error);
}

bool write_new_file(const std::string& path, const std::vector<uint8_t>& bytes, bool& taken,
                    std::string& error) {
  Output out;
  const bool ok = out.open(path, error, Output::Replace::never) &&
                  out.write(bytes.data(), bytes.size(), error) && out.commit(error);
  taken = out.taken();
  if (taken) error.clear();
  return ok;
}

}  // namespace files
