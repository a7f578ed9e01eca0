// Whole runs of pitool and bmicheck at the ways an output could harm a file: a writer that runs
// as an ordinary user, an output that is one of the run's inputs, a writer killed while it
// writes, a name of the longest legal length, and names that would steer the terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "files/png.h"
#include "tests/case_name.h"
#include "tests/hardening/output_targets.h"

namespace {

namespace fs = std::filesystem;
using output_targets::Case;
using output_targets::read_all;
using output_targets::Role;
using output_targets::Target;
using output_targets::write_all;

// A word for the shell, whatever bytes it holds.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Ran {
  int code = -1;  // the exit code, or 128 + the signal that ended the command
  std::string err;
};

// Runs a shell command in `folder`, standard input from nothing, standard error kept.
Ran shell(const std::string& folder, const std::string& command) {
  const fs::path err = fs::temp_directory_path() / ("harm_err_" + std::to_string(::getpid()));
  // The leak checker cannot run under strace, which some of the commands use.
  const std::string line = "cd " + quoted(folder) +
                           " && export ASAN_OPTIONS=detect_leaks=0 && exec 2>" +
                           quoted(err.string()) + " </dev/null; " + command;
  const int status = std::system(line.c_str());
  Ran r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = read_all(err);
  fs::remove(err);
  return r;
}

// A folder of the test's own that any user may read, with a small picture in it: in.png, and
// in.pi made from it by pitool.
class Pictures {
 public:
  Pictures() {
    std::string pattern = (fs::temp_directory_path() / "harm_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0755);
    std::vector<uint8_t> rgb(32 * 8 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i / 3 % 4) * 85);
    const std::vector<uint8_t> png = files::encode_png_rgb(32, 8, rgb.data());
    write_all(folder_ / "in.png", std::string(png.begin(), png.end()));
    const Ran made = shell(folder(), quoted(PITOOL_EXE) + " encode in.png in.pi");
    EXPECT_EQ(made.code, 0) << made.err;
    ::chmod((folder_ / "in.png").c_str(), 0644);
    ::chmod((folder_ / "in.pi").c_str(), 0644);
  }
  ~Pictures() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string folder() const { return folder_.string(); }
  std::string pi() const { return (folder_ / "in.pi").string(); }
  // in.pi decoded, as a good decode writes it.
  std::string png() const {
    const fs::path out = folder_ / "reference.png";
    const Ran r = shell(folder(), quoted(PITOOL_EXE) + " decode in.pi reference.png");
    EXPECT_EQ(r.code, 0) << r.err;
    std::string bytes = read_all(out);
    fs::remove(out);
    return bytes;
  }

 private:
  fs::path folder_;
};

// ---- a writer that is an ordinary user ----------------------------------------------------------

class AsUser : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string as = output_targets::as_writer(Role::user);
    if (as.empty()) GTEST_SKIP() << "no ordinary user to write as (needs root and 'nobody')";
    for (const char* program : {PITOOL_EXE, BMICHECK_EXE}) {
      const Ran r = shell("/", as + quoted(program) + " --help >/dev/null");
      if (r.code != 0) {
        GTEST_SKIP() << "the user 'nobody' cannot run " << program
                     << " (a folder on its way is closed to others): " << r.err;
      }
    }
  }
};

TEST_P(AsUser, PitoolDecode) {
  const Case& c = GetParam();
  Target target(c.kind, "out.png", c.role);
  if (!target.skipped().empty()) GTEST_SKIP() << target.skipped();
  Pictures in;
  const Ran r = shell(in.folder(), output_targets::as_writer(c.role) + quoted(PITOOL_EXE) +
                                       " decode in.pi " + quoted(target.path()));
  EXPECT_EQ(r.code, c.written ? 0 : 1) << r.err;
  target.expect(c, r.code == 0, r.err, in.png());
}

