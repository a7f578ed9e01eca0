// The keyboard buffer, the break and pause keys, and DOS console output on the text screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/platform/machine_fixture.h"

namespace pc98 {
namespace {

// Keys go into the machine through type_key as strings of one or two bytes and come out a byte at
// a time through dos_direct_in, which this helper calls until it gives nothing. Break and pause
// keys go in through press and are kept in a list of their own. For console output the tests place
// the cursor, send bytes through the DOS output calls, and read back the cells, the cursor and the
// bell count. The machine comes from MachineTest, and several tests change its key capacity or
// hooks first.
std::vector<int> drain_keys() {
  std::vector<int> bytes;
  while (auto c = dos_direct_in()) bytes.push_back(*c);
  return bytes;
}

// ---- Keyboard ----

TEST_F(MachineTest, KeysComeOutInOrderOneAndTwoByteAlike) {
  EXPECT_TRUE(type_key("q"));
  EXPECT_TRUE(type_key(key::UP));
  EXPECT_TRUE(type_key(std::string(1, key::ENTER)));
  EXPECT_TRUE(type_key(key::function_key(10)));
  // Four keys give six bytes: the arrow and the function key each come as a zero followed by a
  // second byte, and that zero must not be taken for "no key".
  EXPECT_EQ(drain_keys(), (std::vector<int>{'q', 0x00, 0x48, 13, 0x00, 0x44}));
  EXPECT_FALSE(dos_direct_in().has_value()) << "an empty buffer gives no key and does not wait";
}

TEST(KeyTable, FunctionKeysAndArrows) {
  // The strings are built from character lists because a plain literal would end at its leading
  // zero byte. Function keys are numbered in a row: 0x3b for the first, and nine more is 0x44 for
  // the tenth.
  EXPECT_EQ(key::function_key(1), std::string({'\0', '\x3b'}));
  EXPECT_EQ(key::function_key(10), std::string({'\0', '\x44'}));
  EXPECT_EQ(key::LEFT, std::string({'\0', '\x4b'}));
  EXPECT_EQ(key::RIGHT, std::string({'\0', '\x4d'}));
  EXPECT_EQ(key::DOWN, std::string({'\0', '\x50'}));
}

struct CapacityCase {
  // Counted in keys, not bytes.
  std::size_t capacity;
  std::vector<std::string> typed;
  // What type_key answers for each typed key, in the same order.
  std::vector<bool> taken;
};
std::string case_what(const CapacityCase& c) {
  return "capacity_" + std::to_string(c.capacity) + "_typed_" +
         test_support::joined(c.typed,
                              [](const std::string& k) { return test_support::spelled(k); });
}

class KeyBuffer : public MachineTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(KeyBuffer, AFullBufferDropsTheKey) {
  m().keyboard.capacity = GetParam().capacity;
  std::vector<bool> taken;
  // Collects the bytes of accepted keys, so the comparison at the end also catches a refused key
  // that left part of itself in the buffer.
  std::string expected;
  for (const std::string& k : GetParam().typed) {
    taken.push_back(type_key(k));
    if (taken.back()) expected += k;
  }
  EXPECT_EQ(taken, GetParam().taken);
  std::string got;
  for (int c : drain_keys()) got += static_cast<char>(c);
  EXPECT_EQ(got, expected);
}

// In the second case UP and DOWN put four bytes into a buffer of capacity 2 and both are taken;
// the single byte of "x" is then refused, as the places are gone.
INSTANTIATE_TEST_SUITE_P(Capacities, KeyBuffer,
                         ::testing::Values(CapacityCase{2, {"a", "b", "c"}, {true, true, false}},
                                           // A two-byte key takes one place.
                                           CapacityCase{
                                               2, {key::UP, key::DOWN, "x"}, {true, true, false}},
                                           CapacityCase{1, {"a", "b"}, {true, false}}),
                         test_support::CaseName{});

// The capacity is left alone here, so this pins the default of 16. Each key is one byte, which
// lets the byte count stand for the key count.
TEST_F(MachineTest, SixteenKeysFitAndTheSeventeenthIsDropped) {
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(type_key(std::string(1, static_cast<char>('a' + i))));
  EXPECT_FALSE(type_key("z"));
  EXPECT_EQ(drain_keys().size(), 16u);
  EXPECT_TRUE(type_key("z")) << "room again once the keys are read";
}

TEST_F(MachineTest, BreakAndPauseKeysAreRecordedAndNeverBuffered) {
  // With room for one key and that room taken, a control key sent through the buffer would be
  // lost; all three must still be recorded, in the order pressed.
  m().keyboard.capacity = 1;
  type_key("a");  // the buffer is full
  press(ControlKey::ctrl_s);
  press(ControlKey::stop);
  press(ControlKey::ctrl_c);
  EXPECT_EQ(m().keyboard.controls,
            (std::deque<ControlKey>{ControlKey::ctrl_s, ControlKey::stop, ControlKey::ctrl_c}));
  EXPECT_EQ(drain_keys(), (std::vector<int>{'a'}));
  // This is the fourth press recorded. Reading the keys above did not remove the first three, and
  // the flush must not either.
  press(ControlKey::stop);
  dos_flush_keys();
  EXPECT_EQ(m().keyboard.controls.size(), 4u) << "discarding keys leaves the presses recorded";
}

TEST_F(MachineTest, DiscardingKeysTakesTheSecondByteOfAHalfReadKeyToo) {
  type_key(key::UP);
  type_key("b");
  // This takes the zero of UP and leaves its 0x48 waiting. If the flush dropped whole keys alone,
  // the next poll would return 0x48, which reads as the letter H.
  EXPECT_EQ(dos_direct_in(), std::optional<uint8_t>(0));
  dos_flush_keys();
  EXPECT_FALSE(dos_direct_in().has_value());
}

TEST_F(MachineTest, APollOfAnEmptyBufferCallsTheKeyWaitHook) {
  int waits = 0;
  // The hook runs inside the poll that finds the buffer empty. On its first call it types nothing
  // and the poll gives no key; on its second it types "k", and that same poll returns it, so the
  // buffer has to be looked at again after the hook.
  m().hooks.key_wait = [&] {
    ++waits;
    if (waits == 2) type_key("k");  // the front end delivers a key while asked
  };
  EXPECT_FALSE(dos_direct_in().has_value());
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(dos_direct_in(), std::optional<uint8_t>('k'));
  EXPECT_EQ(waits, 2);
  type_key("m");
  EXPECT_EQ(dos_direct_in(), std::optional<uint8_t>('m'));
  EXPECT_EQ(waits, 2) << "no wait while a key is there";
}

TEST_F(MachineTest, BreakKeysTakenAndGivenBack) {
  // Taking the keys also turns off DOS's own break check, and giving them back restores it; the
  // two flags move in opposite directions.
  take_break_keys();
  EXPECT_TRUE(m().keyboard.break_keys_taken);
  EXPECT_FALSE(m().keyboard.dos_break_check);
  give_back_break_keys();
  EXPECT_FALSE(m().keyboard.break_keys_taken);
  EXPECT_TRUE(m().keyboard.dos_break_check);
}

// ---- DOS console output ----

struct Cell {
  // Rows and columns count from 1, as on the 80-column screen.
  int row, column;
  // A double-byte character fills two cells: the left one holds its JIS code and the right one the
  // same code with 0x8000 added, such as 0x3021 and 0xb021.
  uint16_t code;
};

struct ConsoleCase {
  const char* what;
  int row, column;    // the cursor before
  std::string bytes;  // written through DOS 0x02
  std::vector<Cell> cells;
  int end_row, end_column;
  int bells;
};

class ConsoleOutput : public MachineTest, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleOutput, WritesAtTheCursor) {
  const ConsoleCase& c = GetParam();
  text_set_cursor_position(c.row, c.column);
  // Plain char may be signed; the cast passes bytes from 0x80 up, such as the first of a Shift-JIS
  // pair, as their unsigned values.
  for (char b : c.bytes) dos_write_char(static_cast<uint8_t>(b));
  for (const Cell& cell : c.cells) {
    EXPECT_EQ(text_get(cell.row, cell.column).code, cell.code)
        << c.what << ": row " << cell.row << " column " << cell.column;
    // Holds for the listed cells that were never written as well: blanks carry the white attribute
    // too.
    EXPECT_EQ(text_get(cell.row, cell.column).attr, ATTR_WHITE) << c.what;
  }
  EXPECT_EQ(m().text.cursor_row, c.end_row) << c.what;
  EXPECT_EQ(m().text.cursor_column, c.end_column) << c.what;
  EXPECT_EQ(m().bells, static_cast<uint64_t>(c.bells)) << c.what;
}

// Shift-JIS 0x88 0x9f becomes JIS 0x3021: the first byte gives (0x88 - 0x81) * 2 + 0x21 = 0x2f,
// plus 1 because the second is at least 0x9f, and the second gives 0x9f - 0x7e = 0x21. At column
// 80 a single character still fits and the next starts the row below, but a pair needs two cells,
// so it moves down whole and leaves column 80 blank.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ConsoleOutput,
    ::testing::Values(
        ConsoleCase{"characters", 1, 1, "AB", {{1, 1, 'A'}, {1, 2, 'B'}, {1, 3, 0x20}}, 1, 3, 0},
        ConsoleCase{"CR", 3, 5, "AB\rC", {{3, 5, 'A'}, {3, 6, 'B'}, {3, 1, 'C'}}, 3, 2, 0},
        ConsoleCase{"LF keeps the column", 3, 5, "A\nB", {{3, 5, 'A'}, {4, 6, 'B'}}, 4, 7, 0},
        ConsoleCase{"CR LF", 3, 5, "A\r\nB", {{4, 1, 'B'}}, 4, 2, 0},
        ConsoleCase{"BS", 2, 1, "AB\bC", {{2, 1, 'A'}, {2, 2, 'C'}}, 2, 3, 0},
        ConsoleCase{"BS at column 1", 2, 1, "\bA", {{2, 1, 'A'}}, 2, 2, 0},
        ConsoleCase{"BEL", 2, 4, "\a\a", {{2, 4, 0x20}}, 2, 4, 2},
        ConsoleCase{
            "Shift-JIS pair", 5, 10, "\x88\x9f", {{5, 10, 0x3021}, {5, 11, 0xb021}}, 5, 12, 0},
        ConsoleCase{"two pairs",
                    5,
                    10,
                    "\x82\xa0\x81\x40",
                    {{5, 10, 0x2422}, {5, 11, 0xa422}, {5, 12, 0x2121}, {5, 13, 0xa121}},
                    5,
                    14,
                    0},
        ConsoleCase{"half-width katakana is one cell",
                    5,
                    10,
                    "\xb1\xdf",
                    {{5, 10, 0xb1}, {5, 11, 0xdf}},
                    5,
                    12,
                    0},
        ConsoleCase{"past column 80", 7, 80, "XY", {{7, 80, 'X'}, {8, 1, 'Y'}}, 8, 2, 0},
        ConsoleCase{"a pair that would cross column 80 goes to the next row",
                    7,
                    80,
                    "\x88\x9f",
                    {{7, 80, 0x20}, {8, 1, 0x3021}, {8, 2, 0xb021}},
                    8,
                    3,
                    0}),
    test_support::CaseName{});

