// The program's cycle: the title keys, the fades and their loads, the pictures missing, keys
// typed ahead, the status colours, and the break and pause keys.
#include <gtest/gtest.h>
#include <stdio.h>

#include <deque>
#include <string>
#include <vector>

#include "host/headless.h"
#include "main/program.h"
#include "tests/case_name.h"
#include "tests/program/harness.h"

namespace program_test {
namespace {

constexpr char TITLE_OPEN[] = "int 21 3d VOSK.001 ";
constexpr char ENTRY_OPEN[] = "int 21 3d VOSK.002 ";

// ---- Title keys -------------------------------------------------------------------------------

struct TitleCase {
  const char* script;
  int exit_code;
  int title_loads;
  int entry_loads;
};
std::string case_what(const TitleCase& c) {
  return "keys_" + test_support::spelled(c.script);
}

void PrintTo(const TitleCase& c, std::ostream* os) {
  *os << c.script;
}

class TitleKeys : public testing::TestWithParam<TitleCase> {};

TEST_P(TitleKeys, OnlyEnterAndCapitalQCount) {
  const TitleCase c = GetParam();
  const Outcome run = run_program(c.script);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.errors;
  EXPECT_EQ(run.count(TITLE_OPEN), c.title_loads);
  EXPECT_EQ(run.count(ENTRY_OPEN), c.entry_loads);
  if (c.exit_code == host::EXIT_SCRIPT_ENDED) {
    EXPECT_EQ(run.errors, std::string(host::SCRIPT_ENDED_MESSAGE) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TitleKeys,
    testing::Values(
        // Typed while the title fades in: it waits and the first poll acts on it.
        TitleCase{"Q", 0, 12, 0}, TitleCase{"q<wait>Q", 0, 12, 0},
        // Every other key is dropped, whatever its code.
        TitleCase{"q<Esc><Tab><BS><F1><F10><Up><Right>1 x<lt>", host::EXIT_SCRIPT_ENDED, 6, 0},
        TitleCase{"<Enter>", host::EXIT_SCRIPT_ENDED, 12, 6}),
    test_support::CaseName{});

// ---- Fades ------------------------------------------------------------------------------------

struct Load {
  std::string name;
  int red = -1;  // the red level that the load sent for palette entry 0
};

// The loads in order, from the trace: each open, and the first red level after it.
std::vector<Load> loads_of(const Outcome& run) {
  std::vector<Load> loads;
  for (const std::string& line : run.trace) {
    if (line.rfind("int 21 3d ", 0) == 0) {
      loads.push_back({line.substr(10, 8)});
    } else if (line.rfind("out ac ", 0) == 0 && !loads.empty() && loads.back().red < 0) {
      loads.back().red = std::stoi(line.substr(7), nullptr, 16);
    }
  }
  return loads;
}

class Fades : public testing::Test {
 protected:
  void TearDown() override { pc98::machine().files.served.clear(); }
};

TEST_F(Fades, SixLoadsEachFromZeroToHundredAndBack) {
  pc98::serve_file("VOSK.001", white_palette_picture());
  pc98::serve_file("VOSK.002", white_palette_picture());
  const Outcome run = run_program("<Enter><wait>170<Enter>65<Enter><wait>Q");
  ASSERT_EQ(run.exit_code, 0) << run.errors;

  const std::vector<int> in = {0, 3, 6, 9, 12, 15}, out = {15, 12, 9, 6, 3, 0};
  struct Fade {
    const char* name;
    const std::vector<int>& levels;
  };
  const Fade fades[] = {{"VOSK.001", in},  {"VOSK.001", out}, {"VOSK.002", in},
                        {"VOSK.002", out}, {"VOSK.001", in},  {"VOSK.001", out}};
  const std::vector<Load> loads = loads_of(run);
  ASSERT_EQ(loads.size(), 36u);
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const Fade& fade = fades[i / 6];
    EXPECT_EQ(loads[i].name, fade.name) << "load " << i;
    EXPECT_EQ(loads[i].red, fade.levels[i % 6]) << "load " << i;
  }
  EXPECT_EQ(run.count("int 21 3e "), 36) << "every load closes its file";
}

TEST_F(Fades, MissingPicturesGiveStatusTwoAndTheCycleRunsOn) {
  const Outcome run = run_program("<Enter><wait>170<Enter>65<Enter><wait>Q");
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.count(TITLE_OPEN), 24);
  EXPECT_EQ(run.count(ENTRY_OPEN), 12);
  EXPECT_EQ(run.count(TITLE_OPEN) + run.count(ENTRY_OPEN), run.count("int 21 3d "));
  for (const std::string& line : run.trace) {
    if (line.rfind("int 21 3d ", 0) == 0) {
      EXPECT_EQ(line.substr(19), "-> err 2");
    }
  }
}

// Enter pressed twice on the title: the second one ends the height entry at once as an empty
// line, refused with a beep; the digits typed ahead are then the height and the weight.
TEST(TypedAhead, KeysWaitThroughTheFadesAndPauses) {
  const Outcome run =
      run_program("<Enter><Enter>170<Enter>65<Enter><wait pause><wait pause><wait pause><shot s>Q");
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  const Screen& s = run.shot("s");
  EXPECT_EQ(s.bells, 1u);
  EXPECT_EQ(s.rows[11], at_column(39, "170"));
  EXPECT_EQ(s.rows[13], at_column(39, "65"));
  EXPECT_EQ(s.colour_at(482, 379), 11) << "the box of category 2";
}

// ---- Status colours ---------------------------------------------------------------------------

// The status of a load stands on the screen from its print to the next clear. A user who
// presses CTRL+S during a load holds the program right after the print, with the status shown:
// each frame during a load presses it here, and each hold notes the status and resumes.
TEST(StatusColours, BlackUntilTheEntryFadeOutThenWhite) {
  pc98::Machine& m = pc98::machine();
  pc98::reset();
  char* trace_text = nullptr;
  std::size_t trace_size = 0;
  m.trace = open_memstream(&trace_text, &trace_size);
  TempDir empty;
  m.files.directory = empty.path();

  struct Seen {
    int loads;
    uint8_t attr;
  };
  std::vector<Seen> seen;
  auto loads_so_far = [&] {
    std::fflush(m.trace);
    int n = 0;
    for (std::string_view t(trace_text, trace_size); !t.empty();) {
      const std::size_t end = t.find('\n');
      if (t.substr(0, 10) == "int 21 3d ") ++n;
      t.remove_prefix(end == std::string_view::npos ? t.size() : end + 1);
    }
    return n;
  };
  bool holding = false;
  m.hooks.frame_due = [&] {
    if (!holding && m.keyboard.controls.empty()) pc98::press(pc98::ControlKey::ctrl_s);
  };
  m.hooks.hold = [&] {
    holding = true;
    if (pc98::text_get(1, 2).code == '2')
      seen.push_back({loads_so_far(), pc98::text_get(1, 2).attr});
    pc98::press(pc98::ControlKey::ctrl_s);
    holding = false;
  };
  struct UnexpectedKeyWait {};
  m.hooks.key_wait = [] { throw UnexpectedKeyWait{}; };  // every key was typed ahead
  for (const char* key : {"\r", "1", "7", "0", "\r", "6", "5", "\r", "Q"}) pc98::type_key(key);

  int code = -1;
  try {
    bmicheck_main();
  } catch (const pc98::ProgramExit& exit) {
    code = exit.code;
  } catch (const UnexpectedKeyWait&) {
    ADD_FAILURE() << "the program waited for a key";
  }
  m.hooks = pc98::Hooks{};
  std::fclose(m.trace);
  m.trace = nullptr;
  std::free(trace_text);
  m.files.directory = ".";
  ASSERT_EQ(code, 0);

  // Loads 1-6 title fade-in, 7-12 its fade-out, 13-18 entry fade-in: black. From 19, the entry
  // fade-out, and in the next cycle: white.
  int fades_seen[6] = {};
  for (const Seen& s : seen) {
    ASSERT_GE(s.loads, 1);
    ASSERT_LE(s.loads, 36);
    ++fades_seen[(s.loads - 1) / 6];
    EXPECT_EQ(s.attr, s.loads <= 18 ? 0x01 : 0xe1) << "status of load " << s.loads;
  }
  for (int fade = 0; fade < 6; ++fade) EXPECT_GT(fades_seen[fade], 0) << "fade " << fade;
}

// ---- Break and pause --------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  const char* script;
  int exit_code;
  int title_loads;
  bool breaks;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name << ": " << c.script;
}

class BreakAndPause : public testing::TestWithParam<KeyCase> {};

TEST_P(BreakAndPause, EndsOrGoesOnAsTheKeysSay) {
  const KeyCase c = GetParam();
  const Outcome run = run_program(c.script);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.errors;
  EXPECT_EQ(run.count(TITLE_OPEN), c.title_loads);
  const bool broke = run.count("int 21 06 2a") == 2;  // the two stars of *Break*
  EXPECT_EQ(broke, c.breaks);
  if (c.exit_code == 0) {
    EXPECT_EQ(run.trace.back(), "int 21 4c 00");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BreakAndPause,
    testing::Values(
        KeyCase{"break in the key loop", "<wait><CTRL-C><wait>x", 0, 6, true},
        KeyCase{"STOP in the key loop", "<wait><STOP><wait>x", 0, 6, true},
        KeyCase{"break before start", "<CTRL-C><wait>x", 0, 0, true},
        // The hold comes at the next step, with the Q already taken: the fade-out waits.
        KeyCase{"held for good", "<wait><CTRL-S>Q", host::EXIT_SCRIPT_ENDED, 6, false},
        KeyCase{"pause and resume", "<wait><CTRL-S>Q<wait><CTRL-S>", 0, 12, false},
        KeyCase{"CTRL+C only ends a hold", "<wait><CTRL-S>Q<wait><CTRL-C>", 0, 12, false},
        KeyCase{"STOP ends a hold and breaks", "<wait><CTRL-S>Q<wait><STOP><wait>x", 0, 6, true},
        KeyCase{"the break waits for a key", "<wait><CTRL-C>", host::EXIT_SCRIPT_ENDED, 6, true}),
    test_support::CaseName{});

TEST(Break, InTheKeyLoopShowsItsMessagesAndEndsAsTheProgramEnds) {
  const Outcome run = run_program("<wait><CTRL-C><wait><shot b>x");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  const Screen& b = run.shot("b");
  EXPECT_EQ(b.rows[0], "*Break*");
  EXPECT_EQ(b.rows[1], "何かキーを押してください");
  for (int row = 3; row <= 25; ++row) EXPECT_EQ(b.rows[row - 1], "") << row;

  // The end: the graphics set up again, the cursor as at power-on, the break keys given back.
  const pc98::Machine& m = pc98::machine();
  EXPECT_TRUE(m.text.form.shown);
  EXPECT_TRUE(m.text.form.blink);
  EXPECT_EQ(m.text.form.start_line, 0);
  EXPECT_EQ(m.text.form.stop_line, 15);
  EXPECT_FALSE(m.keyboard.break_keys_taken);
  EXPECT_TRUE(m.keyboard.dos_break_check);
  const std::vector<std::string> end = {
      "int 21 06 ff -> 78", "int 21 06 0d", "int 21 06 0a",  // the key, the line's end
      "int a1 3 1 0", "int a2 0 0 639 399", "int a5", "int a1 3 0 0", "int a5", "out 62 4b",
      "out 60 8f", "out 60 00", "out 60 78",  // shown, blinking,
                                              // 0-15
      "int 21 4c 00"};
  ASSERT_GE(run.trace.size(), end.size());
  EXPECT_EQ(
      std::vector<std::string>(run.trace.end() - static_cast<long>(end.size()), run.trace.end()),
      end);
}

// A break while a line is typed: the keys still waiting are discarded, the messages follow the
// typed text at the cursor.
TEST(Break, WhileALineIsTypedDiscardsTheWaitingKeys) {
  const Outcome run = run_program("<Enter><wait>17<CTRL-C><wait><shot b>x");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  const Screen& b = run.shot("b");
  EXPECT_EQ(b.rows[11], at_column(39, "1*Break*"));
  EXPECT_EQ(b.rows[12], "何かキーを押してください");
  EXPECT_EQ(run.count("int 21 0c"), 2);
  EXPECT_EQ(run.count(ENTRY_OPEN), 6);
}

}  // namespace
}  // namespace program_test
