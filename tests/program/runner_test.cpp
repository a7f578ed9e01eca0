// The headless runner and the command line: key scripts, exit codes and messages, shots, pacing;
// through the built bmicheck where the process is what counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "host/headless.h"
#include "host/key_script.h"
#include "tests/case_name.h"
#include "tests/hardening/output_targets.h"
#include "tests/holds.h"
#include "tests/program/harness.h"

namespace program_test {
namespace {

namespace fs = std::filesystem;
using host::ScriptStep;
using Kind = ScriptStep::Kind;

// ---- Parsing ----------------------------------------------------------------------------------

TEST(KeyScript, ReadsKeysTokensAndCommentsLeftToRight) {
  // Shows what makes no step: the '#' line at the top, line ends, and the tab in "Q q\t1", where
  // the space before "q" is a key all the same. A '#' after other text on its line is a key, and
  // "<lt>>#" gives three keys: '<', '>' and '#'.
  const std::string text =
      "# a comment <not a token\n"
      "Q q\t1<Enter>\r\n"
      "<BS><Esc><Tab><Up><Down><Left><Right><F1><F10><lt>>#\n"
      "<STOP><CTRL-C><CTRL-S><wait><wait pause><shot  out/a b >";
  host::KeyScript script;
  ASSERT_TRUE(holds(host::parse_key_script(text), script));
  // Function keys are two bytes, a zero and a second code. They are built from braces because a
  // string made from a plain literal would stop at the zero and come out empty.
  const std::vector<std::string> keys = {"Q",
                                         " ",
                                         "q",
                                         "1",
                                         "\r",
                                         "\b",
                                         "\x1b",
                                         "\t",
                                         pc98::key::UP,
                                         pc98::key::DOWN,
                                         pc98::key::LEFT,
                                         pc98::key::RIGHT,
                                         std::string{'\0', 0x3b},
                                         std::string{'\0', 0x44},
                                         "<",
                                         ">",
                                         "#"};
  // The 17 keys are followed by six other steps: three control keys, two waits and a shot, 23 in
  // all. This is an assertion so that the indexing below stays inside the vector.
  ASSERT_EQ(script.steps.size(), keys.size() + 6);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(script.steps[i].kind, Kind::type) << i;
    EXPECT_EQ(script.steps[i].bytes, keys[i]) << i;
  }
  const ScriptStep* rest = &script.steps[keys.size()];
  EXPECT_EQ(rest[0].control, pc98::ControlKey::stop);
  EXPECT_EQ(rest[1].control, pc98::ControlKey::ctrl_c);
  EXPECT_EQ(rest[2].control, pc98::ControlKey::ctrl_s);
  EXPECT_EQ(rest[3].kind, Kind::wait_key);
  EXPECT_EQ(rest[4].kind, Kind::wait_pause);
  EXPECT_EQ(rest[5].kind, Kind::shot);
  EXPECT_EQ(rest[5].name, "out/a b");  // the spaces around the name dropped
  // Lines and columns count from 1. The shot is on the fourth line after tokens of 6, 8, 8, 6 and
  // 12 characters, 40 in all, so its '<' stands at column 41.
  EXPECT_EQ(rest[5].line, 4);
  EXPECT_EQ(rest[5].column, 41);
}

// A script that must be refused, with the place and words of the message. The place is that of the
// token's '<' or of the byte that cannot be typed.
struct MalformedCase {
  const char* text;
  int line, column;
  const char* what;
};
// The case has no name field, so its label is made from the script text itself. Two cases with the
// same text would get the same label.
std::string case_what(const MalformedCase& c) {
  return "script_" + test_support::spelled(c.text);
}

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failure would
// show the raw bytes of the struct, pointers included.
void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class MalformedScript : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedScript, IsRefusedWithItsPlace) {
  const MalformedCase c = GetParam();
  const pi::Result<host::KeyScript> script = host::parse_key_script(c.text);
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().kind, pi::Fault::Kind::bad_file);
  // The parser knows only the text, so its message starts at the line, as in "2:2: unknown token
  // <enter>". The file's name is put in front by the program, as the process cases further down
  // expect.
  EXPECT_EQ(script.error().message,
            std::to_string(c.line) + ":" + std::to_string(c.column) + ": " + c.what);
}

