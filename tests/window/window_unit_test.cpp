// The window's own logic, without a display: keys, the frame's place, change detection, pacing,
// screenshots and the beep; and the message of a bmicheck that finds no display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "files/host_files.h"
#include "files/png.h"
#include "host/window_beep.h"
#include "host/window_keys.h"
#include "host/window_pacing.h"
#include "host/window_shot.h"
#include "host/window_view.h"
#include "process.h"
#include "tests/case_name.h"

namespace host {
namespace {

using Kind = KeyAction::Kind;
using pc98::ControlKey;

// ---- Keys ----------------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  SDL_Keycode sym;
  Uint16 mod;
  bool repeat;
  KeyAction expected;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

KeyAction typed(std::string bytes) {
  return {Kind::type, std::move(bytes), {}};
}
KeyAction pressed(ControlKey k) {
  return {Kind::control, {}, k};
}

class KeyActionTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyActionTest, GivesTheMachineItsKey) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(key_action(c.sym, c.mod, c.repeat), c.expected);
}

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

// The letter that comes as text after Alt+A is the window's, even when the key repeats; any other
// text is typed.
TEST(KeyActionTest, OnlyAltAKeepsItsTextFromTheMachine) {
  EXPECT_TRUE(text_is_order(SDLK_a, KMOD_LALT));
  EXPECT_TRUE(text_is_order(SDLK_a, KMOD_RALT | KMOD_LSHIFT));
  EXPECT_FALSE(text_is_order(SDLK_a, KMOD_NONE));
  EXPECT_FALSE(text_is_order(SDLK_a, KMOD_LSHIFT));
  EXPECT_FALSE(text_is_order(SDLK_b, KMOD_LALT));
  EXPECT_FALSE(text_is_order(SDLK_1, KMOD_LALT));
  EXPECT_FALSE(text_is_order(SDLK_a, KMOD_LALT | KMOD_LCTRL));
}

struct TextCase {
  const char* name;
  const char* utf8;
  std::vector<std::string> expected;
};
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class TextKeysTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextKeysTest, TypesTheBytesTheMachineHas) {
  EXPECT_EQ(text_keys(GetParam().utf8), GetParam().expected);
}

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

// ---- The frame's place ---------------------------------------------------------------------

struct FitCase {
  int w, h;
  ViewRect expected;
  Aspect aspect = Aspect::square;
};
std::string case_what(const FitCase& c) {
  return "window_" + std::to_string(c.w) + "_by_" + std::to_string(c.h) +
         (c.aspect == Aspect::four_three ? "_at_4_3" : "");
}
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.w << "x" << c.h;
}

class FitFrameTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitFrameTest, KeepsTheShapeCentred) {
  const FitCase& c = GetParam();
  EXPECT_EQ(fit_frame(c.w, c.h, c.aspect), c.expected) << c.w << " x " << c.h;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FitFrameTest,
    testing::Values(FitCase{1280, 800, {0, 0, 1280, 800}},       // the default window
                    FitCase{1300, 900, {10, 50, 1280, 800}},     // a little larger: bars
                    FitCase{1920, 1080, {320, 140, 1280, 800}},  // full screen: whole multiple
                    FitCase{1279, 800, {319, 200, 640, 400}},    // just short of twice
                    FitCase{640, 400, {0, 0, 640, 400}}, FitCase{1923, 1201, {1, 0, 1920, 1200}},
                    FitCase{320, 400, {0, 100, 320, 200}},  // smaller than the frame: narrow
                    FitCase{600, 100, {220, 0, 160, 100}},  // smaller than the frame: low
                    FitCase{0, 0, {0, 0, 0, 0}},
                    // At 4:3 the whole steps are 640 x 480.
                    FitCase{1280, 960, {0, 0, 1280, 960}, Aspect::four_three},
                    FitCase{1920, 1080, {320, 60, 1280, 960}, Aspect::four_three},
                    FitCase{1280, 800, {320, 160, 640, 480}, Aspect::four_three},
                    FitCase{1366, 768, {363, 144, 640, 480}, Aspect::four_three},
                    FitCase{400, 400, {0, 50, 400, 300}, Aspect::four_three}),
    test_support::CaseName{});