TEST_P(AsUser, BmicheckTrace) {
  const Case& c = GetParam();
  Target target(c.kind, "trace.txt", c.role);
  if (!target.skipped().empty()) GTEST_SKIP() << target.skipped();
  Pictures in;
  write_all(fs::path(in.folder()) / "K", "Q");
  const std::string run = quoted(BMICHECK_EXE) + " --headless --keys K --trace ";
  const Ran reference = shell(in.folder(), run + "reference.txt");
  ASSERT_EQ(reference.code, 0) << reference.err;
  const std::string trace = read_all(fs::path(in.folder()) / "reference.txt");
  const Ran r = shell(in.folder(), output_targets::as_writer(c.role) + run + quoted(target.path()));
  EXPECT_EQ(r.code, c.written ? 0 : 1) << r.err;
  if (!c.written) {
    EXPECT_NE(r.err.find("bmicheck: cannot write the trace "), std::string::npos) << r.err;
  }
  target.expect(c, r.code == 0, r.err, trace);
}

INSTANTIATE_TEST_SUITE_P(Targets, AsUser, testing::ValuesIn(output_targets::user_cases()),
                         test_support::CaseName{});

// ---- the output is the input --------------------------------------------------------------------

struct SameCase {
  const char* what;
  const char* prepare;         // shell lines run first in the folder of in.pi and in.png
  const char* command;         // $PITOOL and $BMICHECK stand for the programs
  const char* made = nullptr;  // a file that the run may add, an output of another input
};

void PrintTo(const SameCase& c, std::ostream* os) {
  *os << c.what;
}

// Every regular file in a folder and below, with its bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink() || !entry.is_regular_file()) {
      out[entry.path().string()] = "(not a regular file)";
    } else {
      out[entry.path().string()] = read_all(entry.path());
    }
  }
  return out;
}

class OutputIsInput : public testing::TestWithParam<SameCase> {};

// Refused before anything is written: exit 1 with the reason, and every file as it was.
TEST_P(OutputIsInput, IsRefusedAndNothingChanges) {
  const SameCase& c = GetParam();
  const fs::path built = fs::path(BMICHECK_EXE).parent_path();
  if (std::string(c.prepare).find("$PICTURES") != std::string::npos &&
      !(fs::exists(built / "VOSK.001") && fs::exists(built / "VOSK.002"))) {
    GTEST_SKIP() << "the pictures VOSK.001 and VOSK.002 are not in " << built;
  }
  Pictures in;
  const std::string programs = "PITOOL=" + quoted(PITOOL_EXE) +
                               " BMICHECK=" + quoted(BMICHECK_EXE) +
                               " PICTURES=" + quoted(fs::path(BMICHECK_EXE).parent_path()) + "; ";
  const Ran prepared = shell(in.folder(), programs + c.prepare);
  ASSERT_EQ(prepared.code, 0) << prepared.err;
  const auto before = contents(in.folder());
  const Ran r = shell(in.folder(), programs + c.command);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find(": the output is the input"), std::string::npos) << r.err;
  auto after = contents(in.folder());
  if (c.made != nullptr) after.erase((fs::path(in.folder()) / c.made).string());
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputIsInput,
    testing::Values(
        SameCase{"decode by its name", "true", "$PITOOL decode in.pi in.pi"},
        SameCase{"encode by its name", "true", "$PITOOL encode in.png in.png"},
        SameCase{"by a hard link", "ln in.pi hard.png", "$PITOOL decode in.pi hard.png"},
        SameCase{"by a symlink", "ln -s in.pi link.png", "$PITOOL decode in.pi link.png"},
        SameCase{"by a linked folder", "ln -s . here", "$PITOOL decode in.pi here/in.pi"},
        SameCase{"by the o folder",
                 "mkdir same && cp in.pi same/pic.pi && ln same/pic.pi same/pic.png",
                 "$PITOOL decode same/pic.pi -o same"},
        SameCase{"another input of the batch",
                 "mkdir out && cp in.pi a.pi && cp in.pi out/a.png && ln -s out/a.png b.pi",
                 "$PITOOL decode a.pi b.pi -o out --quiet", "out/b.png"},
        SameCase{"as standard input", "true", "$PITOOL decode - in.pi < in.pi"},
        SameCase{"bmicheck s trace as its key script", "echo Q > K",
                 "$BMICHECK --headless --keys K --trace K"},
        SameCase{"bmicheck s shot as its key script", "printf '<shot K>Q' > K.txt",
                 "$BMICHECK --headless --keys K.txt"},
        SameCase{"bmicheck s trace as a picture",
                 "echo Q > K && cp $PICTURES/VOSK.001 $PICTURES/VOSK.002 .",
                 "$BMICHECK --headless --keys K --trace VOSK.001"}),
    test_support::CaseName{});