// Columns count bytes and a tab is one column, so "\t<enter>" is at column 2. A '<' must close on
// its own line: in "ab<Enter\n>" the '>' on the next line does not count. The spacing inside a
// token matters too, since "<wait  pause>" with two spaces is unknown.
INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedScript,
    testing::Values(MalformedCase{"<Enter", 1, 1,
                                  "'<' without its '>' on the same line (a literal '<' is <lt>)"},
                    MalformedCase{"ab<Enter\n>", 1, 3,
                                  "'<' without its '>' on the same line (a literal '<' is <lt>)"},
                    MalformedCase{"# <x\n\t<enter>", 2, 2, "unknown token <enter>"},
                    MalformedCase{"<wait  pause>", 1, 1, "unknown token <wait  pause>"},
                    MalformedCase{"x\r\n <F11>", 2, 2, "unknown token <F11>"},
                    MalformedCase{"<>", 1, 1, "unknown token <>"},
                    MalformedCase{"<shot >", 1, 1, "<shot NAME> needs a name"},
                    MalformedCase{"x<shot    >", 1, 2, "<shot NAME> needs a name"},
                    MalformedCase{"<shot>", 1, 1, "<shot NAME> needs a name"},
                    MalformedCase{"<shot a\tb>", 1, 1, "a shot's name is printable ASCII"},
                    MalformedCase{"170\xc3\xa9", 1, 4, "the byte 0xc3 cannot be typed"},
                    MalformedCase{"1\x7f", 1, 2, "the byte 0x7f cannot be typed"}),
    test_support::CaseName{});

// ---- The built bmicheck -----------------------------------------------------------------------

