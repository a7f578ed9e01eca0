// The window's own logic, without a display: keys, screenshots and the beep; and the message of
// a bmicheck that finds no display. The screen view and pacing it shares with the browser's page
// are tested in tests/frontend.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "files/host_files.h"
#include "files/png.h"
#include "host/window_beep.h"
#include "host/window_keys.h"
#include "host/window_shot.h"
#include "process.h"
#include "tests/case_name.h"
#include "tests/holds.h"

namespace host {
namespace {

using Kind = KeyAction::Kind;
using pc98::ControlKey;

// ---- Keys ----------------------------------------------------------------------------------

struct KeyCase {
  // Becomes the last part of the test's name through the generator at the end of the suite, so it
  // must be unique in its table and hold only letters, digits and underscores, as GoogleTest
  // requires.
  const char* name;
  SDL_Keycode sym;
  Uint16 mod;
  bool repeat;
  // An empty {} is a value-initialised KeyAction: the key press asks for nothing, neither from the
  // machine nor from the window.
  KeyAction expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase.
// Without it a failing case is described by its raw bytes instead of its name.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes a std::string rather than a char pointer, so that bytes beginning with a zero keep their
// full length.
KeyAction typed(std::string bytes) {
  return {Kind::type, std::move(bytes), {}};
}
KeyAction pressed(ControlKey k) {
  return {Kind::control, {}, k};
}

class KeyActionTest : public testing::TestWithParam<KeyCase> {};

// Compares the whole action, so a right kind with wrong bytes or a wrong control key still fails.
TEST_P(KeyActionTest, GivesTheMachineItsKey) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(key_action(c.sym, c.mod, c.repeat), c.expected);
}

// The arrows and function keys type two bytes, a zero and then a code. Their strings are built
// with an explicit length of 2, since a plain literal would end at the zero and give an empty
// string. CTRL with a letter types the letter's place in the alphabet: A gives 1 and Z gives 26,
// which is 0x1a; C and S are control keys instead. Typed keys act again on repeat, while control
// keys and the window's own orders give an empty action. The rows with KMOD_CAPS or KMOD_NUM check
// that a lock key does not hide the key's meaning.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyActionTest,
    testing::Values(
        KeyCase{"enter", SDLK_RETURN, KMOD_NONE, false, typed("\r")},
        KeyCase{"keypad_enter", SDLK_KP_ENTER, KMOD_NUM, false, typed("\r")},
        KeyCase{"enter_repeats", SDLK_RETURN, KMOD_NONE, true, typed("\r")},
        KeyCase{"backspace", SDLK_BACKSPACE, KMOD_NONE, false, typed("\b")},
        KeyCase{"backspace_repeats", SDLK_BACKSPACE, KMOD_NONE, true, typed("\b")},
        KeyCase{"escape", SDLK_ESCAPE, KMOD_NONE, false, typed("\x1b")},
        KeyCase{"tab", SDLK_TAB, KMOD_NONE, false, typed("\t")},
        KeyCase{"up", SDLK_UP, KMOD_NONE, false, typed(std::string("\0\x48", 2))},
        KeyCase{"down", SDLK_DOWN, KMOD_NONE, false, typed(std::string("\0\x50", 2))},
        KeyCase{"left", SDLK_LEFT, KMOD_NONE, false, typed(std::string("\0\x4b", 2))},
        KeyCase{"right_repeats", SDLK_RIGHT, KMOD_NONE, true, typed(std::string("\0\x4d", 2))},
        KeyCase{"f1", SDLK_F1, KMOD_NONE, false, typed(std::string("\0\x3b", 2))},
        KeyCase{"f10", SDLK_F10, KMOD_NONE, false, typed(std::string("\0\x44", 2))},
        KeyCase{"f11_is_stop_too", SDLK_F11, KMOD_NONE, false, pressed(ControlKey::stop)},
        KeyCase{"held_f11_acts_once", SDLK_F11, KMOD_NONE, true, {}},
        KeyCase{"f11_with_shift_is_stop", SDLK_F11, KMOD_LSHIFT, false, pressed(ControlKey::stop)},
        KeyCase{"pause_is_stop", SDLK_PAUSE, KMOD_NONE, false, pressed(ControlKey::stop)},
        KeyCase{"ctrl_c", SDLK_c, KMOD_LCTRL, false, pressed(ControlKey::ctrl_c)},
        KeyCase{"right_ctrl_c", SDLK_c, KMOD_RCTRL, false, pressed(ControlKey::ctrl_c)},
        KeyCase{"ctrl_s", SDLK_s, KMOD_LCTRL | KMOD_CAPS, false, pressed(ControlKey::ctrl_s)},
        KeyCase{"held_ctrl_s_acts_once", SDLK_s, KMOD_LCTRL, true, {}},
        KeyCase{"held_pause_acts_once", SDLK_PAUSE, KMOD_NONE, true, {}},
        KeyCase{"ctrl_a_is_its_code", SDLK_a, KMOD_LCTRL, false, typed("\x01")},
        KeyCase{"ctrl_z_is_its_code", SDLK_z, KMOD_RCTRL, false, typed("\x1a")},
        // Letters and digits come as text, so the key itself gives nothing (else twice).
        KeyCase{"letter_comes_as_text", SDLK_q, KMOD_LSHIFT, false, {}},
        KeyCase{"digit_comes_as_text", SDLK_7, KMOD_NONE, false, {}},
        KeyCase{"alt_enter", SDLK_RETURN, KMOD_LALT, false, {Kind::toggle_full_screen, {}, {}}},
        KeyCase{"held_alt_enter_toggles_once", SDLK_RETURN, KMOD_RALT, true, {}},
        KeyCase{
            "alt_a_toggles_the_aspect", SDLK_a, KMOD_LALT, false, {Kind::toggle_aspect, {}, {}}},
        KeyCase{
            "right_alt_a_too", SDLK_a, KMOD_RALT | KMOD_CAPS, false, {Kind::toggle_aspect, {}, {}}},
        KeyCase{"held_alt_a_toggles_once", SDLK_a, KMOD_LALT, true, {}},
        KeyCase{"alt_b_is_nothing", SDLK_b, KMOD_LALT, false, {}},
        KeyCase{"f12", SDLK_F12, KMOD_NONE, false, {Kind::screenshot, {}, {}}},
        KeyCase{"held_f12_saves_once", SDLK_F12, KMOD_NONE, true, {}}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The window's named keys are the machine's key vocabulary, the key script's names: all of it
// but the two keys that CTRL with a letter reaches, and nothing else.
TEST(KeyActionTest, NamesTheKeysByTheKeyScriptsNames) {
  // Sets make the comparison independent of the order in which the two lists give their names.
  std::set<std::string> window;
  for (const auto& [sym, name] : window_named_keys()) {
    window.insert(std::string(name));
    EXPECT_TRUE(pc98::key::named(name)) << name;
  }
  std::set<std::string> vocabulary;
  for (const pc98::key::NamedKey& k : pc98::key::named_keys()) vocabulary.insert(k.name);
  // The spelling must match the vocabulary's: erasing a name that is not there does nothing, and
  // the leftover name would make the comparison below fail.
  vocabulary.erase("CTRL-C");
  vocabulary.erase("CTRL-S");
  // Equality checks both directions: a vocabulary name the window lacks fails, and so does a
  // window name outside the vocabulary.
  EXPECT_EQ(window, vocabulary);
}

// The letter that comes as text after Alt+A is the window's, even when the key repeats; any other
// text is typed.
TEST(KeyActionTest, OnlyAltAKeepsItsTextFromTheMachine) {
  // key_action turns the same key and modifier into toggle_aspect. If the text that follows were
  // not held back as well, the toggle would also type a letter into the machine.
  EXPECT_TRUE(text_is_order(SDLK_a, KMOD_LALT));
  EXPECT_TRUE(text_is_order(SDLK_a, KMOD_RALT | KMOD_LSHIFT));
  EXPECT_FALSE(text_is_order(SDLK_a, KMOD_NONE));
  EXPECT_FALSE(text_is_order(SDLK_a, KMOD_LSHIFT));
  // Alt+B is no order in key_action, so its text must not be swallowed.
  EXPECT_FALSE(text_is_order(SDLK_b, KMOD_LALT));
  EXPECT_FALSE(text_is_order(SDLK_1, KMOD_LALT));
  // Ctrl held together with Alt makes it a different combination, whose text is not kept back.
  EXPECT_FALSE(text_is_order(SDLK_a, KMOD_LALT | KMOD_LCTRL));
}

struct TextCase {
  const char* name;
  // Ends at its first zero byte, so a case cannot contain a NUL character.
  const char* utf8;
  // One string for each character that gets through, in input order; empty when nothing is typed.
  std::vector<std::string> expected;
};
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class TextKeysTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextKeysTest, TypesTheBytesTheMachineHas) {
  EXPECT_EQ(text_keys(GetParam().utf8), GetParam().expected);
}

// Half-width katakana become single bytes: U+FF61, U+FF71 and U+FF9F give 0xa1, 0xb1 and 0xdf,
// each the code point less 0xfec0. Characters without such a byte are dropped while their
// neighbours stay. In the broken case 0xff can start no sequence and 0xe3 0x81 lacks its third
// byte, yet the A after them still arrives. Some literals are split because a hex escape takes in
// every hex digit that follows: "\x81A" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(Text, TextKeysTest,
                         testing::Values(TextCase{"upper_case_stays", "Q", {"Q"}},
                                         TextCase{"lower_case_stays", "q", {"q"}},
                                         TextCase{"several_in_order", "170", {"1", "7", "0"}},
                                         TextCase{"ascii_ends", " ~", {" ", "~"}},
                                         TextCase{"delete_is_no_character", "\x7f", {}},
                                         TextCase{"accented_letter_dropped",
                                                  "a\xc3\xa9"
                                                  "1",
                                                  {"a", "1"}},
                                         TextCase{"half_width_katakana",
                                                  "\xef\xbd\xa1\xef\xbd\xb1\xef\xbe\x9f",
                                                  {"\xa1", "\xb1", "\xdf"}},
                                         TextCase{"full_width_letter_dropped", "\xef\xbc\xa1", {}},
                                         TextCase{"four_byte_sequence_dropped",
                                                  "\xf0\x9f\x98\x80"
                                                  "x",
                                                  {"x"}},
                                         TextCase{"broken_sequence_skipped",
                                                  "\xff\xe3\x81"
                                                  "A",
                                                  {"A"}}),
                         [](const testing::TestParamInfo<TextCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Screenshots ---------------------------------------------------------------------------

class ScreenshotTest : public testing::Test {
 protected:
  // The process id and test name keep tests that run at the same time out of each other's folders.
  // The folder is emptied first because a process id can come round again, and a leftover
  // screenshot would shift the first free number.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("window_shot_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // Runs after a failed ASSERT too, so the folder does not outlive a failing test. Links inside it
  // are removed themselves, not followed.
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next line looks for it.
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  // The next free name in the folder, or the fault's message when there is none.
  std::string free_name() const {
    // Folding both outcomes into one string lets a test compare with a path directly, and a
    // failure then prints the fault's message.
    const pi::Result<std::string> next = next_screenshot_path(folder_.string());
    return next ? *next : next.error().message;
  }
  std::filesystem::path folder_;
};

TEST_F(ScreenshotTest, TakesTheFirstFreeNumber) {
  EXPECT_EQ(free_name(), path("bmicheck-0001.png"));
  touch("bmicheck-0001.png");
  touch("bmicheck-0003.png");
  // With 1 and 3 taken the gap at 2 is filled before 4 is offered, so the search goes by the
  // lowest free number and not by the highest one used.
  EXPECT_EQ(free_name(), path("bmicheck-0002.png"));
  touch("bmicheck-0002.png");
  EXPECT_EQ(free_name(), path("bmicheck-0004.png"));
}

// The last number is a name too; with every number taken there is none, and the fault says so.
TEST_F(ScreenshotTest, NoNameWhenAllAreTaken) {
  // Stops one short of the limit, so that the last name is first seen to be offered and then, once
  // taken, to leave none.
  for (int n = 1; n <= 9998; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "bmicheck-%04d.png", n);
    touch(name);
  }
  EXPECT_EQ(free_name(), path("bmicheck-9999.png"));
  touch("bmicheck-9999.png");
  const pi::Result<std::string> none = next_screenshot_path(folder_.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, pi::Fault::Kind::unwritable);
  EXPECT_EQ(none.error().message, "bmicheck-0001.png to bmicheck-9999.png are all taken");
}

// A link has its name, whether it leads anywhere or not; a folder that cannot be looked in gives
// its first name, whose save then fails with the kernel's reason, not "all taken".
TEST_F(ScreenshotTest, OnlyWhatIsSeenIsTaken) {
  // The first link leads to a file that does not exist and the second to itself. A check that
  // followed links would find nothing behind either, so the name must be judged by the link
  // itself.
  std::filesystem::create_symlink("gone.png", folder_ / "bmicheck-0001.png");
  std::filesystem::create_symlink("bmicheck-0002.png", folder_ / "bmicheck-0002.png");
  EXPECT_EQ(free_name(), path("bmicheck-0003.png"));
  // 300 characters is over the usual limit of 255 for one file name, so every look into this
  // folder fails with an error other than "not found".
  const std::string too_long = path(std::string(300, 'n'));
  std::string target;
  ASSERT_TRUE(holds(next_screenshot_path(too_long), target));
  EXPECT_EQ(target, too_long + "/bmicheck-0001.png");
  // The frame's content does not matter here, since the save fails on the path.
  const pi::Result<void> saved = save_screenshot(pc98::Frame{}, target);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("File name too long"), std::string::npos)
      << saved.error().message;
}

TEST_F(ScreenshotTest, SavesTheFrameAsItIs) {
  // A row is 640 * 3 = 1920 bytes. Neighbouring bytes differ by 7, which shows swapped channels,
  // and i / 1920 adds one per row. Without that term a row would start only 1920 * 7 = 13440, or
  // 128 modulo 256, above the last, and every second row would be the same; with it the step is
  // 129.
  pc98::Frame frame;
  for (std::size_t i = 0; i < frame.rgb.size(); ++i)
    frame.rgb[i] = static_cast<uint8_t>(i * 7 + i / 1920);
  std::string target;
  ASSERT_TRUE(holds(next_screenshot_path(folder_.string()), target));
  ASSERT_TRUE(holds(save_screenshot(frame, target)));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(holds(files::read_file(target), bytes));
  files::PngImage image;
  ASSERT_TRUE(holds(files::decode_png(bytes), image));
  // The size must hold before the loop, which indexes the decoded pixels by 640 * 400.
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 400);
  // The decoded image has four bytes a pixel and the frame three, so pixel 1 compares bytes 4 to 6
  // with bytes 3 to 5. The alpha byte is not compared.
  for (std::size_t p = 0; p < 640 * 400; ++p) {
    ASSERT_EQ(image.rgba[p * 4 + 0], frame.rgb[p * 3 + 0]) << "pixel " << p;
    ASSERT_EQ(image.rgba[p * 4 + 1], frame.rgb[p * 3 + 1]) << "pixel " << p;
    ASSERT_EQ(image.rgba[p * 4 + 2], frame.rgb[p * 3 + 2]) << "pixel " << p;
  }
  // The saved file now counts as taken, which ties the saving to the search for a name.
  EXPECT_EQ(free_name(), path("bmicheck-0002.png"));
}

