// Output files: pitool's decode and encode at every kind of target, and the temporary file of an
// output lost to SIGINT, and outputs that are new files only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "cli_run.h"
#include "files/output.h"
#include "libpi/encoder.h"
#include "loader_decode.h"
#include "tests/case_name.h"
#include "tests/hardening/output_targets.h"
#include "tests/holds.h"

namespace {

using output_targets::Case;
using output_targets::Kind;
using output_targets::Target;

class PitoolOutput : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    pi_ = pi::encode_pi(pitool_test::make_picture(160, 100, 0, 16, 5));
    const pitool_test::Result png = pitool_test::run({"decode", "-", "-"}, pi_);
    ASSERT_EQ(png.code, 0) << png.err;
    png_ = png.out_bytes;
  }
  std::vector<uint8_t> pi_, png_;
};

TEST_P(PitoolOutput, Decode) {
  const Case& c = GetParam();
  Target target(c.kind, "out.png");
  if (!target.skipped().empty()) GTEST_SKIP() << target.skipped();
  const pitool_test::Result r = pitool_test::run({"decode", "-", target.path()}, pi_);
  EXPECT_EQ(r.code, c.written ? 0 : 1);
  target.expect(c, r.code == 0, r.err, std::string(png_.begin(), png_.end()));
}

TEST_P(PitoolOutput, Encode) {
  const Case& c = GetParam();
  Target target(c.kind, "out.pi");
  if (!target.skipped().empty()) GTEST_SKIP() << target.skipped();
  const pitool_test::Result r = pitool_test::run({"encode", "-", target.path()}, png_);
  EXPECT_EQ(r.code, c.written ? 0 : 1);
  target.expect(c, r.code == 0, r.err, std::string(pi_.begin(), pi_.end()));
}

INSTANTIATE_TEST_SUITE_P(Targets, PitoolOutput, testing::ValuesIn(output_targets::cases()),
                         test_support::CaseName{});

// The data is on the disk before the name points at it: the temporary file is flushed, then
// named and renamed over the target, as the system calls of a real decode show.
TEST(OutputOrder, TheDataIsFlushedBeforeTheRename) {
  Target target(Kind::regular, "out.png");
  const std::string in = target.folder() + "/in.pi";
  const std::string log = target.folder() + "/calls.txt";
  pitool_test::write(in, pi::encode_pi(pitool_test::make_picture(8, 4, 0, 16, 1)));
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -e "
      "trace=fsync,fdatasync,linkat,rename,renameat,renameat2 "
      "-o '" +
      log + "' '" + PITOOL_EXECUTABLE + "' decode '" + in + "' '" + target.path() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  const std::vector<uint8_t> bytes = pitool_test::read(log);
  const std::string calls(bytes.begin(), bytes.end());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || calls.empty()) {
    GTEST_SKIP() << "strace cannot trace pitool here (not installed, or tracing not allowed)";
  }
  const auto flushed = calls.find("fsync(");
  const auto named = calls.find("linkat(");
  const auto renamed = calls.find("rename");
  ASSERT_NE(flushed, std::string::npos) << calls;
  ASSERT_NE(renamed, std::string::npos) << calls;
  EXPECT_LT(flushed, std::min(named, renamed)) << calls;
  EXPECT_NE(calls.find(".partial-", renamed), std::string::npos) << calls;
}

// A fault of the system at each step of a replacement, injected by strace: exit 1 with the
// reason, the old file as it was and no temporary file left.
struct Injected {
  const char* what;
  const char* inject;  // strace's -e inject= argument
  const char* reason;
};

void PrintTo(const Injected& c, std::ostream* os) {
  *os << c.what;
}

class OutputFault : public testing::TestWithParam<Injected> {};