struct Process {
  // Stays -1 when there is no normal exit status to read, a value that no case expects, so such a
  // run always fails its comparison.
  int code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string rather than failing here. The caller's
// comparison of the contents is what notices it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs bmicheck with the arguments in the folder.
Process run_bmicheck(const std::string& folder, const std::string& arguments,
                     const std::string& executable = BMICHECK_EXE) {
  // The folder and the executable are quoted, so neither may hold a single quote. The arguments
  // are left to the shell on purpose: cases pass redirections such as "- <K" and "<&-" through
  // them. Because of the cd, relative names in the arguments and in the script fall in the folder,
  // next to stdout.txt and stderr.txt.
  const std::string command =
      "cd '" + folder + "' && '" + executable + "' " + arguments + " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  Process p;
  p.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  p.out = read_text(fs::path(folder) / "stdout.txt");
  p.err = read_text(fs::path(folder) / "stderr.txt");
  return p;
}

struct Image {
  files::PngImage png;
  bool load(const fs::path& path) {
    std::vector<uint8_t> bytes;
    // The decoding runs only when the read succeeded, and either fault gives false, so callers
    // assert on the result before they look at a pixel.
    return holds(files::read_file(path.string()), bytes) && holds(files::decode_png(bytes), png);
  }
  // Packs a pixel as 0xRRGGBB and drops its alpha. In a picture 640 wide, pixel (482, 379) starts
  // at byte (379 * 640 + 482) * 4 = 972168. There is no range check, so x and y must lie inside
  // the picture.
  uint32_t rgb(int x, int y) const {
    const uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
};

// The left edge of each category's box, indexed by the category itself, 1 to 4; entry 0 only fills
// the place. The boxes are 54 pixels apart and 29 wide, so box 2 covers x from 482 to 510.
constexpr int BOX_LEFT[5] = {0, 428, 482, 536, 590};

// The check that issue's script makes: the entry picture with the box of category 2. Whatever
// the pictures, the box is one colour where the screen before showed something else, and the
// screen elsewhere on the row of boxes is as before.
// A copy of bmicheck alone in a folder of its own under folder, where it finds no pictures
// beside it.
std::string lone_bmicheck(const std::string& folder) {
  const fs::path lone = fs::path(folder) / "lone";
  fs::create_directories(lone);
  // copy_file throws when its target exists, so this can be called once for a folder.
  fs::copy_file(BMICHECK_EXE, lone / "bmicheck");
  return (lone / "bmicheck").string();
}

// Runs one script with two shots, "before" and "s", and compares them pixel by pixel, then checks
// the text rows. With said empty, standard error must be empty; otherwise it must begin with said.
// An assertion that fails here leaves only this helper, and the calling test goes on.
void check_box_of_category_2(const std::string& folder,
                             const std::string& executable = BMICHECK_EXE,
                             const std::string& said = "") {
  // The waits fix the moments of the shots: the first is taken once the program waits for a key,
  // the second once it pauses after both numbers are entered. Without them a shot could catch a
  // screen that is not yet drawn.
  write_text(fs::path(folder) / "K",
             "<Enter><wait><shot before>170<Enter>65<Enter><wait pause><shot s>Q");
  const Process p = run_bmicheck(folder, "--headless --keys K", executable);
  ASSERT_EQ(p.code, 0) << p.err;
  if (said.empty()) {
    EXPECT_EQ(p.err, "");
  } else {
    // rfind with position 0 can match only at the start, so this is a prefix test; what follows
    // the prefix is free.
    EXPECT_EQ(p.err.rfind(said, 0), 0u) << p.err;
  }
  Image before, s;
  ASSERT_TRUE(before.load(fs::path(folder) / "before.png"));
  ASSERT_TRUE(s.load(fs::path(folder) / "s.png"));
  ASSERT_EQ(s.png.width, 640);
  ASSERT_EQ(s.png.height, 400);
  // The reference is the box's own top left pixel, which lets the same check serve whatever the
  // palette is. A caller that knows the colour checks it separately.
  const uint32_t box = s.rgb(BOX_LEFT[2], 379);
  // Goes over rows 379 to 385 of all four boxes, 7 * 29 = 203 pixels each. Box 2 must be one
  // colour, and the other three must be as they were in the earlier shot, which shows that nothing
  // else was marked.
  for (int category = 1; category <= 4; ++category) {
    for (int y = 379; y <= 385; ++y) {
      for (int x = BOX_LEFT[category]; x < BOX_LEFT[category] + 29; ++x) {
        if (category == 2) {
          ASSERT_EQ(s.rgb(x, y), box) << x << "," << y;
        } else {
          ASSERT_EQ(s.rgb(x, y), before.rgb(x, y)) << x << "," << y;
        }
      }
    }
  }
  // A box that was never drawn would pass the loop above if the screen already had one colour
  // there. So at least one pixel of the middle row must have differed before.
  bool covers = false;
  for (int x = BOX_LEFT[2]; x < BOX_LEFT[2] + 29; ++x) covers |= before.rgb(x, 382) != box;
  EXPECT_TRUE(covers) << "the box is seen";

  std::vector<std::string> rows;
  std::istringstream text(read_text(fs::path(folder) / "s.txt"));
  for (std::string row; std::getline(text, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 25u);
  // rows counts from 0, so these are the 12th and 14th text rows. The whole row is compared, so
  // any other text on it, or a blank left at its end, is a failure.
  EXPECT_EQ(rows[11], at_column(39, "170"));
  EXPECT_EQ(rows[13], at_column(39, "65"));
}

TEST(Bmicheck, TheCheckOverBlankPicturesDrawsTheBoxInColour11OfThePowerOnPalette) {
  TempDir dir;
  check_box_of_category_2(dir.path(), lone_bmicheck(dir.path()),
                          "bmicheck: VOSK.001 and VOSK.002 are not in ");
  Image s;
  ASSERT_TRUE(s.load(fs::path(dir.path()) / "s.png"));
  // No picture has loaded a palette in this run, so the colour can be named exactly. The black
  // pixel at 481 then shows that the box begins at 482 and not earlier.
  EXPECT_EQ(s.rgb(482, 379), 0xff00ffu) << "magenta, palette entry 11 at power-on";
  EXPECT_EQ(s.rgb(481, 379), 0x000000u);
}

TEST(Bmicheck, TheCheckOverThePicturesDrawsTheBoxOverTheEntryPicture) {
  const fs::path built = fs::path(BMICHECK_EXE).parent_path();
  // Both pictures are needed, so having only one skips the test as well. They are copied into the
  // run's own folder, and the run must then say nothing on standard error.
  if (!fs::exists(built / "VOSK.001") || !fs::exists(built / "VOSK.002")) {
    GTEST_SKIP() << "the pictures VOSK.001 and VOSK.002 are not in " << built;
  }
  TempDir dir;
  fs::copy_file(built / "VOSK.001", fs::path(dir.path()) / "VOSK.001");
  fs::copy_file(built / "VOSK.002", fs::path(dir.path()) / "VOSK.002");
  check_box_of_category_2(dir.path());
}

// One run of the program and what it must leave behind. A null script writes no K, for the cases
// about missing files or options, and a case that expects no output file can leave out the last
// field.
struct ProcessCase {
  const char* name;
  const char* script;     // written to K when not null
  const char* arguments;  // K is the script's file
  int code;
  const char* err;               // standard error exactly, or with a trailing '*' its beginning
  const char* leaves = nullptr;  // a file the run makes in the folder
};

void PrintTo(const ProcessCase& c, std::ostream* os) {
  *os << c.name;
}

class ExitCodes : public testing::TestWithParam<ProcessCase> {};

TEST_P(ExitCodes, SayWhatHappened) {
  const ProcessCase c = GetParam();
  TempDir dir;
  if (c.script) write_text(fs::path(dir.path()) / "K", c.script);
  const Process p = run_bmicheck(dir.path(), c.arguments);
  EXPECT_EQ(p.code, c.code);
  const std::string err = c.err;
  // A trailing '*' is removed and only that many characters are compared: "bmicheck:
  // no/such/folder/s.png: *" checks the first 32 and leaves the system's reason open. A message
  // shorter than that fails.
  if (!err.empty() && err.back() == '*') {
    EXPECT_EQ(p.err.substr(0, err.size() - 1), err.substr(0, err.size() - 1)) << p.err;
  } else {
    EXPECT_EQ(p.err, err);
  }
  // Exit code 2 means a refusal before the start, and a missing trace is the sign of it. That
  // tells something only when the case's arguments hold "--trace T", so a new case expecting 2
  // should include it.
  if (c.code == 2) {
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "T")) << "the program did not start";
  }
  if (c.leaves) {
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / c.leaves)) << c.leaves;
  }
}

