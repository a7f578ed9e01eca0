// Test helpers: the kinds of place an output file can go, each made in a folder of its own, and
// what must hold of it after a writer has tried. Devices are made in that folder with mknod,
// never the machine's own; a full disk and a read-only folder are small tmpfs mounts where
// mounting is allowed, else a full device and a folder without write permission stand in.
// Targets that belong to another user are made as root, for a writer that runs either as the
// test does or as an ordinary user (setpriv, see Role).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace output_targets {

namespace fs = std::filesystem;

enum class Kind {
  new_file,            // nothing of that name yet
  regular,             // an old file of mode 0640
  private_file,        // an old file of mode 0600
  symlink,             // a link to an old file
  fifo_with_reader,    // a FIFO that a reader drains
  full_device,         // a character device that is always full (mknod c 1 7)
  directory,           // a folder of that name
  read_only_folder,    // an old file in a folder that cannot be written
  full_disk,           // an old file on a disk with no room left
  planted_symlink,     // in a sticky world-writable folder, another user's link to a 0600 file
  dangling_symlink,    // a link to a name that does not exist
  symlink_loop,        // a link to itself, which no name resolves through
  read_only_bind,      // an old file in a folder bound onto itself read-only
  unwritable_own,      // the writer's own file of mode 0444, in the writer's folder
  others_file,         // another user's file of mode 0644 in a 0777 folder
  link_to_unwritable,  // the writer's link, in a 0777 folder, to another user's 0644 file
};

// Who writes: the test's own user, or an ordinary user (nobody) while the folder and the files
// not the writer's are root's.
enum class Role { self, user };

struct Case {
  const char* what;
  Kind kind;
  bool written;        // the writer succeeds
  const char* reason;  // in the message when it does not ("" for any)
  Role role = Role::self;
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

// The table of targets with what must happen at each.
inline std::vector<Case> cases() {
  return {
      {"a new file", Kind::new_file, true, ""},
      {"a regular file", Kind::regular, true, ""},
      {"a 0600 file", Kind::private_file, true, ""},
      {"a symlink", Kind::symlink, true, ""},
      {"a FIFO with a reader", Kind::fifo_with_reader, true, ""},
      {"a full device", Kind::full_device, false, "No space left on device"},
      {"a folder", Kind::directory, false, "Is a directory"},
      {"a read-only folder", Kind::read_only_folder, false, ""},
      {"a full disk", Kind::full_disk, false, "No space left on device"},
      {"a planted symlink", Kind::planted_symlink, false, "Permission denied"},
      {"a dangling symlink", Kind::dangling_symlink, false, "dangling symlink"},
      {"a symlink loop", Kind::symlink_loop, false, "Too many levels of symbolic links"},
      {"a read-only bind mount", Kind::read_only_bind, false, "Read-only file system"},
  };
}

// Targets for a writer that runs as an ordinary user: refused exactly where that user's shell
// would refuse "> NAME", with the same reason.
inline std::vector<Case> user_cases() {
  return {
      {"its own 0640 file", Kind::regular, true, "", Role::user},
      {"its own 0444 file", Kind::unwritable_own, false, "Permission denied", Role::user},
      {"a 0644 file of another in a 0777 folder", Kind::others_file, false, "Permission denied",
       Role::user},
      {"a link to a file it may not write", Kind::link_to_unwritable, false, "Permission denied",
       Role::user},
  };
}

// The ordinary user a Role::user writer runs as; false where there is none to be.
inline bool other_user(uid_t& uid, gid_t& gid) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || ::geteuid() != 0) return false;
  uid = nobody->pw_uid;
  gid = nobody->pw_gid;
  return true;
}

