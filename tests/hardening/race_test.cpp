// Races against a second user. An ordinary user (nobody, through setpriv) shares a sticky
// world-writable folder with the writer, who runs as root, and changes names while pitool or
// bmicheck writes there: a folder swapped for a link to a root-only folder at the first thing
// the writer does in it (inotify times it), or an output name toggled between a plain file and
// a link to root's file. Whatever the timing, root's files stay as they were, byte for byte,
// with their owner, mode and times, nothing is made where the writer should not reach, and no
// root-only file is read through a swapped folder. A few hundred rounds a case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files/png.h"
#include "tests/case_name.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t OTHER = 65534;  // nobody
constexpr int ROUNDS = 200;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a file is, all of it that a writer could harm.
struct Seen {
  bool exists = false;
  std::string bytes;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  struct timespec mtime {};

  bool operator==(const Seen& o) const {
    return exists == o.exists && bytes == o.bytes && uid == o.uid && gid == o.gid &&
           mode == o.mode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Seen look(const fs::path& path) {
  Seen seen;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return seen;
  seen.exists = true;
  seen.bytes = read_all(path);
  seen.uid = st.st_uid;
  seen.gid = st.st_gid;
  seen.mode = st.st_mode;
  seen.mtime = st.st_mtim;
  return seen;
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The other user's helper, running: its pid and the write end of its standard input.
struct Other {
  pid_t pid = -1;
  int input = -1;
};

Other start_other(const std::vector<std::string>& args) {
  int out[2], in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<std::string> all = {"setpriv", "--reuid=" + std::to_string(OTHER),
                                    "--regid=" + std::to_string(OTHER), "--clear-groups",
                                    RACE_HELPER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("setpriv", argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  char ready[6] = {};
  std::size_t got = 0;
  while (got < sizeof ready) {
    const ssize_t n = ::read(out[0], ready + got, sizeof ready - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(out[0]);
  if (std::string(ready, got) != "ready\n") {
    ::close(in[1]);
    ::waitpid(pid, nullptr, 0);
    return {};
  }
  return Other{pid, in[1]};
}

// Stops the helper (a swap ends by itself, a toggle when its input closes): its exit code.
int stop_other(Other& other) {
  ::close(other.input);
  int status = 0;
  ::waitpid(other.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the writer as root, its output and errors in `log`; its exit code.
int run_writer(const std::vector<std::string>& args, const fs::path& folder, const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The places of one test: all below a folder root made, 0755 so that the other user reaches
// the shared folder in it and nothing else.
struct Places {
  fs::path base, shared, victim, secret, in, out;
};

// An 8 x 4 Pi file of the colours from `first` on, made by pitool from a PNG.
bool small_picture(const fs::path& pi, uint8_t first) {
  std::vector<uint8_t> indices(32);
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint8_t>((first + i) & 15);
  std::vector<files::Rgb8> palette;
  for (int c = 0; c < 16; ++c) {
    palette.push_back(
        files::Rgb8{static_cast<uint8_t>(c * 17), static_cast<uint8_t>(255 - c * 17), 0});
  }
  const std::vector<uint8_t> png = files::encode_png_indexed(8, 4, indices.data(), palette);
  const fs::path png_path = pi.string() + ".png";
  write_all(png_path, std::string(png.begin(), png.end()));
  const int code = run_writer({PITOOL_EXE, "encode", "-q", png_path.string(), pi.string()},
                              pi.parent_path(), pi.string() + ".log");
  fs::remove(png_path);
  fs::remove(pi.string() + ".log");
  return code == 0;
}

class Race : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the races need root, to run a second user";
    char pattern[] = "/tmp/race_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    p_.base = pattern;
    ::chmod(pattern, 0755);
    p_.shared = p_.base / "shared";
    p_.victim = p_.base / "victim";  // root's own, 0700, with root's 0600 files
    p_.secret = p_.base / "secret";  // root's own pictures, for what may be read
    p_.in = p_.base / "in";
    p_.out = p_.base / "out";
    for (const fs::path& f : {p_.shared, p_.victim, p_.secret, p_.in, p_.out}) {
      fs::create_directory(f);
    }
    ::chmod(p_.shared.c_str(), 01777);
    ::chmod(p_.victim.c_str(), 0700);
    ::chmod(p_.secret.c_str(), 0700);
    for (const char* name : {"x.png", "y.png", "t.txt"}) {
      write_all(p_.victim / name, std::string("root's own ") + name);
      ::chmod((p_.victim / name).c_str(), 0600);
    }
    // Small pictures, so that a round is the writer's steps and little else.
    ASSERT_TRUE(small_picture(p_.in / "x.pi", 1));
    fs::copy_file(p_.in / "x.pi", p_.in / "y.pi");
    ASSERT_TRUE(small_picture(p_.secret / "x.pi", 2));
    ::chmod((p_.secret / "x.pi").c_str(), 0600);
    write_all(p_.base / "q.keys", "Q\n");
    // Whether the other user can be run here at all.
    Other probe = start_other({"toggle", (p_.shared / "probe").string(), "none", "1"});
    if (probe.pid < 0) GTEST_SKIP() << "setpriv cannot run the other user here";
    stop_other(probe);
    fs::remove(p_.shared / "probe");
  }

  void TearDown() override {
    if (!p_.base.empty()) fs::remove_all(p_.base);
  }

  // The other user's folder in the shared one, with old files of theirs of the names root's
  // folder has (mode 0666), or none.
  fs::path fresh_folder(const char* name, bool files) {
    const fs::path folder = p_.shared / name;
    fs::remove_all(folder);
    fs::remove_all(folder.string() + ".real");
    fs::create_directory(folder);
    for (const char* file : {"x.png", "y.png", "t.txt"}) {
      if (!files) break;
      write_all(folder / file, "the other user's file");
      ::chown((folder / file).c_str(), OTHER, OTHER);
      ::chmod((folder / file).c_str(), 0666);
    }
    ::chown(folder.c_str(), OTHER, OTHER);
    return folder;
  }

  Places p_;
};

// ---- a folder swapped for a link at the writer's first step in it --------------------------

struct SwapCase {
  const char* what;
  // The writer's command line.
  std::vector<std::string> (*writer)(const Places&);
};

void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.what;
}

class FolderSwap : public Race, public testing::WithParamInterface<SwapCase> {};

// Root's folder keeps its files as they were and gets none; the swap happened in most rounds.
TEST_P(FolderSwap, LeavesRootsFilesAlone) {
  const SwapCase& c = GetParam();
  const std::vector<std::string> names = listing(p_.victim);
  std::vector<Seen> before;
  for (const std::string& name : names) before.push_back(look(p_.victim / name));
  int swapped = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const fs::path att = fresh_folder("att", true);
    Other other = start_other({"swap", att.string(), p_.victim.string(), "5"});
    ASSERT_GE(other.pid, 0);
    run_writer(c.writer(p_), p_.base, p_.base / "writer.log");
    if (stop_other(other) == 0) ++swapped;
    ASSERT_EQ(listing(p_.victim), names)
        << "round " << round << ": " << read_all(p_.base / "writer.log");
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(look(p_.victim / names[i]) == before[i])
          << "round " << round << ": " << names[i] << " changed; "
          << read_all(p_.base / "writer.log");
    }
  }
  EXPECT_GE(swapped, ROUNDS / 2) << "the other user swapped the folder in too few rounds";
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FolderSwap,
    testing::Values(SwapCase{"one output",
                             [](const Places& p) -> std::vector<std::string> {
                               return {PITOOL_EXE, "decode", (p.in / "x.pi").string(),
                                       (p.shared / "att/x.png").string()};
                             }},
                    SwapCase{"many into a folder",
                             [](const Places& p) -> std::vector<std::string> {
                               return {PITOOL_EXE,
                                       "decode",
                                       "-q",
                                       "-j",
                                       "1",
                                       (p.in / "x.pi").string(),
                                       (p.in / "y.pi").string(),
                                       "-o",
                                       (p.shared / "att").string()};
                             }},
                    SwapCase{"a tree into a folder",
                             [](const Places& p) -> std::vector<std::string> {
                               return {PITOOL_EXE,
                                       "decode",
                                       "-q",
                                       "-r",
                                       p.in.string(),
                                       "-o",
                                       (p.shared / "att").string()};
                             }},
                    SwapCase{"a new file only",
                             [](const Places& p) -> std::vector<std::string> {
                               return {PITOOL_EXE, "decode", "-n", (p.in / "x.pi").string(),
                                       (p.shared / "att/new.png").string()};
                             }},
                    SwapCase{"the input's times",
                             [](const Places& p) -> std::vector<std::string> {
                               return {PITOOL_EXE, "decode", "-p", (p.in / "x.pi").string(),
                                       (p.shared / "att/x.png").string()};
                             }},
                    SwapCase{"bmicheck's trace",
                             [](const Places& p) -> std::vector<std::string> {
                               return {BMICHECK_EXE, "--headless",
                                       "--keys",     (p.base / "q.keys").string(),
                                       "--trace",    (p.shared / "att/t.txt").string()};
                             }}),
    test_support::CaseName{});

// ---- a folder of the inputs swapped after the walk ------------------------------------------

// The other user's tree, walked by root with -r: a folder of it swapped for a link to root's
// pictures once the walk has listed it is not read through, and a link to root's picture is
// left out; no output holds root's picture.
TEST_F(Race, TreeReadsNothingThroughASwappedFolder) {
  const fs::path secret_png = p_.base / "secret.png";
  ASSERT_EQ(run_writer({PITOOL_EXE, "decode", (p_.secret / "x.pi").string(), secret_png.string()},
                       p_.base, p_.base / "writer.log"),
            0);
  const std::string secret = read_all(secret_png);
  int swapped = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const fs::path pics = fresh_folder("pics", false);
    fs::create_directory(pics / "sub");
    write_all(pics / "sub/x.pi", read_all(p_.in / "x.pi"));
    fs::create_symlink(p_.secret / "x.pi", pics / "link.pi");
    for (const fs::path& f : {pics / "sub", pics / "sub/x.pi"}) ::chown(f.c_str(), OTHER, OTHER);
    ::lchown((pics / "link.pi").c_str(), OTHER, OTHER);
    fs::remove_all(p_.out);
    Other other = start_other({"swap", (pics / "sub").string(), p_.secret.string(), "5"});
    ASSERT_GE(other.pid, 0);
    run_writer({PITOOL_EXE, "decode", "-q", "-r", pics.string(), "-o", p_.out.string()}, p_.base,
               p_.base / "writer.log");
    if (stop_other(other) == 0) ++swapped;
    for (const auto& entry : fs::recursive_directory_iterator(p_.out)) {
      if (!entry.is_regular_file()) continue;
      ASSERT_NE(read_all(entry.path()), secret)
          << "round " << round << ": " << entry.path() << " holds root's picture";
    }
  }
  EXPECT_GE(swapped, ROUNDS / 2) << "the other user swapped the folder in too few rounds";
}

// ---- an output name toggled between a file and a link ---------------------------------------

// While the other user turns the output's name in the shared folder between a file of theirs
// and a link to root's file, as fast as they can, root's file is never written.
TEST_F(Race, ToggledNameNeverWritesThroughTheLink) {
  const fs::path name = p_.shared / "out.png";
  const Seen before = look(p_.victim / "x.png");
  Other other = start_other({"toggle", name.string(), (p_.victim / "x.png").string(), "60"});
  ASSERT_GE(other.pid, 0);
  int written = 0;
  for (int round = 0; round < 3 * ROUNDS; ++round) {
    const int code = run_writer({PITOOL_EXE, "decode", (p_.in / "x.pi").string(), name.string()},
                                p_.base, p_.base / "writer.log");
    if (code == 0) ++written;
    ASSERT_TRUE(look(p_.victim / "x.png") == before)
        << "round " << round << ": " << read_all(p_.base / "writer.log");
  }
  stop_other(other);
  EXPECT_GT(written, 0) << "the name was never a plain file when pitool came";
}

}  // namespace