// The codes are 0 for a finished run, 1 for output that could not be written, 2 for a refused
// script or option and 3 for a script that ran out while a key was awaited. Script faults start
// with file, line and column: in "<Enter><wait><wait pause>Q" the first two tokens take 7 + 6
// characters, hence "K:2:14". Leftover script after the program ends is reported, yet the code
// stays 0.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExitCodes,
    testing::Values(
        ProcessCase{"quit", "Q", "--headless --keys K --trace T", 0, ""},
        ProcessCase{"ended at a key read", "<Enter><wait>170<Enter>", "--headless --keys K", 3,
                    "bmicheck: key script ended while the program waits for a key\n"},
        ProcessCase{"ended in a hold", "<wait><CTRL-S>", "--headless --keys K", 3,
                    "bmicheck: key script ended while the program waits for a key\n"},
        ProcessCase{"a pause wait that cannot be met", "<wait>\n<Enter><wait><wait pause>Q",
                    "--headless --keys K", 3,
                    "K:2:14: <wait pause> cannot be met: the program waits for a key\n"},
        ProcessCase{"keys from standard input", "<wait><shot  x >Q", "--headless --keys - <K", 0,
                    "", "x.png"},
        ProcessCase{"a malformed script from standard input", "Q\n<Foo>",
                    "--headless --keys - --trace T <K", 2, "<stdin>:2:1: unknown token <Foo>\n"},
        ProcessCase{"standard input closed", nullptr, "--headless --keys - --trace T <&-", 2,
                    "<stdin>:1:1: cannot read the key script*"},
        ProcessCase{"ended by the program first", "Q<wait>x", "--headless --keys K", 0,
                    "bmicheck: the program ended before the key script was used up\n"},
        ProcessCase{"malformed", "<Enter><wait>\n17<Foo>", "--headless --keys K --trace T", 2,
                    "K:2:3: unknown token <Foo>\n"},
        ProcessCase{"unreadable", nullptr, "--headless --keys missing --trace T", 2,
                    "missing:1:1: cannot read the key script (No such file or directory)\n"},
        ProcessCase{"a shot that cannot be written", "<shot no/such/folder/s>",
                    "--headless --keys K", 1, "bmicheck: no/such/folder/s.png: *"},
        ProcessCase{"unknown option", "Q", "--headless --keys K --bogus --trace T", 2,
                    "bmicheck: unknown option --bogus (see bmicheck --help)\n"},
        ProcessCase{"headless without keys", nullptr, "--headless --trace T", 2,
                    "bmicheck: --headless needs --keys FILE (see bmicheck --help)\n"},
        ProcessCase{"keys without headless", "Q", "--keys K --trace T", 2,
                    "bmicheck: --keys is for --headless runs (see bmicheck --help)\n"},
        ProcessCase{"keys without a file", nullptr, "--headless --keys", 2,
                    "bmicheck: --keys needs a file (see bmicheck --help)\n"},
        ProcessCase{"a bad speed", "Q", "--headless --keys K --speed fast --trace T", 2,
                    "bmicheck: --speed is normal or max (see bmicheck --help)\n"},
        ProcessCase{"a bad scale", "Q", "--headless --keys K --scale 0 --trace T", 2,
                    "bmicheck: --scale is a whole number, 1 or more (see bmicheck --help)\n"},
        ProcessCase{"a scale beyond the largest is the window's to clamp", "Q",
                    "--headless --keys K --scale 20", 0, ""},
        ProcessCase{"a bad aspect", "Q", "--headless --keys K --aspect 16:9 --trace T", 2,
                    "bmicheck: --aspect is 4:3 or 1:1 (see bmicheck --help)\n"},
        ProcessCase{"an argument", "Q", "--headless --keys K VOSK.001 --trace T", 2,
                    "bmicheck: the program takes no arguments: VOSK.001 (see bmicheck --help)\n"},
        ProcessCase{"options written with =", "Q", "--headless --keys=K --speed=max", 0, ""}),
    test_support::CaseName{});