struct ScaleCase {
  int w, h;
  Aspect aspect;
  int scale;
};
std::string case_what(const ScaleCase& c) {
  return std::to_string(c.w) + "_by_" + std::to_string(c.h) +
         (c.aspect == Aspect::four_three ? "_at_4_3" : "");
}
void PrintTo(const ScaleCase& c, std::ostream* os) {
  *os << case_what(c);
}

class FittingScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(FittingScaleTest, IsTheLargestWholeStepThatFits) {
  const ScaleCase& c = GetParam();
  EXPECT_EQ(fitting_scale(c.w, c.h, c.aspect), c.scale);
}

INSTANTIATE_TEST_SUITE_P(Areas, FittingScaleTest,
                         testing::Values(ScaleCase{1366, 768 - 25, Aspect::square, 1},
                                         ScaleCase{1920, 1080 - 25, Aspect::square, 2},
                                         ScaleCase{1280, 800, Aspect::square, 2},
                                         ScaleCase{1279, 800, Aspect::square, 1},
                                         ScaleCase{3840, 2160 - 40, Aspect::square, 5},
                                         ScaleCase{1920, 1080 - 25, Aspect::four_three, 2},
                                         ScaleCase{1920, 1200, Aspect::four_three, 2},
                                         ScaleCase{1920, 1440, Aspect::four_three, 3},
                                         // Never below one, however small the desktop.
                                         ScaleCase{600, 300, Aspect::square, 1},
                                         ScaleCase{0, 0, Aspect::four_three, 1}),
                         test_support::CaseName{});

// ---- The stretch to 4:3 ----------------------------------------------------------------------

class StretchTest : public testing::TestWithParam<int> {};

// Each source row gives the output rows, in all, exactly the share of them that it covers (out / in
// rows' worth, within rounding); a row that falls within one source row is that row alone.
TEST_P(StretchTest, GivesEverySourceRowItsShare) {
  const int out = GetParam();
  const std::vector<RowMix> mix = stretch_rows(400, out);
  ASSERT_EQ(mix.size(), static_cast<std::size_t>(out));
  std::vector<double> given(400, 0.0);
  for (int y = 0; y < out; ++y) {
    ASSERT_GE(mix[y].row, 0);
    ASSERT_LT(mix[y].row + (mix[y].next_share ? 1 : 0), 400) << y;
    ASSERT_GE(mix[y].next_share, 0);
    ASSERT_LT(mix[y].next_share, 256);
    if (y > 0) {
      EXPECT_GE(mix[y].row, mix[y - 1].row) << "rows out of order at " << y;
    }
    given[mix[y].row] += (256 - mix[y].next_share) / 256.0;
    if (mix[y].next_share) given[mix[y].row + 1] += mix[y].next_share / 256.0;
  }
  for (int r = 0; r < 400; ++r) EXPECT_NEAR(given[r], out / 400.0, 2.0 / 256) << "source row " << r;
  EXPECT_EQ(mix.front(), (RowMix{0, 0}));
  EXPECT_EQ(mix.back(), (RowMix{399, 0}));
}

// 400 rows to 480 at 4:3 scale 1, 960 at scale 2; 800 is a whole step and mixes nothing.
INSTANTIATE_TEST_SUITE_P(Heights, StretchTest, testing::Values(480, 800, 960, 1440),
                         [](const testing::TestParamInfo<int>& info) {
                           return "to_" + std::to_string(info.param) + "_rows";
                         });

