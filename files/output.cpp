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
#include <mutex>
#include <random>

#include "files/folder.h"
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
char slot_names[SLOTS][NAME_MAX + 1];
int slot_folders[SLOTS];
std::atomic<int> slot_state[SLOTS];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
std::atomic<bool> handlers_set{false};

extern "C" void remove_temporaries(int sig) {
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_state[i].load() == READY) ::unlinkat(slot_folders[i], slot_names[i], 0);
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

// A temporary file by its folder's descriptor and its name there, so that the handler removes
// it from the folder it was made in whatever has happened to the names on the way.
int claim_slot(int folder, const std::string& name) {
  if (name.size() > NAME_MAX) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    int expected = FREE;
    if (!slot_state[i].compare_exchange_strong(expected, TAKEN)) continue;
    std::memcpy(slot_names[i], name.c_str(), name.size() + 1);
    slot_folders[i] = folder;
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

// ---- temporary names ----------------------------------------------------------------------------

// A short name of its own in `folder`, the same length whatever the output is called. Drawn
// afresh in each process, so that writers forked from one another do not try the same names.
std::string temporary_name() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local pid_t drawn_in = 0;
  thread_local std::mt19937_64 random;
  if (drawn_in != ::getpid()) {
    drawn_in = ::getpid();
    std::random_device device;
    random.seed(static_cast<uint64_t>(device()) << 32 ^ device() ^
                static_cast<uint64_t>(drawn_in) << 16);
  }
  std::string name = ".partial-";
  for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
  return name;
}

// An unnamed file can be given a name through /proc (or, for a privileged writer, its
// descriptor alone); without /proc, a named temporary file is used.
bool can_name_unnamed_files() {
  return ::access("/proc/self/fd", F_OK) == 0;
}