// The start of a shell command that runs the rest as the writer of `role`.
inline std::string as_writer(Role role) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (role == Role::self || !other_user(uid, gid)) return "";
  return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) +
         " --clear-groups ";
}

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_all(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline const std::string OLD = "the old file's bytes";

// Whether process `pid` holds a file open in `folder`: an output being written, whether its
// temporary file has a name there or none yet.
inline bool writes_into(pid_t pid, const std::string& folder) {
  std::error_code fault;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(fds, fault), end; !fault && it != end; it.increment(fault)) {
    std::error_code gone;
    const std::string to = fs::read_symlink(it->path(), gone).string();
    if (!gone && to.rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

// One target in a folder of its own. `name` is the output's file name in the folder.
class Target {
 public:
  Target(Kind kind, const std::string& name, Role role = Role::self) : kind_(kind), role_(role) {
    folder_ = fs::temp_directory_path() /
              ("output_target_" + std::to_string(::getpid()) + "_" + std::to_string(serial()++));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = folder_ / name;
    if (role_ == Role::user && !other_user(user_, group_)) {
      skipped_ = "no ordinary user to write as (needs root and a user 'nobody')";
      return;
    }
    make();
    ::lstat(old_file().c_str(), &old_);
  }

  ~Target() {
    release_reader();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder_, ignored);
  }

  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  std::string path() const { return path_.string(); }
  // The file a refusal must leave as it was: the target, or the file its link leads to.
  fs::path old_file() const {
    const bool linked = kind_ == Kind::symlink || kind_ == Kind::planted_symlink ||
                        kind_ == Kind::link_to_unwritable;
    return linked ? folder_ / "linked" : path_;
  }
  std::string folder() const { return folder_.string(); }
  const std::string& skipped() const { return skipped_; }

  // Checks the target after a writer's try: `output` is what a good write holds, `written`
  // whether the writer said it succeeded, `message` what it said; `beside` is a file the writer
  // may leave next to the target when it succeeds.
  void expect(const Case& c, bool written, const std::string& message, const std::string& output,
              const std::string& beside = "") {
    const std::string got = kind_ == Kind::fifo_with_reader ? finish_reader() : "";
    EXPECT_EQ(written, c.written) << message;
    if (!c.written) {
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      EXPECT_NE(message.find(path_.filename().string()), std::string::npos) << message;
    }
    struct stat st {};
    switch (kind_) {
      case Kind::new_file:
        EXPECT_EQ(read_all(path_), output);
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~current_umask());
        break;
      case Kind::regular:
      case Kind::private_file:
        EXPECT_EQ(read_all(path_), c.written ? output : OLD);
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, kind_ == Kind::regular ? 0640u : 0600u);
        break;
      case Kind::symlink:
        EXPECT_TRUE(fs::is_symlink(path_));
        EXPECT_EQ(read_all(folder_ / "linked"), output);
        break;
      case Kind::fifo_with_reader:
        EXPECT_EQ(got, output);
        EXPECT_TRUE(fs::is_fifo(path_));
        break;
      case Kind::full_device:
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
        break;
      case Kind::directory:
        EXPECT_TRUE(fs::is_directory(path_));
        break;
      case Kind::read_only_folder:
      case Kind::full_disk:
        EXPECT_EQ(read_all(path_), OLD) << "the old file was touched";
        break;
      case Kind::planted_symlink:
      case Kind::link_to_unwritable:
        EXPECT_TRUE(fs::is_symlink(path_));
        [[fallthrough]];
      case Kind::read_only_bind:
      case Kind::unwritable_own:
      case Kind::others_file: {
        // Not one byte, bit of mode or owner changed, and not replaced by a copy.
        EXPECT_EQ(read_all(old_file()), OLD) << "the old file was touched";
        ASSERT_EQ(::lstat(old_file().c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, old_.st_ino) << "the old file was replaced";
        EXPECT_EQ(st.st_mode, old_.st_mode);
        EXPECT_EQ(st.st_uid, old_.st_uid);
        break;
      }
      case Kind::dangling_symlink:
        EXPECT_TRUE(fs::is_symlink(path_));
        EXPECT_FALSE(fs::exists(folder_ / "linked")) << "a file was made where the link points";
        break;
      case Kind::symlink_loop:
        // A name that cannot be looked up is no new file: the link stays as it was.
        EXPECT_TRUE(fs::is_symlink(path_)) << "the link was replaced";
        EXPECT_EQ(fs::read_symlink(path_), path_.filename());
        break;
    }
    // Nothing but the target and what the case made is left in the folder: no temporary file.
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(entry.path() == path_ || name == "linked" || name == "lost+found" ||
                  (!beside.empty() && name == beside && c.written))
          << name << " left in the folder";
    }
  }

 private:
  static int& serial() {
    static int n = 0;
    return n;
  }

  static mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }

  void make() {
    switch (kind_) {
      case Kind::new_file:
        break;
      case Kind::regular:
      case Kind::private_file:
        write_all(path_, OLD);
        ::chmod(path_.c_str(), kind_ == Kind::regular ? 0640 : 0600);
        if (role_ == Role::user) give_to_writer({folder_, path_});
        break;
      case Kind::symlink:
        write_all(folder_ / "linked", OLD);
        fs::create_symlink("linked", path_);
        break;
      case Kind::fifo_with_reader:
        ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0);
        // The FIFO itself, however its name is replaced, to let a waiting reader go.
        fifo_ = ::open(path_.c_str(), O_PATH);
        reader_ = std::thread([this] {
          const int fd = ::open(path_.c_str(), O_RDONLY);
          opened_ = true;
          if (fd < 0) return;
          char block[4096];
          ssize_t n;
          while ((n = ::read(fd, block, sizeof block)) > 0) drained_.append(block, n);
          ::close(fd);
        });
        break;
      case Kind::full_device:
        if (::mknod(path_.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
          skipped_ = "device nodes cannot be made here (mknod needs root)";
        }
        break;
      case Kind::directory:
        fs::create_directory(path_);
        break;
      case Kind::read_only_folder:
        if (mount_tmpfs("size=64k")) {
          write_all(path_, OLD);
          if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            skipped_ = "the tmpfs could not be made read-only";
          }
        } else {
          write_all(path_, OLD);
          fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
          if (::access(folder_.c_str(), W_OK) == 0) {
            skipped_ = "no tmpfs can be mounted, and this user writes to any folder";
          }
        }
        break;
      case Kind::full_disk:
        // One page, taken by the old file: nothing more fits.
        if (mount_tmpfs("size=4k")) {
          write_all(path_, OLD);
        } else {
          skipped_ = "no tmpfs can be mounted for a full disk (the full device stands in)";
        }
        break;
      case Kind::planted_symlink: {
        // As another user would leave it in /tmp: the link is theirs, the folder and the file
        // it leads to are not. Whether the kernel itself refuses to follow it depends on the
        // machine's fs.protected_symlinks, which is left as it is.
        uid_t uid = 0;
        gid_t gid = 0;
        write_all(folder_ / "linked", OLD);
        ::chmod((folder_ / "linked").c_str(), 0600);
        fs::create_symlink("linked", path_);
        ::chmod(folder_.c_str(), 01777);
        if (!other_user(uid, gid) || ::lchown(path_.c_str(), uid, gid) != 0) {
          skipped_ = "a link of another user cannot be made here (needs root and 'nobody')";
        }
        break;
      }
      case Kind::dangling_symlink:
        fs::create_symlink("linked", path_);
        break;
      case Kind::symlink_loop:
        fs::create_symlink(path_.filename(), path_);
        break;
      case Kind::read_only_bind:
        write_all(path_, OLD);
        if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
          skipped_ = "no bind mount can be made here";
          break;
        }
        mounted_ = true;
        if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
          skipped_ = "the bind mount could not be made read-only";
        }
        break;
      case Kind::unwritable_own:
        write_all(path_, OLD);
        ::chmod(path_.c_str(), 0444);
        give_to_writer({folder_, path_});
        break;
      case Kind::others_file:
        write_all(path_, OLD);
        ::chmod(path_.c_str(), 0644);
        ::chmod(folder_.c_str(), 0777);
        break;
      case Kind::link_to_unwritable:
        write_all(folder_ / "linked", OLD);
        ::chmod((folder_ / "linked").c_str(), 0644);
        fs::create_symlink("linked", path_);
        ::chmod(folder_.c_str(), 0777);
        give_to_writer({path_});
        break;
    }
  }

  void give_to_writer(const std::vector<fs::path>& paths) {
    for (const fs::path& p : paths) {
      if (::lchown(p.c_str(), user_, group_) != 0) skipped_ = "cannot give files to 'nobody'";
    }
  }

  bool mount_tmpfs(const char* options) {
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options) == 0;
    return mounted_;
  }

  // A reader still waiting for a writer is let go.
  void release_reader() {
    if (!reader_.joinable()) return;
    const std::string fifo = "/proc/self/fd/" + std::to_string(fifo_);
    while (!opened_) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      if (!opened_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader_.join();
    ::close(fifo_);
  }

  std::string finish_reader() {
    release_reader();
    return drained_;
  }

  Kind kind_;
  Role role_;
  uid_t user_ = 0;
  gid_t group_ = 0;
  struct stat old_ {};
  fs::path folder_;
  fs::path path_;
  std::string skipped_;
  bool mounted_ = false;
  std::thread reader_;
  int fifo_ = -1;
  std::atomic<bool> opened_{false};
  std::string drained_;
};

}  // namespace output_targets