TEST(StretchTest, MixesOnlyAcrossARowBoundary) {
  // Scale 2 at 4:3: 2.4 output rows a source row. Output row 2 covers source rows 0.833 to 1.25.
  const std::vector<RowMix> mix = stretch_rows(400, 960);
  EXPECT_EQ(mix[0], (RowMix{0, 0}));
  EXPECT_EQ(mix[1], (RowMix{0, 0}));
  EXPECT_EQ(mix[2], (RowMix{0, 154}));  // 0.6 of the row from source row 1
  EXPECT_EQ(mix[3], (RowMix{1, 0}));
  // One mixed row at each of the 399 boundaries but the 79 that fall between two output rows
  // (after every fifth source row, 12 output rows).
  EXPECT_EQ(std::count_if(mix.begin(), mix.end(), [](const RowMix& m) { return m.next_share; }),
            399 - 79);
  for (const RowMix& m : stretch_rows(400, 800)) EXPECT_EQ(m.next_share, 0);
}

TEST(StretchTest, MixRowsWeighsTheTwoRows) {
  // A white row above a black one, each 2 pixels wide, stretched to 3 rows.
  const std::vector<uint8_t> src = {255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0};
  const std::vector<RowMix> mix = stretch_rows(2, 3);
  ASSERT_EQ(mix, (std::vector<RowMix>{{0, 0}, {0, 128}, {1, 0}}));
  std::vector<uint8_t> out(3 * 2 * 3, 7);
  mix_rows(src.data(), 2, mix, 0, 2, out.data());
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 128, 128, 128, 128, 128, 128,
                                       0, 0, 0, 0, 0, 0}));
  std::fill(out.begin(), out.end(), 7);
  mix_rows(src.data(), 2, mix, 1, 1, out.data());  // one row: the others untouched
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[6], 128);
  EXPECT_EQ(out[12], 7);
}

// The output rows that a change of source rows reaches: every output row that takes any of them,
// and no other.
TEST(StretchTest, ChangedRowsReachTheOutputRowsThatTakeThem) {
  for (const int out : {480, 960}) {
    const std::vector<RowMix> mix = stretch_rows(400, out);
    for (const RowSpan source : {RowSpan{0, 0}, RowSpan{1, 1}, RowSpan{176, 191}, RowSpan{399, 399},
                                 RowSpan{0, 399}, RowSpan{5, 5}}) {
      RowSpan expected;
      for (int y = 0; y < out; ++y) {
        const int last = mix[y].row + (mix[y].next_share ? 1 : 0);
        if (last < source.first || mix[y].row > source.last) continue;
        if (expected.empty()) expected.first = y;
        expected.last = y;
      }
      EXPECT_EQ(stretched_span(source, mix), expected)
          << out << " rows, source " << source.first << "-" << source.last;
    }
    EXPECT_TRUE(stretched_span({}, mix).empty());
  }
}

// ---- Change detection ----------------------------------------------------------------------

struct ChangeCase {
  const char* name;
  void (*change)(pc98::Machine&);
  bool seen;
};
void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class ScreenSnapshotTest : public testing::TestWithParam<ChangeCase> {};