int link_unnamed(int descriptor, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int fault = errno;
  if (::linkat(descriptor, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return fault;
}

// Gives the file `from` the name `to` unless something has that name: 0, or the errno of the
// fault (EEXIST when the name is taken). Where the file system cannot rename without replacing,
// a second link and the removal of the first name do the same, and never replace either.
int name_without_replacing(int folder, const std::string& from, const std::string& to) {
  // The browser's C library has no renameat2: there the link alone does it.
#ifdef RENAME_NOREPLACE
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  ::unlinkat(folder, from.c_str(), 0);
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

pi::Fault Output::refusal(int fault) const {
  return refusal(std::strerror(fault));
}

pi::Fault Output::refusal(const char* fault) const {
  return pi::Fault{pi::Fault::Kind::unwritable, printable(path_) + ": " + fault};
}

pi::Result<void> Output::open(const std::string& path, Replace replace) {
  abandon();
  path_ = path;
  fault_ = 0;
  taken_ = false;
  keep_times_ = false;
  never_replace_ = replace == Replace::never;
  if (path.empty()) {
    return refusal(ENOENT);
  }
  // The folder is opened once, and everything after is done on its descriptor.
  const Split split = split_path(path);
  if (const int fault = open_folder(split.folder, folder_)) {
    return refusal(fault);
  }
  name_ = split.name;
  if (never_replace_) return open_new();
  Leaf leaf;
  if (const int fault = follow_leaf(folder_, name_, leaf)) {
    return refusal(fault);
  }
  if (!leaf.found) {
    if (leaf.followed) {
      // As cp: a link to nothing is not followed to make a file wherever it points.
      return refusal("not writing through a dangling symlink");
    }
    struct stat none {};
    return make_temporary(false, none);
  }
  if (leaf.through_proc) return open_through();
  if (S_ISDIR(leaf.st.st_mode) || name_.empty()) {
    return refusal(EISDIR);
  }
  if (S_ISREG(leaf.st.st_mode)) {
    // The old file, opened once and never by a link: the kernel's own answer to whether this
    // user may write it, and its mode and owner from what was opened. With O_CREAT, as a
    // shell's "> NAME" opens it, so the protection of regular files in shared folders applies.
    Descriptor old(::openat(folder_.get(), name_.c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                            0666));
    if (!old.valid()) {
      return errno == ELOOP ? refusal("changed while it was being opened") : refusal(errno);
    }
    struct stat opened {};
    if (::fstat(old.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != leaf.st.st_dev || opened.st_ino != leaf.st.st_ino) {
      return refusal("changed while it was being opened");
    }
    if (is_input(opened)) {
      return refusal("the output is the input");
    }
    return make_temporary(true, opened);
  }
  // A device or FIFO is the output itself: written as it is, never replaced.
  descriptor_ =
      ::openat(folder_.get(), name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (descriptor_ < 0) {
    return errno == ELOOP ? refusal("changed while it was being opened") : refusal(errno);
  }
  struct stat opened {};
  if (::fstat(descriptor_, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) {
    close_descriptor();
    return refusal("changed while it was being opened");
  }
  return {};
}

// A link of the kernel's own, such as /dev/stdout or /proc/self/fd/1, names an open file rather
// than a path: the kernel follows it, and what it leads to is written through, as a device is.
pi::Result<void> Output::open_through() {
  descriptor_ = ::openat(folder_.get(), name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor_ < 0) {
    return refusal(errno);
  }
  struct stat opened {};
  const bool regular = ::fstat(descriptor_, &opened) == 0 && S_ISREG(opened.st_mode);
  if (regular && is_input(opened)) {
    close_descriptor();
    return refusal("the output is the input");
  }
  if (regular && ::ftruncate(descriptor_, 0) != 0) {
    const int fault = errno;
    close_descriptor();
    return refusal(fault);
  }
  return {};
}

// A new file only. Nothing is looked at by the name itself: whatever has it when the file is
// complete, a file, a folder, a device, a FIFO or a link (dangling or not), is found by the call
// that names the file, which fails rather than replace it.
pi::Result<void> Output::open_new() {
  if (name_.empty() || name_ == "." || name_ == "..") {
    return refusal(EISDIR);
  }
  struct stat none {};
  return make_temporary(false, none);
}

// The temporary file lies in the output's folder, so that the rename stays within one file
// system and on the one descriptor.
pi::Result<void> Output::make_temporary(bool exists, const struct stat& old) {
  new_file_ = !exists;
  // A new file's mode is the usual 0666 less the umask (and the folder's default ACL), given
  // by the kernel as it makes the file.
  const mode_t mode = exists ? 0600 : 0666;
  if (can_name_unnamed_files()) {
    descriptor_ = ::openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (descriptor_ >= 0) {
      unnamed_ = true;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return refusal(errno);
    }
  }
  if (!unnamed_) {
    set_handlers();
    SignalsHeld held;
    for (int tries = 0; tries < 100 && descriptor_ < 0; ++tries) {
      const std::string name = temporary_name();
      descriptor_ = ::openat(folder_.get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
      if (descriptor_ >= 0) {
        temporary_ = name;
        slot_ = claim_slot(folder_.get(), temporary_);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (descriptor_ < 0) {
      return refusal(errno);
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
      const pi::Fault fault = refusal(errno);
      abandon();
      return fault;
    }
  }
  return {};
}

void Output::keep_times(const struct timespec& accessed, const struct timespec& modified) {
  times_[0] = accessed;
  times_[1] = modified;
  keep_times_ = true;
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

pi::Result<void> Output::write(const void* data, std::size_t size) {
  if (write_all(data, size)) return {};
  return refusal(fault_ != 0 ? fault_ : EBADF);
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

// Gives the complete, flushed file the output's name in its folder: 0, or the errno of the
// fault. An unnamed file going to a new name is linked there at once and never has another; one
// replacing a file is linked under a short name and renamed over it, with the signals held
// between the two.
int Output::put_in_place() {
  const int folder = folder_.get();
  if (!unnamed_ && never_replace_) return name_without_replacing(folder, temporary_, name_);
  if (!unnamed_)
    return ::renameat(folder, temporary_.c_str(), folder, name_.c_str()) == 0 ? 0 : errno;
  if (new_file_) return link_unnamed(descriptor_, folder, name_);
  set_handlers();
  SignalsHeld held;
  int fault = EEXIST;
  for (int tries = 0; tries < 100 && fault == EEXIST; ++tries) {
    const std::string name = temporary_name();
    fault = link_unnamed(descriptor_, folder, name);
    if (fault == 0) {
      temporary_ = name;
      slot_ = claim_slot(folder, temporary_);
    }
  }
  if (fault != 0) return fault;
  unnamed_ = false;
  return ::renameat(folder, temporary_.c_str(), folder, name_.c_str()) == 0 ? 0 : errno;
}

pi::Result<void> Output::commit() {
  if (descriptor_ < 0) {
    return refusal(fault_ != 0 ? fault_ : EBADF);
  }
  if (stream_ != nullptr && std::fflush(stream_) != 0 && fault_ == 0) fault_ = EIO;
  // The times go on the written file by its descriptor, never by a name; a device or FIFO
  // keeps its own.
  bool times_failed = false;
  if (fault_ == 0 && keep_times_) {
    struct stat st {};
    const bool regular = replaces() || (::fstat(descriptor_, &st) == 0 && S_ISREG(st.st_mode));
    if (regular && ::futimens(descriptor_, times_) != 0) {
      fault_ = errno;
      times_failed = true;
    }
  }
  // The data is on the disk before the name points at it.
  if (fault_ == 0 && replaces() && ::fsync(descriptor_) != 0) fault_ = errno;
  if (fault_ == 0 && replaces()) fault_ = put_in_place();
  close_descriptor();
  if (fault_ != 0) {
    taken_ = never_replace_ && fault_ == EEXIST;
    const pi::Fault fault = times_failed ? refusal(("the input's time could not be kept (" +
                                                    std::string(std::strerror(fault_)) + ")")
                                                       .c_str())
                                         : refusal(fault_);
    abandon();
    return fault;
  }
  forget_temporary();
  folder_.reset();
  return {};
}

void Output::forget_temporary() {
  release_slot(slot_);
  slot_ = -1;
  temporary_.clear();
  replacing_ = unnamed_ = new_file_ = false;
}

void Output::abandon() {
  close_descriptor();  // an unnamed file goes with its descriptor
  if (!temporary_.empty() && folder_.valid()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
  forget_temporary();
  folder_.reset();
}

namespace {

pi::Result<void> write_whole(Output& out, const std::vector<uint8_t>& bytes,
                             const struct stat* times_of) {
  if (times_of != nullptr) out.keep_times(times_of->st_atim, times_of->st_mtim);
  if (pi::Result<void> written = out.write(bytes.data(), bytes.size()); !written) return written;
  return out.commit();
}

}  // namespace

pi::Result<void> write_file(const std::string& path, const std::vector<uint8_t>& bytes,
                            const struct stat* times_of) {
  Output out;
  if (pi::Result<void> opened = out.open(path); !opened) return opened;
  return write_whole(out, bytes, times_of);
}

pi::Result<bool> write_new_file(const std::string& path, const std::vector<uint8_t>& bytes,
                                const struct stat* times_of) {
  Output out;
  pi::Result<void> written = out.open(path, Output::Replace::never);
  if (written) written = write_whole(out, bytes, times_of);
  if (written) return true;
  if (out.taken()) return false;
  return std::move(written).error();
}

}  // namespace files
