// The console operations on their own, on a machine fresh from power-on.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc98.h"
#include "platform/renderer.h"
#include "tests/case_name.h"

namespace program_test {
namespace {

using console::LineValue;
using Kind = LineValue::Kind;

// No key is left to type.
struct NoKey {};

// Drives the console operations directly and checks what they leave in the machine: text cells,
// page planes, cursor and keyboard state. Each test starts from a reset machine on which the
// console has been started, types its keys ahead, calls an operation and reads the outcome through
// the small helpers. The machine is shared by all tests, so TearDown puts back the hooks and the
// keyboard capacity that SetUp changed. The line conversion is tested as a plain function, without
// the fixture.
class Console : public testing::Test {
 protected:
  void SetUp() override {
    pc98::reset();
    capacity_ = pc98::machine().keyboard.capacity;
    pc98::machine().keyboard.capacity = 1024;  // room for every key a test types ahead
    // Reading past the typed keys throws instead of waiting, so a test that types too few ends
    // with an exception and does not hang.
    pc98::machine().hooks.key_wait = [] { throw NoKey{}; };
    console::start();
  }
  void TearDown() override {
    pc98::machine().hooks = pc98::Hooks{};
    // Restores the value saved in SetUp, so the enlarged buffer does not carry over to tests that
    // expect the usual one.
    pc98::machine().keyboard.capacity = capacity_;
  }

  // Rows count from 1 here and from 0 in the vector. Trailing blanks are already gone, so an empty
  // row compares equal to an empty string.
  static std::string row(int r) { return pc98::text_rows_utf8(pc98::machine())[r - 1]; }
  // Types byte by byte, so it suits single-byte keys; keys with longer codes go through type_key
  // directly.
  static void type(const std::string& keys) {
    for (char c : keys) pc98::type_key(std::string(1, c));
  }
  // Gathers one bit from each plane of page 0, at 80 bytes a line with the leftmost pixel in bit
  // 7. Pixel 9, 2 is bit 0x40 of byte 161. It gives the palette index and not the colour shown, so
  // palette changes do not affect it.
  static int colour_at(int x, int y) {
    const pc98::Page& page = pc98::machine().pages[0];
    int colour = 0;
    for (int p = 0; p < 4; ++p) {
      if (page.planes[p][y * 80 + x / 8] & (0x80 >> (x % 8))) colour |= 1 << p;
    }
    return colour;
  }
  static int cursor_row() { return pc98::machine().text.cursor_row; }
  static int cursor_column() { return pc98::machine().text.cursor_column; }