// Looks for fragments, so the help may be reworded around them. The exit codes are stricter: each
// must open a line after two spaces and be followed by two more, so that a digit elsewhere in the
// text does not count.
TEST(Bmicheck, HelpListsTheMachineOptions) {
  TempDir dir;
  const Process p = run_bmicheck(dir.path(), "--help");
  EXPECT_EQ(p.code, 0);
  for (const char* option :
       {"--headless", "--keys FILE", "--trace FILE", "--speed normal", "--speed max", "--scale N",
        "--aspect 4:3", "--verbose", "CTRL+C", "CTRL+S", "STOP", "F11", "Alt+A"}) {
    EXPECT_NE(p.out.find(option), std::string::npos) << option;
  }
  // Every exit code the runner gives, each on a line of its own.
  for (const int code : {0, host::EXIT_SHOT_FAILED, host::EXIT_BAD_SCRIPT, host::EXIT_SCRIPT_ENDED})
    EXPECT_NE(p.out.find("\n  " + std::to_string(code) + "  "), std::string::npos) << code;
}

TEST(Bmicheck, VersionIsOneLineAndRunsNothing) {
  TempDir dir;
  const Process p = run_bmicheck(dir.path(), "--version");
  EXPECT_EQ(p.code, 0);
  // The expected version is joined to its neighbours by the compiler, so the macro has to be a
  // string literal.
  EXPECT_EQ(p.out, "bmicheck " BMICHECK_VERSION_EXPECTED "\n");
  EXPECT_EQ(p.err, "");
}