// ---- a writer killed ----------------------------------------------------------------------------

struct KillCase {
  const char* what;
  const char* inject;   // strace's -e inject= argument: SIGKILL at that call
  const char* command;  // in the folder of in.pi, whose out/ holds old.png
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.what;
}

class Killed : public testing::TestWithParam<KillCase> {};

// SIGKILL while the output is written, delivered by strace at the chosen call: every old file
// stays as it was and no temporary file is left, named or not.
TEST_P(Killed, LeavesNoTemporaryFile) {
  const KillCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (std::string(c.inject).rfind("write:", 0) == 0) {
    GTEST_SKIP() << "the address sanitizer's own probing writes would take the injected signal";
  }
#endif
  Pictures in;
  const fs::path out = fs::path(in.folder()) / "out";
  fs::create_directory(out);
  write_all(out / "old.png", output_targets::OLD);
  const auto before = contents(out);
  fs::copy_file(in.pi(), fs::path(in.folder()) / "old.pi");  // the batch's input for old.png
  const Ran r = shell(in.folder(), "strace -f -qq -o /dev/null -e inject=" + std::string(c.inject) +
                                       " " + quoted(PITOOL_EXE) + " " + c.command);
  if (r.err.find("strace:") != std::string::npos || r.code == 127) {
    GTEST_SKIP() << "strace cannot inject a signal here: " << r.err;
  }
  EXPECT_NE(r.code, 0) << "the writer was not killed: " << r.err;
  EXPECT_EQ(contents(out), before) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Killed,
    testing::Values(KillCase{"a replacement before its flush", "fsync:signal=SIGKILL",
                             "decode in.pi out/old.png"},
                    KillCase{"a replacement in its first write", "write:signal=SIGKILL:when=1",
                             "decode in.pi out/old.png"},
                    KillCase{"a batch before its flushes", "fsync:signal=SIGKILL",
                             "decode in.pi old.pi -o out --jobs 2 --quiet"}),
    test_support::CaseName{});

