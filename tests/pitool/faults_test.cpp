// pitool's faults as a user meets them: a file's texts and names escaped for the terminal, a
// comment shown from Shift-JIS, inputs beyond their bounds, a full standard output, memory that
// runs out, and loads that leave the fade no freed work area.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_run.h"
#include "libpi/encoder.h"
#include "libpi/load.h"
#include "loader_decode.h"
#include "tests/case_name.h"

// In the helpers' namespace, whose run, read and write come before the system's read and write.
namespace pitool_test {
namespace {

// A Pi file of a small picture with this comment and further text, as a file may hold them.
std::vector<uint8_t> with_texts(const std::string& comment, const std::string& further) {
  const std::vector<uint8_t> plain = pi::encode_pi(pitool_test::make_picture(8, 4, 0, 16, 1));
  // The plain file's texts are empty: "Pi" 0x1a 0x00, then the rest of the header.
  std::vector<uint8_t> file = {'P', 'i'};
  file.insert(file.end(), comment.begin(), comment.end());
  file.push_back(0x1a);
  file.insert(file.end(), further.begin(), further.end());
  file.insert(file.end(), plain.begin() + 3, plain.end());
  return file;
}

struct TextCase {
  const char* what;
  std::string bytes;
  std::string shown;
  const char* form = "bytes";
};

class InfoTexts : public testing::TestWithParam<TextCase> {};

TEST_P(InfoTexts, AreShownSafely) {
  const TextCase& c = GetParam();
  const Result r = run({"info", "-", "--text", c.form}, with_texts(c.bytes, c.bytes));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("comment: " + c.shown + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("further text: " + c.shown + "\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, InfoTexts,
    testing::Values(
        TextCase{"an escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        TextCase{"newline tab and return", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
        TextCase{"a backslash", "C:\\PI\\x41", "C:\\\\PI\\\\x41"},
        TextCase{"DEL and SOH", "\x7f\x01", "\\x7f\\x01"},
        TextCase{"C1 CSI written in UTF-8",
                 "\xc2\x9b"
                 "31m",
                 "\\xc2\\x9b31m"},
        TextCase{"a bare C1 byte",
                 "\x9b"
                 "31m",
                 "\\x9b31m"},
        TextCase{"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        TextCase{"UTF-8 as it is", "caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
        TextCase{"Shift-JIS as bytes", "\x93\xfa\x96\x7b", "\\x93\\xfa\\x96{"},
        TextCase{"Shift-JIS decoded", "\x93\xfa\x96\x7b\x8c\xea",
                 "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "sjis"},
        TextCase{"half-width katakana", "\xb1\xb2", "\xef\xbd\xb1\xef\xbd\xb2", "sjis"},
        TextCase{"an escape in Shift-JIS", "\x93\xfa\x1b[2J", "\xe6\x97\xa5\\x1b[2J", "sjis"},
        TextCase{"a byte Shift-JIS lacks",
                 "a\xff"
                 "b\x81",
                 "a\\xffb\\x81", "sjis"}),
    test_support::CaseName{});

TEST(InfoTexts, NamesAreEscapedInMessagesAndFileLines) {
  const std::string bad = "/nonexistent/bad\x1b[31m.pi";
  const Result missing = run({"info", bad});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("bad\\x1b[31m.pi: No such file"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(run({"info", "-", "--text", "utf8"}, {}).code, 2);
}

// Runs a shell command in a fresh folder; its exit status and standard error.
struct Shell {
  Shell() {
    char pattern[] = "/tmp/pitool_faults_XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  ~Shell() { fs::remove_all(dir); }
  int status(const std::string& command) {
    const int s = std::system(("cd '" + dir + "' && " + command + " 2>err.txt").c_str());
    const std::vector<uint8_t> bytes = pitool_test::read(fs::path(dir) / "err.txt");
    err.assign(bytes.begin(), bytes.end());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  // A device node in the folder; false where none can be made (mknod needs root).
  bool node(const char* name, unsigned minor) {
    return ::mknod((fs::path(dir) / name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
  }
  std::string dir;
  std::string err;
};

const std::string TOOL = std::string("'") + PITOOL_EXECUTABLE + "'";

// A device that never ends is read to the bound and refused, from a name or standard input.
TEST(Bounds, APiInputEndsAtItsBound) {
  Shell sh;
  if (!sh.node("zero", 5)) GTEST_SKIP() << "device nodes cannot be made here (mknod needs root)";
  EXPECT_EQ(sh.status(TOOL + " info zero"), 1);
  EXPECT_NE(sh.err.find("pitool: zero: larger than 200278018 bytes, more than a Pi file of the "
                        "largest picture can use"),
            std::string::npos)
      << sh.err;
  EXPECT_EQ(sh.status(TOOL + " decode - out.png < zero"), 1);
  EXPECT_NE(sh.err.find("(standard input): larger than 200278018 bytes"), std::string::npos)
      << sh.err;
  EXPECT_FALSE(fs::exists(fs::path(sh.dir) / "out.png"));
}

// A PNG whose text chunk claims 2^31 - 1 bytes in a 45-byte file.
TEST(Bounds, APngChunkBeyondTheFileIsRefusedAtOnce) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const uint8_t ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,    0,    0,    1,   0,
                          0, 0, 1, 8,  2,   0,   0,   0,   0x90, 0x77, 0x53, 0xde};
  png.insert(png.end(), std::begin(ihdr), std::end(ihdr));
  const uint8_t text[] = {0x7f, 0xff, 0xff, 0xff, 't', 'E', 'X', 't', 0, 0, 0, 0};
  png.insert(png.end(), std::begin(text), std::end(text));
  const Result r = run({"encode", "-", "-"}, png);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("a chunk runs past the end of the file"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out_bytes.empty());
}

// Standard output on a full device: every command that writes there says so and exits 1.
TEST(FullOutput, IsAnErrorWithItsReason) {
  Shell sh;
  if (!sh.node("full", 7)) GTEST_SKIP() << "device nodes cannot be made here (mknod needs root)";
  const std::vector<uint8_t> pi = pi::encode_pi(pitool_test::make_picture(8, 4, 0, 16, 1));
  pitool_test::write(fs::path(sh.dir) / "a.pi", pi);
  for (const std::string args :
       {"--help", "--version", "help decode", "info a.pi", "decode a.pi -"}) {
    EXPECT_EQ(sh.status(TOOL + " " + args + " > full"), 1) << args;
    EXPECT_EQ(sh.err, "pitool: (standard output): No space left on device\n") << args;
  }
}

// A name for an open file, as /proc/self/fd/1 (or /dev/stdout) is, is written through: the pipe
// behind it gets the picture, and nothing is made in /proc.
TEST(OpenFileNames, AreWrittenThrough) {
  Shell sh;
  const std::vector<uint8_t> pi = pi::encode_pi(pitool_test::make_picture(8, 4, 0, 16, 1));
  pitool_test::write(fs::path(sh.dir) / "a.pi", pi);
  ASSERT_EQ(sh.status(TOOL + " decode a.pi a.png"), 0) << sh.err;
  EXPECT_EQ(sh.status(TOOL + " decode a.pi /proc/self/fd/1 | cat > piped.png"), 0) << sh.err;
  EXPECT_EQ(pitool_test::read(fs::path(sh.dir) / "piped.png"),
            pitool_test::read(fs::path(sh.dir) / "a.png"));
}

// A picture of 1,280 x 65,535 needs 42 MB for its rows, two pixels a byte: in 40 MB of address
// space that is more than there is, which is an error of the file, not an abort. Each command
// that decodes says it alike; the screen, which goes on past a header the loader refuses, does
// not go on past this.
TEST(OutOfMemory, IsAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run within a small address space";
#else
  Shell sh;
  std::vector<uint8_t> huge = {'P', 'i', 0x1a, 0, 0x80, 0,    0,    4,    'B',
                               'M', 'C', 'K',  0, 0,    0x05, 0x00, 0xff, 0xff};
  huge.resize(huge.size() + 16, 0);
  pitool_test::write(fs::path(sh.dir) / "huge.pi", huge);
  struct Case {
    const char* args;
    const char* out;  // what the command writes to out.txt
  };
  for (const Case& c : {Case{"decode huge.pi out.png --allow-short", ""},
                        Case{"decode --screen huge.pi out.png", ""},
                        Case{"info --json huge.pi",
                             "{\"file\":\"huge.pi\",\"status\":\"no_memory\",\"message\":\"out of "
                             "memory\"}\n"}}) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(sh.status("ulimit -v 40000 && " + TOOL + " " + c.args + " >out.txt"), 1);
    EXPECT_EQ(sh.err, "pitool: huge.pi: out of memory\n");
    EXPECT_FALSE(fs::exists(fs::path(sh.dir) / "out.png"));
    const std::vector<uint8_t> out = pitool_test::read(fs::path(sh.dir) / "out.txt");
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
  }
#endif
}

// After pitool's loads the fade finds no work area: the buffers they used are freed.
TEST(ToolLoads, LeaveNoWorkAreaBehind) {
  const std::vector<uint8_t> pi = pi::encode_pi(pitool_test::make_picture(16, 8, 0, 16, 2));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"decode", "-", "-"}, {"decode", "-", "-", "--screen"}, {"info", "-"}}) {
    ASSERT_EQ(run(args, pi).code, 0) << args.back();
    EXPECT_EQ(piload::last_work_area(), nullptr) << args.back();
  }
}

}  // namespace
}  // namespace pitool_test
