#include "files/output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "files/host_files.h"

namespace files {

namespace {

// The temporary files of outputs not yet committed, for the signal handler: plain storage that
// the handler may read, each slot's path complete before it is marked in use.
constexpr int SLOTS = 8;
char slot_paths[SLOTS][PATH_MAX];
volatile sig_atomic_t slot_used[SLOTS];
std::atomic<bool> handlers_set{false};

extern "C" void remove_temporaries(int sig) {
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_used[i]) ::unlink(slot_paths[i]);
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
    if (slot_used[i]) continue;
    std::memcpy(slot_paths[i], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot_used[i] = 1;
    return i;
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) slot_used[slot] = 0;
}

// SIGINT and SIGTERM held back while a temporary file is made and recorded, so that none is
// left between the two.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &held, &old_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// The path with every symlink along its last part followed; a name that does not exist is
// itself. 0, or the errno of the fault.
int follow_links(std::string path, std::string& followed) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      followed = path;
      return 0;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= sizeof link) return ENAMETOOLONG;
    std::string next(link, static_cast<std::size_t>(n));
    if (next.empty() || next[0] != '/') {
      const auto slash = path.rfind('/');
      next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
    }
    path = next;
  }
  return ELOOP;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

Output::~Output() {
  abandon();
}

std::string Output::message(int fault) const {
  return printable(path_) + ": " + std::strerror(fault);
}

bool Output::open(const std::string& path, std::string& error) {
  abandon();
  path_ = path;
  fault_ = 0;
  // What the name leads to, every link followed as an open follows it. A link of the system's
  // own kind, such as /dev/stdout or /proc/self/fd/1, names an open file rather than a path: it
  // is written through, as a device is.
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = message(EISDIR);
    return false;
  }
  if (const int fault = follow_links(path, target_)) {
    error = message(fault);
    return false;
  }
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

  // The temporary file lies beside the target so that the rename stays within one file system.
  const auto slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string temporary = folder + "." + name + ".XXXXXX";
  set_handlers();
  {
    SignalsHeld held;
    descriptor_ = ::mkstemp(temporary.data());
    if (descriptor_ < 0) {
      error = message(errno);
      return false;
    }
    temporary_ = temporary;
    slot_ = claim_slot(temporary_);
  }
  ::fcntl(descriptor_, F_SETFD, FD_CLOEXEC);
  // The replaced file keeps its mode and, where the writer may give it, its owner; a new file
  // gets the usual permissions, not mkstemp's 0600.
  if (exists && ::fchown(descriptor_, st.st_uid, st.st_gid) != 0) {
    // Only root may give a file away; the new file is then the writer's own, as with any editor.
  }
  if (::fchmod(descriptor_, exists ? (st.st_mode & 07777) : new_file_mode()) != 0) {
    error = message(errno);
    abandon();
    return false;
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

bool Output::commit(std::string& error) {
  if (descriptor_ < 0) {
    error = message(fault_ != 0 ? fault_ : EBADF);
    return false;
  }
  if (stream_ != nullptr && std::fflush(stream_) != 0 && fault_ == 0) fault_ = EIO;
  // The data is on the disk before the name points at it.
  if (fault_ == 0 && replaces() && ::fsync(descriptor_) != 0) fault_ = errno;
  close_descriptor();
  if (fault_ == 0 && replaces() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fault_ = errno;
  }
  if (fault_ != 0) {
    error = message(fault_);
    abandon();
    return false;
  }
  release_slot(slot_);
  slot_ = -1;
  temporary_.clear();
  return true;
}

void Output::abandon() {
  close_descriptor();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  release_slot(slot_);
  slot_ = -1;
  temporary_.clear();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  Output out;
  return out.open(path, error) && out.write(bytes.data(), bytes.size(), error) && out.commit(error);
}

}  // namespace files