TEST(Bmicheck, TheTraceFollowsTheRunToItsEnd) {
  TempDir dir;
  write_text(fs::path(dir.path()) / "K", "Q");
  // The lone copy finds no pictures, which makes the failed open in the trace certain. In DOS
  // terms, call 3d opens a file, error 2 is file not found and 4c ends the program with its return
  // code.
  const Process p =
      run_bmicheck(dir.path(), "--headless --keys K --trace T", lone_bmicheck(dir.path()));
  ASSERT_EQ(p.code, 0) << p.err;
  const std::string trace = read_text(fs::path(dir.path()) / "T");
  // Both the first and the last line are 13 characters with their line end. Matching the very end
  // shows that the trace was written out up to the program's exit.
  EXPECT_EQ(trace.substr(0, 13), "int a1 3 1 0\n");
  EXPECT_NE(trace.find("int 21 3d VOSK.001 -> err 2\n"), std::string::npos);
  EXPECT_EQ(trace.substr(trace.size() - 13), "int 21 4c 00\n");
}

// ---- Output files -------------------------------------------------------------------------------

using output_targets::Case;
using output_targets::Target;

// bmicheck's trace and shots at every kind of target: run from a folder of its own, the target
// given by its full path.
class BmicheckOutput : public testing::TestWithParam<Case> {
 protected:
  // The bytes a run writes to a new regular file, for comparison.
  static std::string reference(const std::string& option, const std::string& script,
                               const std::string& file) {
    TempDir dir;
    write_text(fs::path(dir.path()) / "K", script);
    const Process p = run_bmicheck(dir.path(), "--headless --keys K" + option);
    // An expectation rather than an assertion, because GoogleTest's fatal assertions cannot be
    // used in a function that returns a value.
    EXPECT_EQ(p.code, 0) << p.err;
    return read_text(fs::path(dir.path()) / file);
  }
};

TEST_P(BmicheckOutput, Trace) {
  const Case& c = GetParam();
  Target target(c.kind, "trace.txt");
  if (!target.skipped().empty()) GTEST_SKIP() << target.skipped();
  TempDir dir;
  write_text(fs::path(dir.path()) / "K", "Q");
  const Process p = run_bmicheck(dir.path(), "--headless --keys K --trace '" + target.path() + "'");
  // The same run must give 0 or 1 according to whether this kind of target can be written. The
  // target then compares what it received with a second run's trace in an ordinary file.
  EXPECT_EQ(p.code, c.written ? 0 : 1) << p.err;
  if (!c.written) {
    EXPECT_EQ(p.err.substr(0, 33), "bmicheck: cannot write the trace ");
  }
  target.expect(c, p.code == 0, p.err, reference(" --trace T", "Q", "T"));
}

TEST_P(BmicheckOutput, Shot) {
  const Case& c = GetParam();
  Target target(c.kind, "shot.png");
  if (!target.skipped().empty()) GTEST_SKIP() << target.skipped();
  TempDir dir;
  // The script gives the shot's name without an ending, and the run adds .png and .txt. The
  // reference takes its shot at the same point of the script under another name, so the two
  // pictures can be compared byte for byte.
  write_text(fs::path(dir.path()) / "K", "<shot " + target.folder() + "/shot>Q");
  const Process p = run_bmicheck(dir.path(), "--headless --keys K");
  EXPECT_EQ(p.code, c.written ? 0 : 1) << p.err;
  target.expect(c, p.code == 0, p.err, reference("", "<shot s>Q", "s.png"), "shot.txt");
}