TEST_P(OutputFault, LeavesTheOldFile) {
  const Injected& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (std::string(c.inject).rfind("write:", 0) == 0) {
    GTEST_SKIP() << "the address sanitizer's own probing writes would take the injected fault";
  }
#endif
  Target target(Kind::regular, "out.png");
  char pattern[] = "/tmp/pitool_inject_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string side = pattern;
  const std::string in = side + "/in.pi";
  pitool_test::write(in, pi::encode_pi(pitool_test::make_picture(8, 4, 0, 16, 1)));
  // The leak checker cannot run under a tracer; the injection is what is tested here.
  const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 strace -f -o '") + side +
                              "/calls.txt' -e inject=" + c.inject + " '" + PITOOL_EXECUTABLE +
                              "' decode '" + in + "' '" + target.path() + "' 2>'" + side +
                              "/err.txt'";
  const int status = std::system(command.c_str());
  const std::vector<uint8_t> err_bytes = pitool_test::read(side + "/err.txt");
  const std::string err(err_bytes.begin(), err_bytes.end());
  std::filesystem::remove_all(side);
  if (!WIFEXITED(status) || err.find("strace") != std::string::npos) {
    GTEST_SKIP() << "strace cannot inject faults here: " << err;
  }
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  target.expect(Case{c.what, Kind::regular, false, c.reason}, WEXITSTATUS(status) == 0, err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OutputFault,
    testing::Values(Injected{"the first write", "write:error=EIO:when=1", "Input/output error"},
                    Injected{"the flush to disk", "fsync:error=EIO", "Input/output error"},
                    Injected{"the rename", "rename,renameat,renameat2:error=EXDEV",
                             "Invalid cross-device link"}),
    test_support::CaseName{});

// What is printed to an output's stream reaches the file before the file is put in place: on a
// full disk the commit fails on those bytes, and the old file stays whole.
TEST(OutputStream, IsFlushedBeforeTheFileIsPutInPlace) {
  Target target(Kind::full_disk, "trace.txt");
  if (!target.skipped().empty()) GTEST_SKIP() << target.skipped();
  files::Output out;
  ASSERT_TRUE(holds(out.open(target.path())));
  ASSERT_NE(out.stream(), nullptr);
  // Far less than the stream's buffer: nothing is written before the commit.
  for (int line = 0; line < 20; ++line) std::fprintf(out.stream(), "int 21 3d line %d\n", line);
  const pi::Result<void> committed = out.commit();
  target.expect(Case{"a full disk", Kind::full_disk, false, "No space left on device"},
                committed.has_value(), committed ? "" : committed.error().message, "");
}

// An existing output longer than the new contents holds exactly the new contents afterwards,
// whichever way it is written: replaced by its name, replaced through a link, or written through
// a link of the system's own kind to an open file that has no name left.
TEST(OutputLength, ALongerOldFileKeepsNoneOfItsTail) {
  std::string pattern = (std::filesystem::temp_directory_path() / "longer.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string old_bytes(5000, 'o');
  const std::vector<uint8_t> new_bytes = {'n', 'e', 'w'};

  output_targets::write_all(folder / "file", old_bytes);
  output_targets::write_all(folder / "linked", old_bytes);
  std::filesystem::create_symlink("linked", folder / "link");
  output_targets::write_all(folder / "unnamed", old_bytes);
  const int open_file = ::open((folder / "unnamed").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(open_file, 0);
  std::filesystem::remove(folder / "unnamed");

  const auto read_open = [open_file] {
    std::string bytes(8000, '\0');
    const ssize_t n = ::pread(open_file, bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  };
  const struct {
    const char* what;
    std::string name;
    std::function<std::string()> read;
  } cases[] = {
      {"a file", (folder / "file").string(),
       [&] { return output_targets::read_all(folder / "file"); }},
      {"a symlink", (folder / "link").string(),
       [&] { return output_targets::read_all(folder / "linked"); }},
      {"an open file without a name", "/proc/self/fd/" + std::to_string(open_file), read_open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(holds(files::write_file(c.name, new_bytes)));
    EXPECT_EQ(c.read(), "new");
  }
  ::close(open_file);
  std::filesystem::remove_all(folder);
}

// A process ended by SIGINT while its output is half written leaves neither the temporary file
// nor a partial target; the old file stays.
TEST(OutputSignal, TheTemporaryFileGoesWithTheProcess) {
  Target target(Kind::regular, "out.png");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    files::Output out;
    const std::string half(1000, 'x');
    const bool ok = out.open(target.path()) && out.write(half.data(), half.size());
    const char said = ok ? 'y' : 'n';
    if (::write(ready[1], &said, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(said, 'y');
  EXPECT_TRUE(output_targets::writes_into(child, target.folder()))
      << "the temporary file is open while the output is written";
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  target.expect(Case{"after SIGINT", Kind::regular, true, ""}, true, "", output_targets::OLD);
}

// ---- outputs that are new files only ------------------------------------------------------------

namespace fs = std::filesystem;

struct TakenCase {
  const char* what;
  void (*make)(const fs::path& at);  // gives the name a file of some kind; nothing: nullptr
};

void PrintTo(const TakenCase& c, std::ostream* os) {
  *os << c.what;
}

class NewFileOnly : public testing::TestWithParam<TakenCase> {};

// The name is taken after the output is opened and before it is committed, as another process
// would take it: the commit fails as "taken", what has the name is as it was made, nothing else
// is left in the folder. A free name is written.
TEST_P(NewFileOnly, NeverReplaces) {
  const TakenCase& c = GetParam();
  std::string pattern = (fs::temp_directory_path() / "new_file.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const fs::path name = folder / "out.png";
  files::Output out;
  ASSERT_TRUE(holds(out.open(name.string(), files::Output::Replace::never)));
  ASSERT_TRUE(holds(out.write("new", 3)));
  if (c.make != nullptr) c.make(name);
  struct stat made {};
  const bool taken = ::lstat(name.c_str(), &made) == 0;
  const pi::Result<void> committed = out.commit();
  EXPECT_EQ(committed.has_value(), !taken) << (committed ? "" : committed.error().message);
  EXPECT_EQ(out.taken(), taken);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"out.png"});
  struct stat now {};
  ASSERT_EQ(::lstat(name.c_str(), &now), 0);
  if (taken) {
    EXPECT_EQ(now.st_ino, made.st_ino);
    EXPECT_EQ(now.st_mode, made.st_mode);
    if (S_ISREG(now.st_mode)) {
      EXPECT_EQ(output_targets::read_all(name), "theirs");
    }
  } else {
    EXPECT_EQ(output_targets::read_all(name), "new");
  }
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NewFileOnly,
    testing::Values(
        TakenCase{"free", nullptr},
        TakenCase{"a file", [](const fs::path& at) { output_targets::write_all(at, "theirs"); }},
        TakenCase{"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        TakenCase{"a FIFO", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
        TakenCase{"a dangling symlink",
                  [](const fs::path& at) { fs::create_symlink(at.parent_path() / "gone", at); }}),
    test_support::CaseName{});

// A name that cannot be made is a fault, not a name taken.
TEST(NewFileOnly, AMissingFolderIsAFault) {
  files::Output out;
  const std::string name = (fs::temp_directory_path() / "no-such-folder.x/out.png").string();
  const pi::Result<void> opened = out.open(name, files::Output::Replace::never);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(out.taken());
  EXPECT_EQ(opened.error().kind, pi::Fault::Kind::unwritable);
  EXPECT_NE(opened.error().message.find("No such file or directory"), std::string::npos)
      << opened.error().message;
}

// A name too long for the system, in its folder or its last part, is a fault with the kernel's
// reason, never a name taken, and leaves nothing behind.
TEST(NewFileOnly, ANameTooLongIsAFault) {
  std::string pattern = (fs::temp_directory_path() / "too_long.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const std::string part(300, 'n');
  for (const fs::path& name : {folder / part / "out.png", folder / (part + ".png")}) {
    SCOPED_TRACE(name.parent_path() == folder ? "the last part" : "the folder");
    files::Output out;
    pi::Result<void> written = out.open(name.string(), files::Output::Replace::never);
    if (written) written = out.write("new", 3);
    if (written) written = out.commit();
    ASSERT_FALSE(written);
    EXPECT_FALSE(out.taken());
    EXPECT_NE(written.error().message.find("File name too long"), std::string::npos)
        << written.error().message;
    const pi::Result<bool> written_new = files::write_new_file(name.string(), {'n'});
    ASSERT_FALSE(written_new);  // a fault, not a name taken
    EXPECT_EQ(written_new.error().kind, pi::Fault::Kind::unwritable);
    EXPECT_NE(written_new.error().message.find("File name too long"), std::string::npos)
        << written_new.error().message;
  }
  EXPECT_TRUE(fs::is_empty(folder));
  fs::remove_all(folder);
}

}  // namespace