 private:
  std::size_t capacity_ = 0;
};

// ---- The line conversion ----------------------------------------------------------------------

struct ConversionCase {
  const char* text;
  Kind kind;
  int16_t value;
};
std::string case_what(const ConversionCase& c) {
  return "text_" + test_support::spelled(c.text);
}

void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesTheRoundedValueOrAsksAgain) {
  const ConversionCase c = GetParam();
  const LineValue v = console::convert_line(c.text);
  EXPECT_EQ(v.kind, c.kind);
  // The value counts only for a converted line; the zeros beside the other kinds in the table are
  // fillers.
  if (c.kind == Kind::value) {
    EXPECT_EQ(v.value, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Conversion,
    testing::Values(
        ConversionCase{"", Kind::value, 0}, ConversionCase{"   ", Kind::value, 0},
        ConversionCase{"000170", Kind::value, 170}, ConversionCase{"+65", Kind::value, 65},
        ConversionCase{"-5", Kind::value, -5}, ConversionCase{"-0", Kind::value, 0},
        ConversionCase{"  170  ", Kind::value, 170},
        ConversionCase{"170.5", Kind::value, 170},  // ties to even
        ConversionCase{"171.5", Kind::value, 172}, ConversionCase{"170.50001", Kind::value, 171},
        ConversionCase{"170.4999", Kind::value, 170}, ConversionCase{"-2.5", Kind::value, -2},
        ConversionCase{".5", Kind::value, 0}, ConversionCase{"0.51", Kind::value, 1},
        ConversionCase{"7.", Kind::value, 7}, ConversionCase{"1.7e2", Kind::value, 170},
        ConversionCase{"17E+1", Kind::value, 170}, ConversionCase{"1700e-1", Kind::value, 170},
        ConversionCase{"1.7D2", Kind::value, 170}, ConversionCase{"1e-99999", Kind::value, 0},
        ConversionCase{"0e99999", Kind::value, 0}, ConversionCase{"32767", Kind::value, 32767},
        ConversionCase{"-32768", Kind::value, -32768},
        ConversionCase{"-32768.5", Kind::value, -32768},
        ConversionCase{"32767.4", Kind::value, 32767}, ConversionCase{"32768", Kind::overflow, 0},
        ConversionCase{"32767.5", Kind::overflow, 0},  // rounds to 32768
        ConversionCase{"-32769", Kind::overflow, 0},
        ConversionCase{"99999999999999999999", Kind::overflow, 0},
        ConversionCase{"4e4", Kind::overflow, 0}, ConversionCase{"1e99999", Kind::overflow, 0},
        ConversionCase{"99999abc", Kind::overflow, 0},  // the range is tested first
        ConversionCase{"abc", Kind::not_a_number, 0},
        ConversionCase{"170cm", Kind::not_a_number, 0},
        ConversionCase{"1,5", Kind::not_a_number, 0}, ConversionCase{"1 2", Kind::not_a_number, 0},
        ConversionCase{"1e", Kind::not_a_number, 0}, ConversionCase{"1e+", Kind::not_a_number, 0},
        ConversionCase{"-", Kind::not_a_number, 0}, ConversionCase{".", Kind::not_a_number, 0},
        ConversionCase{"- 5", Kind::not_a_number, 0}, ConversionCase{"++5", Kind::not_a_number, 0}),
    test_support::CaseName{});

// ---- read_integer -----------------------------------------------------------------------------

TEST_F(Console, ReadIntegerEchoesAtTheCursorAndReturnsTheValue) {
  console::set_text_colour(4);
  console::set_cursor(5, 10);
  // The line reads as -12.5, which rounds to the even -12. The space typed after it does not show
  // in the row check, because trailing blanks are dropped there.
  type("  -0012.5 \r");
  EXPECT_EQ(console::read_integer(""), -12);
  EXPECT_EQ(row(5), std::string(9, ' ') + "  -0012.5");
  // The echo starts in column 10, so column 12 holds the minus sign after two spaces.
  EXPECT_EQ(pc98::text_get(5, 12).attr, 0x41) << "echoed in red";
  EXPECT_EQ(cursor_row(), 6);
  EXPECT_EQ(cursor_column(), 1);
}

TEST_F(Console, ReadIntegerPrintsItsPromptAndTheMessagesInTheCurrentColour) {
  console::set_text_colour(6);
  console::set_cursor(2, 1);
  // The first number is out of range, so the messages appear and the prompt is printed again
  // before 42 is taken. Row 3 stays empty between the refused line and the messages.
  type("99999\r42\r");
  EXPECT_EQ(console::read_integer("N="), 42);
  EXPECT_EQ(row(2), "N=99999");
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(row(4), "計算結果がオーバーフローしました(ERR=6)");
  EXPECT_EQ(row(5), "再入力してください");
  EXPECT_EQ(row(6), "N=42");
  EXPECT_EQ(pc98::text_get(4, 1).attr, 0xc1) << "yellow";
  EXPECT_EQ(pc98::text_get(5, 2).code, 0x3a46 | pc98::TEXT_RIGHT_HALF) << "再 in two cells";
}

// A line holds what fits on its row: the cursor stays in column 80 and nothing wraps.
TEST_F(Console, ReadIntegerStopsTakingCharactersAtTheRowsEnd) {
  console::set_cursor(3, 1);
  // Of the hundred digits 79 are kept, in columns 1 to 79. That number overflows, so the second
  // line is needed for the call to return.
  type(std::string(100, '7') + "\r5\r");
  EXPECT_EQ(console::read_integer(""), 5);
  EXPECT_EQ(row(3), std::string(79, '7'));
  EXPECT_EQ(row(4), "");
  EXPECT_EQ(row(5), "計算結果がオーバーフローしました(ERR=6)");
  EXPECT_EQ(row(6), "再入力してください");
  EXPECT_EQ(row(7), "5");
}

TEST_F(Console, ReadIntegerNoticesABreakWhileItWaits) {
  console::set_cursor(1, 1);
  type("12");
  // The first wait presses the break key and the second throws. Without the flag the hook would
  // press it again at each wait and the test would have no end.
  pc98::machine().hooks.key_wait = [pressed = false]() mutable {
    if (pressed) throw NoKey{};
    pressed = true;
    pc98::press(pc98::ControlKey::ctrl_c);
  };
  EXPECT_THROW(console::read_integer(""), NoKey) << "the break waits for a key";
  // The break message follows the echoed characters on the same row, and the request for a key
  // goes on the next one.
  EXPECT_EQ(row(1), "12*Break*");
  EXPECT_EQ(row(2), "何かキーを押してください");
}

// ---- Writing text -----------------------------------------------------------------------------

struct NumberCase {
  int16_t value;
  const char* text;
};
std::string case_what(const NumberCase& c) {
  return "value_" + test_support::number(c.value);
}

class NumberLines : public Console, public testing::WithParamInterface<NumberCase> {};

TEST_P(NumberLines, PrintSignDigitsAndASpace) {
  // Fills the row first, so that the check shows exactly which cells the number overwrites.
  for (int column = 1; column <= 80; ++column) pc98::text_put(3, column, 'x', 0xe1);
  console::set_cursor(3, 7);
  console::print_number_line(GetParam().value);
  const std::string text = GetParam().text;
  // For -31 the number takes columns 7 to 9 and its space column 10, which leaves 70 of the
  // filling characters to the right. A number that is not negative has a blank in the place of the
  // sign.
  EXPECT_EQ(row(3), std::string(6, 'x') + text + " " + std::string(80 - 6 - text.size() - 1, 'x'));
  EXPECT_EQ(cursor_row(), 4);
  EXPECT_EQ(cursor_column(), 1);
}

INSTANTIATE_TEST_SUITE_P(Values, NumberLines,
                         testing::Values(NumberCase{0, " 0"}, NumberCase{2, " 2"},
                                         NumberCase{-31, "-31"}, NumberCase{32767, " 32767"},
                                         NumberCase{-32768, "-32768"}),
                         test_support::CaseName{});

TEST_F(Console, TextColoursBecomeAttributes) {
  // The two arrays run in parallel. Colour bits 1, 2 and 4 become 0x20, 0x80 and 0x40, 8 adds 0x04
  // and 16 adds 0x02, all on top of 0x01; so 31 gives 0xe7.
  const int colours[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 31};
  const uint8_t attrs[] = {0x01, 0x21, 0x81, 0xa1, 0x41, 0x61, 0xc1, 0xe1, 0x05, 0x03, 0xe7};
  console::set_cursor(1, 1);
  for (std::size_t i = 0; i < std::size(colours); ++i) {
    console::set_text_colour(colours[i]);
    console::print_text_line("x");
    // Each line end moves the cursor down one row, so entry i is found on row i + 1.
    EXPECT_EQ(pc98::text_get(static_cast<int>(i) + 1, 1).attr, attrs[i]) << colours[i];
  }
}

TEST_F(Console, ALineEndsBeforeACharacterThatWouldPassColumn80) {
  console::set_cursor(1, 1);
  console::print_text_line(std::string(80, 'a'));  // fills the row: one line end only
  // The 81st character goes to row 3, and the line end after it leaves row 4 untouched.
  console::print_text_line(std::string(81, 'b'));
  console::set_cursor(5, 79);
  // The first character takes column 79. The next needs two cells and only column 80 is left, so
  // it moves whole to row 6.
  console::print_text_line("c\x8d\xc4");  // 再 does not fit in column 80
  EXPECT_EQ(row(1), std::string(80, 'a'));
  EXPECT_EQ(row(2), std::string(80, 'b'));
  EXPECT_EQ(row(3), "b");
  EXPECT_EQ(row(4), "");
  EXPECT_EQ(row(5), std::string(78, ' ') + "c");
  EXPECT_EQ(row(6), "再");
  EXPECT_EQ(cursor_row(), 7);
}

TEST_F(Console, EndingLineOn24ScrollsRows1To24Only) {
  console::set_cursor(1, 1);
  console::print_text_line("top");
  console::print_text_line("second");
  // Written straight to text memory, because the row lies outside the part that scrolls and must
  // survive it.
  pc98::text_put(25, 1, 'k', 0xe1);
  console::set_cursor(24, 1);
  // The line end on row 24 moves everything up by one: the first row is lost, the new text ends on
  // row 23, and the cursor stays on the emptied row 24.
  console::print_text_line("last");
  EXPECT_EQ(row(1), "second");
  EXPECT_EQ(row(23), "last");
  EXPECT_EQ(row(24), "");
  EXPECT_EQ(row(25), "k");
  EXPECT_EQ(cursor_row(), 24);
  console::print_text_line("more");
  EXPECT_EQ(row(22), "last");
  EXPECT_EQ(row(23), "more");
}

TEST_F(Console, FiveSpacesAtTheFieldBlankItsColumnsAndEndTheLine) {
  console::set_cursor(12, 37);
  console::print_text_line("abcdefghij");
  console::set_cursor(12, 39);
  // Printed spaces overwrite like other characters: columns 39 to 43 lose "cdefg", and "hij" from
  // column 44 on stays.
  console::print_text_line("     ");
  EXPECT_EQ(row(12), std::string(36, ' ') + "ab     hij");
  EXPECT_EQ(cursor_row(), 13);
  EXPECT_EQ(cursor_column(), 1);
}

// ---- Screen set-up and clears -----------------------------------------------------------------

TEST_F(Console, TheFirstScreenOperationSetsTheGraphicsUp) {
  // Marks both pages, so the check can tell a real clearing from pages that were empty anyway.
  pc98::machine().pages[1].planes[2][100] = 0xff;
  pc98::machine().pages[0].planes[0][7] = 0x0f;
  pc98::machine().hooks.key_wait = nullptr;
  // Sound, key polling and the step check must not trigger the set-up, so a program that has only
  // done these still has its pages as they were.
  console::beep();
  console::poll_key();
  console::step_check();
  EXPECT_FALSE(pc98::machine().gbios.set_up) << "no screen operation yet";
  console::set_text_colour(0);
  EXPECT_TRUE(pc98::machine().gbios.set_up);
  EXPECT_EQ(pc98::machine().pages[1].planes[2][100], 0) << "page 1 cleared";
  EXPECT_EQ(pc98::machine().pages[0].planes[0][7], 0) << "page 0 cleared";
  EXPECT_EQ(pc98::machine().display.draw_page, 0);
  EXPECT_EQ(pc98::machine().display.shown_page, 0);
  console::print_text_line("x");
  // Marks the page again after the set-up; a second set-up would wipe the mark.
  pc98::machine().pages[0].planes[0][7] = 0x0f;
  console::set_text_colour(7);
  EXPECT_EQ(pc98::machine().pages[0].planes[0][7], 0x0f) << "set up once only";
}

TEST_F(Console, ClearTextLeavesTheGraphicsAndClearScreenFillsThemWithEntry0) {
  console::set_text_colour(7);
  console::fill_box(0, 0, 639, 399, 9);
  // Makes entry 0 white, so that a clear which looks for black instead of using index 0 would
  // leave other values in the planes.
  pc98::machine().display.palette[0] = pc98::Colour{15, 15, 15};
  console::set_cursor(24, 70);
  // Ending this line on row 24 scrolls it to row 23, which is why the check after the clear looks
  // there.
  console::print_text_line("text");
  // Row 25 tells the two clears apart: clear_text leaves it, while clear_screen empties it.
  pc98::text_put(25, 3, 'f', 0xe1);
  console::clear_text();
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(row(25), "  f") << "row 25 is not in the text window";
  EXPECT_EQ(colour_at(320, 200), 9);
  EXPECT_EQ(cursor_row(), 1);
  EXPECT_EQ(cursor_column(), 1);

  console::set_cursor(10, 10);
  console::print_text_line("again");
  console::clear_screen();
  EXPECT_EQ(row(10), "");
  EXPECT_EQ(row(25), "");
  for (int y : {0, 200, 399}) {
    for (int x : {0, 333, 639}) EXPECT_EQ(colour_at(x, y), 0) << x << "," << y;
  }
  // Cleared cells take the attribute of the current text colour, here 7.
  EXPECT_EQ(pc98::text_get(10, 10).attr, 0xe1);
  EXPECT_EQ(cursor_row(), 1);
  EXPECT_EQ(cursor_column(), 1);
}

// ---- Boxes ------------------------------------------------------------------------------------

struct BoxCase {
  int x1, y1, x2, y2;
  // A result that is wholly off the screen is written as left 1 and right 0, so no x lies between
  // them and every pixel is expected to be 0.
  int left, top, right, bottom;  // what is filled; left > right when nothing
};
std::string case_what(const BoxCase& c) {
  return "from_" + test_support::number(c.x1) + "_" + test_support::number(c.y1) + "_to_" +
         test_support::number(c.x2) + "_" + test_support::number(c.y2);
}

class Boxes : public Console, public testing::WithParamInterface<BoxCase> {};

TEST_P(Boxes, FillFromCornerToCornerClippedToTheScreen) {
  const BoxCase c = GetParam();
  console::set_cursor(3, 4);
  console::fill_box(c.x1, c.y1, c.x2, c.y2, 11);
  // Looks at every pixel of the page, so a box one pixel too large or a stray write elsewhere also
  // fails.
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      const bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
      ASSERT_EQ(colour_at(x, y), inside ? 11 : 0) << x << "," << y;
    }
  }
  // Drawing a box must not move the text cursor set before it.
  EXPECT_EQ(cursor_row(), 3);
  EXPECT_EQ(cursor_column(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, Boxes,
    testing::Values(BoxCase{428, 379, 456, 385, 428, 379, 456, 385},
                    BoxCase{456, 385, 428, 379, 428, 379, 456, 385},  // corners in any order
                    BoxCase{5, 5, 5, 5, 5, 5, 5, 5},                  // one pixel
                    BoxCase{-20, -3, 2, 1, 0, 0, 2, 1},               // clipped
                    BoxCase{630, 390, 900, 1000, 630, 390, 639, 399},
                    BoxCase{-9, 10, -1, 20, 1, 0, 0, 0},  // wholly off the screen
                    BoxCase{650, 10, 700, 20, 1, 0, 0, 0}),
    test_support::CaseName{});

// ---- Cursor -----------------------------------------------------------------------------------

TEST_F(Console, SetCursorMovesAndFormsTheCursor) {
  // A reference into the machine, so each check sees the form left by the latest call.
  const pc98::CursorForm& form = pc98::machine().text.form;
  // The arguments are row, column, visibility, start line and stop line; an absent one keeps its
  // present value, except that a start line given alone also sets the stop line.
  console::set_cursor(std::nullopt, std::nullopt, 0, 15);
  EXPECT_FALSE(form.shown);
  EXPECT_EQ(form.start_line, 15);
  EXPECT_EQ(form.stop_line, 15) << "a start line alone sets both";
  EXPECT_EQ(cursor_row(), 1) << "the position is kept";

  console::set_cursor(7, 33);
  EXPECT_FALSE(form.shown) << "the visibility is kept";
  EXPECT_EQ(form.start_line, 15);
  EXPECT_EQ(cursor_row(), 7);
  EXPECT_EQ(cursor_column(), 33);

  // Leaves out only the row, so the column and the form change while row 7 stays.
  console::set_cursor(std::nullopt, 5, 1, 2, 9);
  EXPECT_TRUE(form.shown);
  EXPECT_EQ(form.start_line, 2);
  EXPECT_EQ(form.stop_line, 9);
  EXPECT_EQ(cursor_row(), 7);
  EXPECT_EQ(cursor_column(), 5);
}

TEST_F(Console, EndProgramGivesBackWhatTheProgramTook) {
  EXPECT_TRUE(pc98::machine().keyboard.break_keys_taken);
  console::set_cursor(1, 1, 0, 0);
  console::fill_box(0, 0, 10, 10, 3);
  try {
    console::end_program();
  } catch (const pc98::ProgramExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  const pc98::Machine& m = pc98::machine();
  EXPECT_TRUE(m.text.form.shown);
  EXPECT_EQ(m.text.form.start_line, 0);
  EXPECT_EQ(m.text.form.stop_line, 15);
  EXPECT_FALSE(m.keyboard.break_keys_taken);
  EXPECT_TRUE(m.keyboard.dos_break_check);
  EXPECT_EQ(colour_at(5, 5), 0) << "the graphics are set up again, and so cleared";
}

// ---- Keys -------------------------------------------------------------------------------------

TEST_F(Console, PollKeyGivesOneAndTwoByteKeysInOrderWithoutWaiting) {
  pc98::machine().hooks.key_wait = nullptr;
  EXPECT_EQ(console::poll_key(), "");
  pc98::type_key("Q");
  // A function key comes back from a single poll as two bytes, a zero and then its code, so
  // callers must compare the whole string and its length.
  pc98::type_key(pc98::key::function_key(1));
  pc98::type_key("\r");
  EXPECT_EQ(console::poll_key(), "Q");
  // Built from a list of characters, because a string made from a literal would stop at the
  // leading zero byte.
  EXPECT_EQ(console::poll_key(), std::string({'\0', '\x3b'}));
  EXPECT_EQ(console::poll_key(), "\r");
  EXPECT_EQ(console::poll_key(), "");
}

}  // namespace
}  // namespace program_test