TEST_F(MachineTest, TheBellHookRingsForEveryBel) {
  int rings = 0;
  m().hooks.bell = [&] { ++rings; };
  // Both output calls treat 7 as a bell and ring the hook as well as the counter; the letter after
  // them does neither.
  dos_direct_out(7);
  dos_write_char(7);
  dos_direct_out('A');
  EXPECT_EQ(rings, 2);
  EXPECT_EQ(m().bells, 2u);
}

TEST_F(MachineTest, ALineFeedOnRow24ScrollsTheTextWindow) {
  // Rows 1 to 24 get the letters A to X, so after the scroll row r must hold the letter of row r +
  // 1, which is 'A' + r. The unusual attribute 0x41 shows that attributes move along with the
  // characters.
  for (int r = 1; r <= 24; ++r) text_put(r, 1, static_cast<uint16_t>('A' + r - 1), 0x41);
  text_put(25, 1, '#', ATTR_WHITE);
  text_set_cursor_position(24, 3);
  dos_write_char('\n');
  EXPECT_EQ(m().text.cursor_row, 24);
  EXPECT_EQ(m().text.cursor_column, 3);
  for (int r = 1; r <= 23; ++r) {
    EXPECT_EQ(text_get(r, 1).code, 'A' + r) << r;
    EXPECT_EQ(text_get(r, 1).attr, 0x41) << r;
  }
  EXPECT_EQ(text_get(24, 1).code, 0x20);
  // The row that opens up at the bottom is blank in white and does not inherit the 0x41 of the row
  // that moved away.
  EXPECT_EQ(text_get(24, 1).attr, ATTR_WHITE);
  EXPECT_EQ(text_get(25, 1).code, '#') << "row 25 stays out of the window";
}

TEST_F(MachineTest, WritingPastColumn80OnRow24ScrollsToo) {
  text_put(1, 1, 'T', ATTR_WHITE);
  text_put(2, 1, 'U', ATTR_WHITE);
  text_set_cursor_position(24, 80);
  // X goes into the last cell of the window, so Y has no row below to go to. The window moves up
  // by one: X ends on row 23, Y starts row 24, and the T of row 1 is replaced by the U from row 2.
  dos_write_char('X');
  dos_write_char('Y');
  EXPECT_EQ(text_get(1, 1).code, 'U');
  EXPECT_EQ(text_get(23, 80).code, 'X');
  EXPECT_EQ(text_get(24, 1).code, 'Y');
  EXPECT_EQ(m().text.cursor_row, 24);
  EXPECT_EQ(m().text.cursor_column, 2);
}

}  // namespace
}  // namespace pc98