INSTANTIATE_TEST_SUITE_P(Targets, BmicheckOutput, testing::ValuesIn(output_targets::cases()),
                         test_support::CaseName{});

// SIGTERM in the middle of a run takes the trace's temporary file with it.
TEST(BmicheckOutputSignal, TheTraceGoesWithTheRun) {
  TempDir dir;
  const fs::path folder(dir.path());
  // The run is at normal speed, where the title's pause takes real time, so there is a stretch in
  // which the trace is still being written and the signal can arrive.
  write_text(folder / "K", "<wait pause><wait>");
  // The program is started by fork and exec and not through the shell, so that the signal goes to
  // bmicheck itself and waitpid reports how bmicheck ended.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves by _exit if anything fails, so that it never runs the test program's own
    // exit handlers or goes on with its tests.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::execl(BMICHECK_EXE, BMICHECK_EXE, "--headless", "--keys", "K", "--speed", "normal", "--trace",
            "T", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait for the trace's temporary file, then end the run.
  bool seen = false;
  // Looks up to 5000 times with a millisecond between, so it gives up after some five seconds at
  // the earliest. The folder is passed with its symbolic links resolved.
  for (int i = 0; i < 5000 && !seen; ++i) {
    seen = output_targets::writes_into(child, fs::canonical(folder).string());
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Not an assertion: the child must still be ended and waited for below, even when the file was
  // never seen.
  EXPECT_TRUE(seen) << "no temporary file while the trace is written";
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The run must die of the signal itself. An ordinary exit after tidying up, with whatever code,
  // does not satisfy this.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // K is all that may remain, so neither the temporary file nor a half-written T is left.
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename(), "K") << "left behind";
  }
}

// A key script beyond its bound is refused, from a file or a device that never ends.
TEST(KeyScriptBound, IsRefusedBeyondItsLimit) {
  // The '#' and the filler make exactly the largest size allowed, and as one long comment it
  // parses. The single byte added afterwards takes it over the bound.
  std::string text = "#" + std::string(host::KEY_SCRIPT_MAX_BYTES - 1, 'x');
  host::KeyScript script;
  EXPECT_TRUE(holds(host::parse_key_script(text), script));
  text += 'x';
  const pi::Result<host::KeyScript> over = host::parse_key_script(text);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, pi::Fault::Kind::too_large);
  EXPECT_EQ(over.error().message, "1:1: the key script is larger than 1048576 bytes");

  TempDir dir;
  // Device 1, 5 is Linux's zero device, whose reads never end, so the run returns only if it stops
  // at the bound by itself. Where the node cannot be made, the skip also leaves out the check from
  // standard input below.
  if (::mknod((fs::path(dir.path()) / "ZERO").c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0) {
    GTEST_SKIP() << "device nodes cannot be made here (mknod needs root)";
  }
  const Process p = run_bmicheck(dir.path(), "--headless --keys ZERO");
  EXPECT_EQ(p.code, 2);
  EXPECT_EQ(p.err, "ZERO:1:1: cannot read the key script (larger than 1048576 bytes)\n");
  write_text(fs::path(dir.path()) / "BIG", text);
  EXPECT_EQ(run_bmicheck(dir.path(), "--headless --keys - < BIG").err,
            "<stdin>:1:1: cannot read the key script (larger than 1048576 bytes)\n");
}