// The trace is open for the whole run: SIGKILL in the middle of it leaves the old trace whole
// and nothing beside it.
TEST(KilledRun, BmicheckLeavesTheOldTrace) {
  Pictures in;
  const fs::path folder = fs::canonical(in.folder());
  write_all(folder / "K", "<wait pause><wait>");
  write_all(folder / "T", output_targets::OLD);
  const auto before = contents(folder);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execl(BMICHECK_EXE, BMICHECK_EXE, "--headless", "--keys", "K", "--speed", "normal", "--trace",
            "T", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool writing = false;
  for (int i = 0; i < 5000 && !writing; ++i) {
    writing = output_targets::writes_into(child, folder.string());
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(writing) << "the trace was never opened";
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(contents(folder), before);
}

// The trace is written whole, then flushed to disk, then given its name over the old one, as
// the system calls of a run show: no byte of it is written after its flush. The run is ended by
// its script, not by the program, whose own end flushes what it has traced.
TEST(TraceOrder, BmicheckWritesThenFlushesThenNames) {
  Pictures in;
  const fs::path folder = fs::canonical(in.folder());
  write_all(folder / "K", "# the title waits for a key the script does not have\n");
  write_all(folder / "T", output_targets::OLD);
  const Ran r = shell(folder.string(),
                      "strace -f -qq -o calls.txt -e trace=write,fsync,linkat,rename,renameat2 " +
                          quoted(BMICHECK_EXE) + " --headless --keys K --trace T");
  const std::string calls = read_all(folder / "calls.txt");
  if (r.code == 127 || r.err.find("strace:") != std::string::npos || calls.empty()) {
    GTEST_SKIP() << "strace cannot trace bmicheck here: " << r.err;
  }
  ASSERT_EQ(r.code, 3) << r.err;  // the script ended
  const auto flush = calls.find("fsync(");
  ASSERT_NE(flush, std::string::npos) << calls;
  const std::string descriptor =
      calls.substr(flush + 6, calls.find(')', flush) - flush - 6);  // fsync(N)
  const std::string write = "write(" + descriptor + ", ";
  EXPECT_NE(calls.find(write), std::string::npos) << calls;
  EXPECT_EQ(calls.find(write, flush), std::string::npos) << "written after its flush:\n" << calls;
  const auto named = std::min(calls.find("linkat("), calls.find("rename"));
  ASSERT_NE(named, std::string::npos) << calls;
  EXPECT_LT(flush, named) << calls;
  EXPECT_EQ(read_all(folder / "T").rfind("int a1 3 1 0\n", 0), 0u);
}

// Where the folder's file system has no unnamed files (strace makes the open of one fail, as it
// fails there), the trace is written under a short name for the whole run: SIGTERM takes it away
// and leaves the old trace whole. The opens in the folder are on its descriptor: the look at the
// name, the old trace's open, then the unnamed file's.
TEST(KilledRun, BmicheckEndedBySigtermRemovesANamedTrace) {
  Pictures in;
  const fs::path folder = fs::canonical(in.folder());
  write_all(folder / "K", "<wait pause><wait>");
  write_all(folder / "T", output_targets::OLD);
  const auto before = contents(folder);
  const std::string only = folder.string() + "/";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak checker cannot run under strace
    ::execlp("strace", "strace", "-qq", "-o", "/dev/null", "-P", only.c_str(), "-e", "trace=openat",
             "-e", "inject=openat:error=EOPNOTSUPP:when=3", BMICHECK_EXE, "--headless", "--keys",
             "K", "--speed", "normal", "--trace", (folder / "T").c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The run is under way once its temporary trace has a name in the folder.
  bool named = false;
  for (int i = 0; i < 5000 && !named; ++i) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      named = named || entry.path().filename().string().rfind(".partial-", 0) == 0;
    }
    if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string children =
      read_all("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/children");
  if (!named || children.empty()) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    GTEST_SKIP() << "strace cannot run bmicheck without unnamed files here";
  }
  ::kill(static_cast<pid_t>(std::stol(children)), SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(contents(folder), before);
}

// ---- the longest name ---------------------------------------------------------------------------

struct LongCase {
  const char* what;
  bool exists;   // an old file has the name
  bool unnamed;  // the folder's file system takes unnamed temporary files (else strace says no)
};

void PrintTo(const LongCase& c, std::ostream* os) {
  *os << c.what;
}

class LongestName : public testing::TestWithParam<LongCase> {};

// A name of 255 bytes, the most a folder holds, is written whole; nothing else is left.
TEST_P(LongestName, IsWritten) {
  const LongCase& c = GetParam();
  Pictures in;
  const fs::path out = fs::path(in.folder()) / "out";
  fs::create_directory(out);
  const std::string name = std::string(251, 'n') + ".png";
  if (c.exists) write_all(out / name, output_targets::OLD);
  // Without unnamed files, as on a file system that lacks them: the open of one in the folder
  // is made to fail as it fails there. Every open in the folder is on its descriptor: the look
  // at the name, the old file's open, then the unnamed file's.
  const fs::path calls = fs::path(in.folder()) / "calls.txt";
  const std::string without =
      "strace -f -qq -o " + quoted(calls.string()) + " -P " + quoted(out.string() + "/") +
      " -e trace=openat -e inject=openat:error=EOPNOTSUPP:when=" + (c.exists ? "3 " : "2 ");
  const Ran r = shell(in.folder(), (c.unnamed ? std::string() : without) + quoted(PITOOL_EXE) +
                                       " decode in.pi " + quoted((out / name).string()));
  if (!c.unnamed && read_all(calls).find("O_TMPFILE") == std::string::npos) {
    GTEST_SKIP() << "strace cannot inject a fault here: " << r.err;
  }
  if (!c.unnamed) {
    EXPECT_NE(read_all(calls).find("(INJECTED)"), std::string::npos) << read_all(calls);
  }
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_all(out / name), in.png());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Names, LongestName,
                         testing::Values(LongCase{"a new name", false, true},
                                         LongCase{"an old file", true, true},
                                         LongCase{"a new name, a named temporary", false, false},
                                         LongCase{"an old file, a named temporary", true, false}),
                         test_support::CaseName{});

// ---- -n: an output made while pitool works is kept ---------------------------------------------

struct RaceCase {
  const char* what;
  const char* appears;  // made at out/out.png after the plan, before the write; none: nullptr
  const char* inject;   // strace's faults: the folder without unnamed files, renameat2 unable
  const char* call;     // the naming call strace must have seen, with its result
};

void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.what;
}

