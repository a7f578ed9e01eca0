// The front ends' shared screen view and pacing: the frame's place, the stretch to 4:3, change
// detection and the rows that changed, the blink, the pacer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "frontend/pacing.h"
#include "frontend/screen_view.h"
#include "tests/case_name.h"

namespace frontend {
namespace {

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

}  // namespace
}  // namespace frontend