// A folder that cannot be written in (missing, or a file where the folder should be) is an
// unwritable fault whose message names the screenshot and the kernel's reason.
TEST_F(ScreenshotTest, AFolderThatCannotBeWrittenGivesAMessage) {
  touch("plain");
  // The folder "missing" was never made, so the kernel answers ENOENT; "plain" is an ordinary file
  // used as a folder, which gives ENOTDIR.
  for (const auto& [folder, reason] : {std::pair{"missing", ENOENT}, std::pair{"plain", ENOTDIR}}) {
    SCOPED_TRACE(folder);
    const std::string target = path(std::string(folder) + "/bmicheck-0001.png");
    const pi::Result<void> saved = save_screenshot(pc98::Frame{}, target);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, pi::Fault::Kind::unwritable);
    const std::string& message = saved.error().message;
    EXPECT_NE(message.find(target), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(reason)), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// ---- The beep ------------------------------------------------------------------------------

TEST(ToneTest, IsATenthOfASecondNearTwoKilohertzWithoutClicks) {
  // 48000 samples a second for 100 ms are 4800 samples. Both ends must be zero, because a jump
  // from or to silence is heard as a click.
  const std::vector<int16_t> tone = make_tone(48000, 2000, 100);
  ASSERT_EQ(tone.size(), 4800u);
  EXPECT_EQ(tone.front(), 0);
  EXPECT_EQ(tone.back(), 0);
  int sign_changes = 0;
  int16_t loudest = 0;
  for (std::size_t i = 1; i < tone.size(); ++i) {
    // Zero counts as positive here, so a wave that touches zero and rises again adds no change,
    // and a crossing that lands on zero is counted once.
    if ((tone[i - 1] < 0) != (tone[i] < 0)) ++sign_changes;
    loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(tone[i])));
  }
  // Two sign changes a period: 2 kHz for 0.1 s gives 400.
  EXPECT_NEAR(sign_changes, 400, 2);
  // The count of sign changes would be right even for a tone too quiet to hear, so the level is
  // checked on its own.
  EXPECT_GT(loudest, 1000);
}