class NoClobberRace : public testing::TestWithParam<RaceCase> {};

// The input is a FIFO: pitool has planned (out/out.png free, so not skipped) once it opens it,
// and waits there for the picture while the test makes the output. What was made is kept byte
// for byte, its time too (-p), and the output is skipped as the plan skips one; a free name is
// written as ever.
TEST_P(NoClobberRace, KeepsWhatAppeared) {
  const RaceCase& c = GetParam();
  Pictures in;
  const fs::path out = fs::path(in.folder()) / "out";
  fs::create_directory(out);
  const fs::path target = out / "out.png";
  const fs::path calls = fs::path(in.folder()) / "calls.txt";
  const std::string traced = "strace -f -qq -o " + quoted(calls.string()) + " -P " +
                             quoted(out.string() + "/") + " -P " + quoted(target.string()) +
                             " -e trace=openat,linkat,renameat2,link " + c.inject + " ";
  const std::string script = "mkfifo f && { " + traced + quoted(PITOOL_EXE) +
                             " decode -v -n -p f " + quoted(target.string()) +
                             " & } && exec 3>f && " +
                             (c.appears ? std::string(c.appears) + " && " : std::string()) +
                             "cat in.pi >&3 && exec 3>&- && wait $!";
  const Ran r = shell(in.folder(), script);
  const std::string seen = read_all(calls);
  if (r.code == 127 || seen.find("O_TMPFILE") == std::string::npos) {
    GTEST_SKIP() << "strace cannot trace pitool here: " << r.err;
  }
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(seen.find(c.call), std::string::npos) << seen;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
  if (c.appears == nullptr) {
    EXPECT_EQ(read_all(target), in.png());
    EXPECT_NE(r.err.find("out.png: " + std::to_string(in.png().size()) + " bytes written"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(left, std::vector<std::string>{"out.png"});
    return;
  }
  EXPECT_NE(r.err.find("out.png: exists, left as it is (--no-clobber)"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("bytes written"), std::string::npos) << r.err;
  EXPECT_EQ(left, std::vector<std::string>{"out.png"});  // nothing made where a link leads
  if (fs::is_symlink(target)) {
    EXPECT_EQ(fs::read_symlink(target), "gone");
  } else {
    EXPECT_EQ(read_all(target), "made meanwhile");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_LT(st.st_mtim.tv_sec, 1e9) << "the file made meanwhile has the input's time";
  }
}

constexpr const char* MADE =
    "printf 'made meanwhile' > out/out.png && touch -d 2001-01-01 out/out.png";
// Every call on the output's folder goes through its descriptor: under -n the first is the
// unnamed file's open.
constexpr const char* NAMED = "-e inject=openat:error=EOPNOTSUPP:when=1";
constexpr const char* LINKED =
    "-e inject=openat:error=EOPNOTSUPP:when=1 -e inject=renameat2:error=EINVAL";

INSTANTIATE_TEST_SUITE_P(
    Outputs, NoClobberRace,
    testing::Values(
        RaceCase{"a file, unnamed temporary", MADE, "", "AT_SYMLINK_FOLLOW) = -1 EEXIST"},
        RaceCase{"a dangling symlink, unnamed temporary", "ln -s gone out/out.png", "",
                 "AT_SYMLINK_FOLLOW) = -1 EEXIST"},
        RaceCase{"a file, named temporary", MADE, NAMED, "RENAME_NOREPLACE) = -1 EEXIST"},
        RaceCase{"a file, named temporary linked", MADE, LINKED, "out.png\", 0) = -1 EEXIST"},
        RaceCase{"nothing, unnamed temporary", nullptr, "", "AT_SYMLINK_FOLLOW) = 0"},
        RaceCase{"nothing, named temporary", nullptr, NAMED, "RENAME_NOREPLACE) = 0"},
        RaceCase{"nothing, named temporary linked", nullptr, LINKED, "out.png\", 0) = 0"}),
    test_support::CaseName{});

// ---- names on the terminal ----------------------------------------------------------------------

// A name that would set the terminal's title, ring its bell, split a line and carry a byte
// that is not UTF-8.
const std::string HOSTILE = "t\x1b]0;owned\x07-\n-\xff";
const std::string SHOWN = "t\\x1b]0;owned\\x07-\\n-\\xff";

struct NameCase {
  const char* what;
  const char* prepare;  // $NAME is the hostile name
  const char* command;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.what;
}

class NamesShown : public testing::TestWithParam<NameCase> {};

// Run on a terminal (script's): the name appears escaped, and its raw bytes never do.
TEST_P(NamesShown, Escaped) {
  const NameCase& c = GetParam();
  Pictures in;
  const std::string set = "NAME=" + quoted(HOSTILE) + " PITOOL=" + quoted(PITOOL_EXE) +
                          " BMICHECK=" + quoted(BMICHECK_EXE) + "; ";
  const Ran prepared = shell(in.folder(), set + c.prepare);
  ASSERT_EQ(prepared.code, 0) << prepared.err;
  // The command from a file, so that script's own lines about it hold none of its bytes.
  write_all(fs::path(in.folder()) / "run.sh", set + c.command + "\n");
  const fs::path seen = fs::path(in.folder()) / "terminal.txt";
  const Ran r =
      shell(in.folder(), "script -qec 'sh run.sh' " + quoted(seen.string()) + " >/dev/null");
  const std::string terminal = read_all(seen);
  if (r.code != 0 && terminal.empty()) GTEST_SKIP() << "script gives no terminal here: " << r.err;
  EXPECT_NE(terminal.find(SHOWN), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find("]0;owned\x07"), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find('\xff'), std::string::npos) << terminal;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NamesShown,
    testing::Values(
        NameCase{"the batch s progress line", "cp in.pi \"$NAME.pi\"",
                 "$PITOOL decode \"$NAME.pi\" in.pi -o out --jobs 1"},
        NameCase{"the bytes written line", "true", "$PITOOL decode in.pi \"$NAME.png\" -v"},
        NameCase{"a note on the input", "cp in.pi \"$NAME\"",
                 "$PITOOL decode \"$NAME\" out.png -v"},
        NameCase{"a usage error", "true", "$PITOOL decode in.pi \"--$NAME\""},
        NameCase{"bmicheck s pictures not found line",
                 "mkdir \"$NAME\" && cp \"$BMICHECK\" \"$NAME\"/ && echo Q > \"$NAME/K\"",
                 "cd \"$NAME\" && ./bmicheck --headless --keys K"},
        NameCase{"bmicheck s trace that cannot be written", "mkdir \"$NAME\" && echo Q > K",
                 "$BMICHECK --headless --keys K --trace \"$NAME\""}),
    test_support::CaseName{});

}  // namespace

// ---- walks, folders made and lists of names -----------------------------------------------------

struct WalkCase {
  const char* what;
  const char* setup;    // shell lines in a folder that holds in.pi
  const char* command;  // P is pitool, B bmicheck
  int code;
  const char* said;   // in standard error
  const char* after;  // a shell test that must hold afterwards
  bool needs_root = false;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.what;
}

class Walks : public testing::TestWithParam<WalkCase> {};

TEST_P(Walks, DoWhatTheySay) {
  const WalkCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root, to plant another's link";
  Pictures in;
  const std::string programs = "P=" + quoted(PITOOL_EXE) + "; B=" + quoted(BMICHECK_EXE) + "; ";
  const Ran set = shell(in.folder(), programs + c.setup);
  ASSERT_EQ(set.code, 0) << set.err;
  const Ran r = shell(in.folder(), programs + c.command);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  const Ran holds = shell(in.folder(), c.after);
  EXPECT_EQ(holds.code, 0) << c.after << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Walks,
    testing::Values(
        WalkCase{"a link to a picture is left out with a note",
                 "mkdir t && cp in.pi t/a.pi && ln -s ../in.pi t/l.pi && ln -s .. t/up",
                 "$P decode -r t -o o", 0, "t/l.pi: a symlink, left out (-L reads",
                 "[ -f o/a.png ] && [ ! -e o/l.png ] && [ ! -e o/up ]"},
        WalkCase{"-L reads what a link to a picture leads to, never a link to a folder",
                 "mkdir t && cp in.pi t/a.pi && ln -s ../in.pi t/l.pi && ln -s .. t/up",
                 "$P decode -r -L t -o o", 0, "",
                 "[ -f o/l.png ] && cmp o/a.png o/l.png && "
                 "[ ! -e o/up ]"},
        WalkCase{"-L without -r", "", "$P decode -L in.pi -o o.png", 2, "-L goes with -r",
                 "[ ! -e o.png ]"},
        WalkCase{"a tree deeper than the walk goes is named, the rest converted",
                 "p=t; for i in $(seq 300); do p=$p/d; done; mkdir -p $p && cp in.pi $p/x.pi && "
                 "cp in.pi t/d/y.pi",
                 "$P decode -q -r t -o o", 1, "deeper than 256 folders below t: not walked",
                 "[ -f o/d/y.png ] && [ $(find o -name '*.png' | wc -l) = 1 ]"},
        WalkCase{"-o DIR/ is not made through another user's link in a shared folder",
                 "mkdir -m 1777 s && mkdir -m 700 v && ln -s ../v s/att && chown -h nobody s/att",
                 "$P decode in.pi -o s/att/new/", 1, "Permission denied", "[ -z \"$(ls -A v)\" ]",
                 true},
        WalkCase{"the folders -r mirrors are not made through it either",
                 "mkdir -m 1777 s && mkdir -m 700 v && ln -s ../v s/att && chown -h nobody s/att "
                 "&& mkdir t && cp in.pi t/a.pi",
                 "$P decode -q -r t -o s/att/m", 1, "Permission denied", "[ -z \"$(ls -A v)\" ]",
                 true},
        WalkCase{"the list of names is an input, not replaced by an output of its name",
                 "mkdir d && printf 'in.pi\\n' > d/in.png && cp d/in.png list",
                 "$P decode -q --files-from d/in.png -o d", 1, "the output is the input",
                 "cmp d/in.png list"},
        WalkCase{"a key script of more shots than the bound is refused before it runs",
                 "for i in $(seq 257); do echo \"<shot s$i>\"; done > many.keys",
                 "$B --headless --keys many.keys", 2, "more than 256 shots in one script",
                 "[ ! -e s1.png ]"},
        WalkCase{"bmicheck's messages quote arguments escaped", "",
                 "$B \"$(printf 'x\\033[2J')\"; [ $? = 2 ] && $B \"$(printf -- '--\\033[2J')\"", 2,
                 "unknown option --\\x1b[2J", "true"}),
    test_support::CaseName{});
