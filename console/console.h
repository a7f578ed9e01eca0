// The console operations through which the program does all of its screen and keyboard work:
// the text screen (80 x 25, text window rows 1 to 24) in front of the 640 x 400 graphics screen,
// the cursor, the text colour, line input, key polling, boxes on the graphics screen, and the
// break and pause keys. One console state for the whole run.
//
// Rows and columns count from 1. Text is Shift-JIS: a double-byte character takes two cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// Program start: takes the text screen over (the cursor position and form of the display are
// noted, and kept for end_program), installs the break and pause key handlers and forgets any
// earlier run's state. The text on the screen stays as it was; the current colour is 7.
void start();

// Colour 0 to 31: 0-7 black, blue, green, cyan, red, magenta, yellow, white; +8 reverse,
// +16 blink. The current colour of all later text, and the drawing colour of the graphics.
void set_text_colour(int colour);

// Moves the cursor (an omitted row or column keeps its value), sets its visibility (0 hidden,
// 1 shown) and its form. A start line without a stop line sets both to the start line.
void set_cursor(std::optional<int> row = std::nullopt, std::optional<int> column = std::nullopt,
                std::optional<int> visible = std::nullopt,
                std::optional<int> start_line = std::nullopt,
                std::optional<int> stop_line = std::nullopt);

// Spaces over rows 1 to 24, the cursor to row 1, column 1. The graphics are not touched.
void clear_text();
// As clear_text, then the graphics filled with palette entry 0 and row 25 blanked.
void clear_screen();

// The value as a space or a minus sign, its digits and a space; then the line is ended.
void print_number_line(int16_t value);
// The text at the cursor; then the line is ended.
void print_text_line(std::string_view text);

// Reads one line from the keyboard after printing the prompt, and gives its value; asks again
// (on the rows below) until the line is a number from -32768 to 32767.
int16_t read_integer(std::string_view prompt);

// Sounds the bell.
void beep();

// The next key without waiting: "" when none waits, one byte for a character key, two bytes
// (a zero byte, then the key's code) for a key without a one-byte code.
std::string poll_key();

// Fills the rectangle between the two corners (both included, clipped to the screen) with the
// palette entry, one horizontal line after another. The text cursor does not move.
void fill_box(int x1, int y1, int x2, int y2, int colour);

// Sets the graphics screen up once more (which clears it), gives the cursor back its form and
// visibility of program start, gives back the break keys and ends with exit code 0.
[[noreturn]] void end_program();

// Acts on the break and pause keys pressed since the last check: holds on CTRL+S until CTRL+S
// again (CTRL+C ends the hold alone, STOP ends it and breaks); breaks on STOP or CTRL+C.
void step_check();

// ---- The line conversion of read_integer, on its own ------------------------------------------
struct LineValue {
  enum class Kind {
    value,         // a number in range with nothing but blanks around it (or an empty line)
    overflow,      // a number whose rounded value lies outside -32768 to 32767
    not_a_number,  // no number, or something other than blanks after it
  };
  Kind kind = Kind::value;
  int16_t value = 0;  // for Kind::value
};
// Optional sign, digits, optional fraction and exponent, blanks around it; rounded to the
// nearest integer, ties to even. A blank or empty line is 0.
LineValue convert_line(std::string_view text);

// The console's messages, in Shift-JIS as they appear on the screen.
namespace message {
// 計算結果がオーバーフローしました(ERR=6)
inline constexpr std::string_view OVERFLOW_ERROR =
    "\x8c\x76\x8e\x5a\x8c\x8b\x89\xca\x82\xaa\x83\x49\x81\x5b\x83\x6f\x81\x5b\x83\x74\x83\x8d"
    "\x81\x5b\x82\xb5\x82\xdc\x82\xb5\x82\xbd(ERR=6)";
// 再入力してください
inline constexpr std::string_view ENTER_AGAIN =
    "\x8d\xc4\x93\xfc\x97\xcd\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2";
inline constexpr std::string_view BREAK = "*Break*";
// 何かキーを押してください
inline constexpr std::string_view PRESS_ANY_KEY =
    "\x89\xbd\x82\xa9\x83\x4c\x81\x5b\x82\xf0\x89\x9f\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3"
    "\x82\xa2";
}  // namespace message

}  // namespace console