// ---- No display ----------------------------------------------------------------------------

struct NoDisplayCase {
  const char* name;
  // A variable given std::nullopt is unset for the child process, which is different from being
  // set to an empty value.
  window_test::EnvChanges env;
};
void PrintTo(const NoDisplayCase& c, std::ostream* os) {
  *os << c.name;
}

class NoDisplayTest : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, SaysSoAndEndsWithOne) {
  // The parameter is const and shared, so the common settings are added to a copy.
  window_test::EnvChanges env = GetParam().env;
  // Otherwise a Wayland session on the developer's machine could supply a display and the window
  // would open.
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["SDL_AUDIODRIVER"] = "dummy";
  // LSAN_SUPPRESSIONS is a string literal from the build, joined to its neighbours by the
  // compiler. print_suppressions=0 keeps the leak checker's summary off stderr, which is compared
  // below to the letter.
  env["LSAN_OPTIONS"] = "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0";
  const window_test::Finished f =
      window_test::run_process({BMICHECK_EXE}, env, std::chrono::seconds(20));
  // Checked first, since the exit code and output of a run that was cut off say nothing about the
  // message.
  ASSERT_FALSE(f.timed_out);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err, "bmicheck: cannot open a window (no display); use --headless\n");
  EXPECT_EQ(f.out, "");
}

