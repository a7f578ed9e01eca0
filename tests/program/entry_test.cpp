// Height and weight entry on the entry screen: refusals below the minimum, lines asked again
// after text that is no number or an overflow, the scroll past row 24, and the cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/program/harness.h"

namespace program_test {
namespace {

constexpr char AGAIN[] = "再入力してください";
constexpr char OVERFLOW[] = "計算結果がオーバーフローしました(ERR=6)";

// ---- Refusals ---------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  const char* keys;  // from the first key read of the entry on
  uint64_t beeps;
  const char* height_row;  // row 12 from column 39 on
  const char* weight_row;  // row 14 from column 39 on
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, BeepBlankFiveColumnsAndAskAgainInPlace) {
  const RefusalCase c = GetParam();
  const Outcome run = run_program(std::string("<Enter><wait>") + c.keys + "<wait pause><shot s>Q");
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  const Screen& s = run.shot("s");
  EXPECT_EQ(s.bells, c.beeps);
  EXPECT_EQ(s.rows[11], at_column(39, c.height_row));
  EXPECT_EQ(s.rows[12], "");
  EXPECT_EQ(s.rows[13], at_column(39, c.weight_row));
}

INSTANTIATE_TEST_SUITE_P(
    Entry, Refusals,
    testing::Values(
        RefusalCase{"accepted at once", "170<Enter>65<Enter>", 0, "170", "65"},
        RefusalCase{"height 49 then 50", "49<Enter>50<Enter>13<Enter>", 1, "50", "13"},
        RefusalCase{"an empty height", "<Enter>170<Enter>65<Enter>", 1, "170", "65"},
        // Only five columns are blanked: the sixth character stays in column 44.
        RefusalCase{"six characters", "000049<Enter>170<Enter>65<Enter>", 1, "170  9", "65"},
        RefusalCase{"weight 0 and -5 then 1", "50<Enter>0<Enter>-5<Enter>1<Enter>", 2, "50", "1"}),
    test_support::CaseName{});

// ---- Lines asked again ------------------------------------------------------------------------

TEST(EnterAgain, AfterLettersTheNewLineStandsThreeRowsDown) {
  const Outcome run =
      run_program("<Enter><wait>abc<Enter><wait><shot a>170<Enter>65<Enter><wait pause><shot s>Q");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  const Screen& a = run.shot("a");
  EXPECT_EQ(a.rows[11], at_column(39, "abc"));
  EXPECT_EQ(a.rows[12], "");
  EXPECT_EQ(a.rows[13], AGAIN);
  EXPECT_EQ(a.cursor_row, 15);
  EXPECT_EQ(a.cursor_column, 1);
  EXPECT_EQ(a.bells, 0u);
  // The height is taken from the new line; the weight goes to its own place.
  const Screen& s = run.shot("s");
  EXPECT_EQ(s.rows[14], "170");
  EXPECT_EQ(s.rows[13], std::string(AGAIN) + std::string(39 - 1 - 18, ' ') + "65");
  EXPECT_EQ(s.colour_at(482, 379), 11);
}

TEST(EnterAgain, AfterAnOverflowTheMessageComesFirst) {
  const Outcome run = run_program(
      "<Enter><wait>32768<Enter><wait><shot a>170<Enter>65<Enter><wait pause><shot s>Q");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  const Screen& a = run.shot("a");
  EXPECT_EQ(a.rows[11], at_column(39, "32768"));
  EXPECT_EQ(a.rows[12], "");
  EXPECT_EQ(a.rows[13], OVERFLOW);
  EXPECT_EQ(a.rows[14], AGAIN);
  EXPECT_EQ(a.cursor_row, 16);
  EXPECT_EQ(a.cursor_column, 1);
  // The message reaches column 39, where the weight is then typed over its last character.
  const Screen& s = run.shot("s");
  EXPECT_EQ(s.rows[13], "計算結果がオーバーフローしました(ERR=665");
  EXPECT_EQ(s.rows[15], "170");
}

// Lines refused one after another move down three rows each; past row 24 the text window
// scrolls and the new line stays on row 24. Row 25 is never touched.
TEST(EnterAgain, RefusedLinesScrollTheWindowPastRow24) {
  const Outcome run = run_program(
      "<Enter><wait>x<Enter>x<Enter>x<Enter>x<Enter>x<Enter><wait><shot a>"
      "y<Enter><wait><shot b>170<Enter>65<Enter><wait pause><shot s>Q");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  // Lines on rows 12, 15, 18, 21 and 24: the last one's message and the new line scroll the
  // window by three rows.
  std::vector<std::string> a(25);
  a[8] = at_column(39, "x");
  for (int row : {11, 14, 17, 20, 23}) a[row - 1] = AGAIN;
  for (int row : {12, 15, 18, 21}) a[row - 1] = "x";
  EXPECT_EQ(run.shot("a").rows, a);
  EXPECT_EQ(run.shot("a").cursor_row, 24);

  std::vector<std::string> b(a.begin() + 3, a.begin() + 23);
  b.insert(b.end(), {"y", "", AGAIN, "", ""});
  EXPECT_EQ(run.shot("b").rows, b);
  EXPECT_EQ(run.shot("b").cursor_row, 24);
  EXPECT_EQ(run.shot("b").cursor_column, 1);

  // The accepted height's line end scrolls once more; the weight goes to row 14 all the same.
  const Screen& s = run.shot("s");
  EXPECT_EQ(s.rows[22], "170");
  EXPECT_EQ(s.rows[13], "x" + std::string(37, ' ') + "65");
  EXPECT_EQ(s.rows[24], "");
  EXPECT_EQ(s.colour_at(482, 379), 11);
}

// ---- Line editing and the cursor --------------------------------------------------------------

// Two-byte keys such as the arrows and function keys put nothing in the line.
TEST(LineEditing, BackspaceTakesBackTheLastCharacter) {
  const Outcome run = run_program(
      "<Enter><wait>17<Up>99<BS><F1><BS><wait><shot a>0<Enter>6<BS><BS>65<Enter><wait pause><shot "
      "s>Q");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.shot("a").rows[11], at_column(39, "17"));
  EXPECT_EQ(run.shot("a").cursor_column, 41);
  const Screen& s = run.shot("s");
  EXPECT_EQ(s.rows[11], at_column(39, "170"));
  EXPECT_EQ(s.rows[13], at_column(39, "65"));
  EXPECT_EQ(s.colour_at(482, 379), 11) << "170 cm and 65 kg";
}

TEST(LineEditing, TheCursorShowsAsALineWhileTypingAndIsHiddenOtherwise) {
  const Outcome run = run_program(
      "<wait><shot title><Enter><wait><shot height>170<Enter>65<Enter><wait pause><shot box>Q");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  struct Expected {
    const char* shot;
    bool shown;
    int row, column;
  };
  for (const Expected& e : {Expected{"title", false, 1, 1}, Expected{"height", true, 12, 39},
                            Expected{"box", false, 15, 1}}) {
    const Screen& s = run.shot(e.shot);
    EXPECT_EQ(s.form.shown, e.shown) << e.shot;
    EXPECT_EQ(s.form.start_line, 15) << e.shot;
    EXPECT_EQ(s.form.stop_line, 15) << e.shot;
    EXPECT_EQ(s.cursor_row, e.row) << e.shot;
    EXPECT_EQ(s.cursor_column, e.column) << e.shot;
  }
}

}  // namespace
}  // namespace program_test