// The script's read says which fault stopped it: the system's reason for a file that cannot be
// read, the bound for one beyond it (a script of exactly the bound is read whole).
TEST(KeyScriptRead, GivesTheFaultsKindAndReason) {
  TempDir dir;
  const fs::path folder = dir.path();
  write_text(folder / "WHOLE", std::string(host::KEY_SCRIPT_MAX_BYTES, 'Q'));
  write_text(folder / "OVER", std::string(host::KEY_SCRIPT_MAX_BYTES + 1, 'Q'));
  std::string whole;
  ASSERT_TRUE(holds(host::read_key_script((folder / "WHOLE").string()), whole));
  EXPECT_EQ(whole.size(), host::KEY_SCRIPT_MAX_BYTES);
  struct Refusal {
    const char* name;
    pi::Fault::Kind kind;
    // Holds its own copy, because std::strerror may reuse its buffer on the next call and two of
    // the cases below call it.
    std::string says;
  };
  // The three cases fail at different steps: OVER is one byte past the bound, "missing" cannot be
  // opened, and "." is a directory, which the system refuses to read as a file.
  for (const Refusal& r : {Refusal{"OVER", pi::Fault::Kind::too_large, "larger than 1048576 bytes"},
                           Refusal{"missing", pi::Fault::Kind::unreadable, std::strerror(ENOENT)},
                           Refusal{".", pi::Fault::Kind::unreadable, std::strerror(EISDIR)}}) {
    SCOPED_TRACE(r.name);
    const pi::Result<std::string> read = host::read_key_script((folder / r.name).string());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, r.kind);
    EXPECT_EQ(read.error().message, r.says);
  }
}

// A shot that cannot be written is an unwritable fault naming the file, and leaves nothing of
// itself: the picture is not kept when its text rows cannot be written.
TEST(KeyScriptShot, AShotThatCannotBeWrittenLeavesNothing) {
  TempDir dir;
  const fs::path folder = dir.path();
  // A directory takes the name of the text file, so the picture's name is free but the rows cannot
  // be written. This is the case in which a picture could be left over.
  fs::create_directory(folder / "rows.txt");
  struct Refusal {
    std::string name;
    std::string file;  // the file the message names
  };
  for (const Refusal& r : {Refusal{(folder / "no/such/s").string(), "no/such/s.png"},
                           Refusal{(folder / "rows").string(), "rows.txt"}}) {
    SCOPED_TRACE(r.name);
    const pi::Result<void> shot = host::write_shot(r.name);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().kind, pi::Fault::Kind::unwritable);
    EXPECT_NE(shot.error().message.find(r.file), std::string::npos) << shot.error().message;
    EXPECT_FALSE(fs::exists(r.name + ".png"));
  }
  // The same call with a free name must succeed and leave both files, which shows that the
  // refusals above came from their names.
  ASSERT_TRUE(holds(host::write_shot((folder / "s").string())));
  EXPECT_TRUE(fs::is_regular_file(folder / "s.png"));
  EXPECT_TRUE(fs::is_regular_file(folder / "s.txt"));
}

// ---- Pacing -----------------------------------------------------------------------------------

// At normal speed the title's pause lasts about a second of wall time; at full speed it takes
// none, though the pause still starts.
TEST(Pacing, NormalSpeedKeepsToWallTimeAndMaxDoesNot) {
  TempDir empty;
  // The machine is one object shared by the whole test process, so this setting outlasts the run
  // and is put back on the last line.
  pc98::machine().files.directory = empty.path();
  host::HeadlessRun run;
  ASSERT_TRUE(holds(host::parse_key_script("<wait pause>Q"), run.script));
  // One parsed script serves both runs, and only the speed changes between them. The bounds do not
  // touch: under 0.5 seconds at full speed, 1.0 to 3.0 at normal, with the upper part as room for
  // a slow host.
  for (host::Speed speed : {host::Speed::max, host::Speed::normal}) {
    run.speed = speed;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host::run_script(run), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (speed == host::Speed::max) {
      EXPECT_LT(seconds, 0.5);
    } else {
      EXPECT_GE(seconds, 1.0);
      EXPECT_LT(seconds, 3.0);
    }
  }
  // Back to the current folder, so that later tests in this process do not look in a folder that
  // is removed when this test ends.
  pc98::machine().files.directory = ".";
}

}  // namespace
}  // namespace program_test