TEST_P(ScreenSnapshotTest, NoticesWhatTheScreenShows) {
  auto m = std::make_unique<pc98::Machine>();
  ScreenSnapshot snapshot;
  EXPECT_TRUE(snapshot.update(*m));  // the first look always draws
  EXPECT_FALSE(snapshot.update(*m));
  GetParam().change(*m);
  EXPECT_EQ(snapshot.update(*m), GetParam().seen);
  EXPECT_FALSE(snapshot.update(*m));  // and the copy has caught up
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ScreenSnapshotTest,
    testing::Values(
        ChangeCase{"palette_level", [](pc98::Machine& m) { m.display.palette[11].green = 9; },
                   true},
        ChangeCase{"last_byte_of_a_shown_plane",
                   [](pc98::Machine& m) { m.pages[0].planes[3][pc98::PLANE_SHOWN - 1] = 1; }, true},
        ChangeCase{"plane_of_the_hidden_page",
                   [](pc98::Machine& m) { m.pages[1].planes[0][0] = 0xff; }, false},
        ChangeCase{"shown_page", [](pc98::Machine& m) { m.display.shown_page = 1; }, true},
        ChangeCase{"drawing_page", [](pc98::Machine& m) { m.display.draw_page = 1; }, false},
        ChangeCase{"graphics_off", [](pc98::Machine& m) { m.display.graphics_on = false; }, true},
        ChangeCase{"200_lines", [](pc98::Machine& m) { m.display.crt_mode = 0x80; }, true},
        ChangeCase{"last_text_code", [](pc98::Machine& m) { m.text.at(25, 80).code = 'A'; }, true},
        ChangeCase{"text_attribute", [](pc98::Machine& m) { m.text.at(12, 39).attr = 0x41; }, true},
        ChangeCase{"cursor_row", [](pc98::Machine& m) { m.text.cursor_row = 12; }, true},
        ChangeCase{"cursor_column", [](pc98::Machine& m) { m.text.cursor_column = 39; }, true},
        ChangeCase{"cursor_shown", [](pc98::Machine& m) { m.text.form.shown = false; }, true},
        ChangeCase{"cursor_lines", [](pc98::Machine& m) { m.text.form.start_line = 15; }, true},
        ChangeCase{"keys_are_not_shown", [](pc98::Machine& m) { m.keyboard.keys.push_back("x"); },
                   false}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

struct BlinkCase {
  const char* name;
  void (*set)(pc98::Machine&);
  bool blinks;
};
void PrintTo(const BlinkCase& c, std::ostream* os) {
  *os << c.name;
}

class BlinkTest : public testing::TestWithParam<BlinkCase> {};

TEST_P(BlinkTest, TellsWhetherTheBlinkPhaseMatters) {
  auto m = std::make_unique<pc98::Machine>();
  m->text.form.shown = false;
  GetParam().set(*m);
  ScreenSnapshot snapshot;
  snapshot.update(*m);
  EXPECT_EQ(snapshot.blinks(), GetParam().blinks);
}

INSTANTIATE_TEST_SUITE_P(
    Blinks, BlinkTest,
    testing::Values(BlinkCase{"nothing", [](pc98::Machine&) {}, false},
                    BlinkCase{"blinking_cursor",
                              [](pc98::Machine& m) {
                                m.text.form = {0, 15, true, true};
                              },
                              true},
                    BlinkCase{"steady_cursor",
                              [](pc98::Machine& m) {
                                m.text.form = {0, 15, true, false};
                              },
                              false},
                    BlinkCase{"hidden_blinking_cursor",
                              [](pc98::Machine& m) {
                                m.text.form = {0, 15, false, true};
                              },
                              false},
                    BlinkCase{"blinking_text_in_the_last_cell",
                              [](pc98::Machine& m) {
                                m.text.at(25, 80).attr = pc98::ATTR_WHITE | pc98::ATTR_BLINK;
                              },
                              true},
                    BlinkCase{"blinking_text_not_shown",
                              [](pc98::Machine& m) { m.text.at(1, 1).attr = pc98::ATTR_BLINK; },
                              false}),
    [](const testing::TestParamInfo<BlinkCase>& info) { return std::string(info.param.name); });

TEST(ChangedRowsTest, SpansTheFirstToTheLastChangedRow) {
  pc98::Frame a, b;
  EXPECT_TRUE(changed_rows(a, b).empty());
  b.rgb[176 * 1920 + 1919] = 1;  // the last byte of row 176
  EXPECT_EQ(changed_rows(a, b), (RowSpan{176, 176}));
  b.rgb[191 * 1920] = 1;  // the first byte of row 191
  EXPECT_EQ(changed_rows(a, b), (RowSpan{176, 191}));
  b.rgb[0] = 1;
  b.rgb[b.rgb.size() - 1] = 1;
  EXPECT_EQ(changed_rows(a, b), (RowSpan{0, 399}));
}

TEST(ChangedRowsTest, UnitedBandsHoldBoth) {
  EXPECT_EQ(unite({}, {}), RowSpan{});
  EXPECT_EQ(unite({}, {5, 9}), (RowSpan{5, 9}));
  EXPECT_EQ(unite({5, 9}, {}), (RowSpan{5, 9}));
  EXPECT_EQ(unite({20, 30}, {5, 9}), (RowSpan{5, 30}));
  EXPECT_EQ(unite({0, 399}, {7, 8}), (RowSpan{0, 399}));
}

// ---- Pacing --------------------------------------------------------------------------------

using std::chrono::milliseconds;
constexpr uint64_t MS = 1'000'000;  // virtual nanoseconds
const FramePacer::Clock::time_point T0 = FramePacer::Clock::time_point{} + std::chrono::hours(1);

TEST(PacerTest, NormalSpeedSleepsUntilTheWallClockCatchesUp) {
  FramePacer pacer(Speed::normal);
  pacer.rebase(500 * MS, T0);
  // A picture load's worth of virtual time done in 20 ms of wall time.
  const FramePacer::Step step = pacer.frame_due(600 * MS, T0 + milliseconds(20));
  EXPECT_TRUE(step.present);
  EXPECT_EQ(step.sleep_until, T0 + milliseconds(100));
}

TEST(PacerTest, NormalSpeedDropsALagInsteadOfRushing) {
  FramePacer pacer(Speed::normal);
  pacer.rebase(0, T0);
  // A little behind: no sleep, and the lag is kept (the next frames make it up).
  EXPECT_LE(pacer.frame_due(16 * MS, T0 + milliseconds(50)).sleep_until, T0 + milliseconds(50));
  EXPECT_LE(pacer.frame_due(33 * MS, T0 + milliseconds(50)).sleep_until, T0 + milliseconds(50));
  // Far behind (a second lost): from here on virtual time runs at wall speed again.
  const FramePacer::Clock::time_point late = T0 + milliseconds(1000);
  EXPECT_LE(pacer.frame_due(50 * MS, late).sleep_until, late);
  EXPECT_EQ(pacer.frame_due(150 * MS, late + milliseconds(10)).sleep_until,
            late + milliseconds(100));
}

TEST(PacerTest, RebaseForgetsTheTimeSpentWaiting) {
  FramePacer pacer(Speed::normal);
  pacer.rebase(0, T0);
  // The program waited ten seconds for a key; its clock hardly moved.
  pacer.rebase(1 * MS, T0 + std::chrono::seconds(10));
  const FramePacer::Step step = pacer.frame_due(101 * MS, T0 + std::chrono::seconds(10));
  EXPECT_EQ(step.sleep_until, T0 + std::chrono::seconds(10) + milliseconds(100));
}

TEST(PacerTest, MaxSpeedNeverSleepsAndPresentsSixtyTimesASecond) {
  FramePacer pacer(Speed::max);
  pacer.rebase(0, T0);
  int presented = 0;
  // Ten virtual seconds a frame, over one wall second in steps of 1 ms.
  for (int i = 0; i < 1000; ++i) {
    const FramePacer::Clock::time_point now = T0 + milliseconds(i);
    const FramePacer::Step step = pacer.frame_due(static_cast<uint64_t>(i) * 10'000 * MS, now);
    EXPECT_LE(step.sleep_until, now);
    if (step.present) {
      ++presented;
      pacer.presented(now);
    }
  }
  EXPECT_GE(presented, 55);
  EXPECT_LE(presented, 60);
}

// ---- Screenshots ---------------------------------------------------------------------------

class ScreenshotTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("window_shot_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  std::filesystem::path folder_;
};

TEST_F(ScreenshotTest, TakesTheFirstFreeNumber) {
  EXPECT_EQ(next_screenshot_path(folder_.string()), path("bmicheck-0001.png"));
  touch("bmicheck-0001.png");
  touch("bmicheck-0003.png");
  EXPECT_EQ(next_screenshot_path(folder_.string()), path("bmicheck-0002.png"));
  touch("bmicheck-0002.png");
  EXPECT_EQ(next_screenshot_path(folder_.string()), path("bmicheck-0004.png"));
}

TEST_F(ScreenshotTest, SavesTheFrameAsItIs) {
  pc98::Frame frame;
  for (std::size_t i = 0; i < frame.rgb.size(); ++i)
    frame.rgb[i] = static_cast<uint8_t>(i * 7 + i / 1920);
  const std::string target = next_screenshot_path(folder_.string());
  std::string error;
  ASSERT_TRUE(save_screenshot(frame, target, error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(files::read_file(target, bytes, error)) << error;
  files::PngImage image;
  ASSERT_TRUE(files::decode_png(bytes, image, error)) << error;
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 400);
  for (std::size_t p = 0; p < 640 * 400; ++p) {
    ASSERT_EQ(image.rgba[p * 4 + 0], frame.rgb[p * 3 + 0]) << "pixel " << p;
    ASSERT_EQ(image.rgba[p * 4 + 1], frame.rgb[p * 3 + 1]) << "pixel " << p;
    ASSERT_EQ(image.rgba[p * 4 + 2], frame.rgb[p * 3 + 2]) << "pixel " << p;
  }
  EXPECT_EQ(next_screenshot_path(folder_.string()), path("bmicheck-0002.png"));
}

TEST_F(ScreenshotTest, AFolderThatCannotBeWrittenGivesAMessage) {
  const std::string target = path("missing/bmicheck-0001.png");
  std::string error;
  EXPECT_FALSE(save_screenshot(pc98::Frame{}, target, error));
  EXPECT_NE(error.find("bmicheck-0001.png"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(target));
}

// ---- The beep ------------------------------------------------------------------------------

TEST(ToneTest, IsATenthOfASecondNearTwoKilohertzWithoutClicks) {
  const std::vector<int16_t> tone = make_tone(48000, 2000, 100);
  ASSERT_EQ(tone.size(), 4800u);
  EXPECT_EQ(tone.front(), 0);
  EXPECT_EQ(tone.back(), 0);
  int sign_changes = 0;
  int16_t loudest = 0;
  for (std::size_t i = 1; i < tone.size(); ++i) {
    if ((tone[i - 1] < 0) != (tone[i] < 0)) ++sign_changes;
    loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(tone[i])));
  }
  // Two sign changes a period: 2 kHz for 0.1 s gives 400.
  EXPECT_NEAR(sign_changes, 400, 2);
  EXPECT_GT(loudest, 1000);
}

// ---- No display ----------------------------------------------------------------------------

struct NoDisplayCase {
  const char* name;
  window_test::EnvChanges env;
};
void PrintTo(const NoDisplayCase& c, std::ostream* os) {
  *os << c.name;
}

class NoDisplayTest : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, SaysSoAndEndsWithOne) {
  window_test::EnvChanges env = GetParam().env;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["SDL_AUDIODRIVER"] = "dummy";
  env["LSAN_OPTIONS"] = "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0";
  const window_test::Finished f =
      window_test::run_process({BMICHECK_EXE}, env, std::chrono::seconds(20));
  ASSERT_FALSE(f.timed_out);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err, "bmicheck: cannot open a window (no display); use --headless\n");
  EXPECT_EQ(f.out, "");
}

// A trace that cannot be written ends the window's run before it starts, with the exit code of
// every output that fails.
TEST(WindowTraceTest, ThatCannotBeWrittenEndsWithOne) {
  const std::string trace = (std::filesystem::temp_directory_path() /
                             ("window_no_folder_" + std::to_string(getpid())) / "T")
                                .string();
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