// A trace that cannot be written ends the window's run before it starts, with the exit code of
// every output that fails.
TEST(WindowTraceTest, ThatCannotBeWrittenEndsWithOne) {
  // The folder in this path is not created, so opening the file in it fails with "No such file or
  // directory".
  const std::string trace = (std::filesystem::temp_directory_path() /
                             ("window_no_folder_" + std::to_string(getpid())) / "T")
                                .string();
  // There is no display here either, so the message expected below also fixes the order: the trace
  // is opened, and its failure reported, before any window is tried.
  window_test::EnvChanges env{
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"SDL_AUDIODRIVER", "dummy"},
      {"LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"}};
  const window_test::Finished f =
      window_test::run_process({BMICHECK_EXE, "--trace", trace}, env, std::chrono::seconds(20));
  ASSERT_FALSE(f.timed_out);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err, "bmicheck: cannot write the trace " + trace + ": No such file or directory\n");
}

// Covers no DISPLAY with SDL choosing its own video driver, no DISPLAY with x11 asked for by name,
// and a DISPLAY that is set but has no server behind it. All three must end in the same message.
INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplayTest,
    testing::Values(NoDisplayCase{"display_unset",
                                  {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}}},
                    NoDisplayCase{"display_unset_x11_asked",
                                  {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "x11"}}},
                    NoDisplayCase{"display_that_is_not_there",
                                  {{"DISPLAY", ":987"}, {"SDL_VIDEODRIVER", "x11"}}}),
    [](const testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host
