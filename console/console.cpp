#include "console/console.h"

#include <algorithm>
#include <optional>

#include "platform/pc98.h"
#include "platform/text_codes.h"

namespace console {

namespace {

constexpr int WINDOW_LAST_ROW = 24;  // rows 1-24 are the text window; 25 the function-key row
constexpr uint8_t CELL_LINES_LESS_ONE = 15;
constexpr uint64_t BREAK_WAIT_NS = 300'000'000;  // the moment between the break text and its key

struct State {
  int row = 1;
  int column = 1;  // 81 after a character in column 80: the next character ends the line first
  bool visible = true;
  uint8_t start_line = 0;
  uint8_t stop_line = 15;
  bool blink = true;
  int colour = 7;
  bool set_up = false;
  pc98::CursorForm form_at_start;
};

State state;

uint8_t attribute_of(int colour) {
  using namespace pc98;
  static constexpr uint8_t HUE[8] = {
      0,                                  // black
      ATTR_BLUE,                          // blue
      ATTR_GREEN,                         // green
      ATTR_BLUE | ATTR_GREEN,             // cyan
      ATTR_RED,                           // red
      ATTR_RED | ATTR_BLUE,               // magenta
      ATTR_RED | ATTR_GREEN,              // yellow
      ATTR_RED | ATTR_GREEN | ATTR_BLUE,  // white
  };
  uint8_t attr = ATTR_SHOWN | HUE[colour & 7];
  if (colour & 8) attr |= ATTR_REVERSE;
  if (colour & 16) attr |= ATTR_BLINK;
  return attr;
}

// The text controller's cursor-form command: visibility, blinking, start and stop lines.
void send_cursor_form(bool shown, bool blink, uint8_t start_line, uint8_t stop_line) {
  using namespace pc98;
  out(PORT_TEXT_COMMAND, TEXT_CMD_CURSOR_FORM);
  out(PORT_TEXT_PARAM, static_cast<uint8_t>((shown ? CURSOR_P1_SHOWN : 0) | CELL_LINES_LESS_ONE));
  out(PORT_TEXT_PARAM, static_cast<uint8_t>((blink ? 0 : CURSOR_P2_STEADY) | (start_line & 0x1f)));
  out(PORT_TEXT_PARAM, static_cast<uint8_t>(stop_line << 3));
}

void send_cursor_form(bool shown) {
  send_cursor_form(shown, state.blink, state.start_line, state.stop_line);
}

// The hardware cursor follows the console's.
void place_cursor() {
  pc98::text_set_cursor_position(state.row, std::min(state.column, pc98::TEXT_COLUMNS));
}

// 640 x 400 colour, the whole screen as the drawing area, both pages cleared; page 0 shown and
// drawn on.
void set_up_graphics() {
  using namespace pc98;
  gbios_screen_mode(GBIOS_MODE_COLOUR_400, 1, 0);
  gbios_draw_area(0, 0, SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1);
  gbios_clear();
  gbios_screen_mode(GBIOS_MODE_COLOUR_400, 0, 0);
  gbios_clear();
}

// Every screen operation begins here: the first one sets the graphics screen up.
void ensure_set_up() {
  if (state.set_up) return;
  set_up_graphics();
  state.set_up = true;
}

void blank_row(int row) {
  for (int column = 1; column <= pc98::TEXT_COLUMNS; ++column) {
    pc98::text_put(row, column, ' ', pc98::ATTR_WHITE);
  }
}

void scroll_window() {
  for (int row = 1; row < WINDOW_LAST_ROW; ++row) {
    for (int column = 1; column <= pc98::TEXT_COLUMNS; ++column) {
      const pc98::TextCell below = pc98::text_get(row + 1, column);
      pc98::text_put(row, column, below.code, below.attr);
    }
  }
  blank_row(WINDOW_LAST_ROW);
}

// Column 1 of the next row; from the window's last row the window scrolls instead.
void end_line() {
  state.column = 1;
  if (state.row < WINDOW_LAST_ROW) {
    ++state.row;
  } else {
    scroll_window();
    state.row = WINDOW_LAST_ROW;
  }
  place_cursor();
}

// One character of one or two cells in the current colour; one that would fall past column 80
// ends the line first.
void put_character(uint16_t code, int cells) {
  if (state.column + cells - 1 > pc98::TEXT_COLUMNS) end_line();
  const uint8_t attr = attribute_of(state.colour);
  pc98::text_put(state.row, state.column, code, attr);
  if (cells == 2) {
    pc98::text_put(state.row, state.column + 1, static_cast<uint16_t>(code | pc98::TEXT_RIGHT_HALF),
                   attr);
  }
  state.column += cells;
}

void write_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (pc98::sjis_lead(c) && i + 1 < text.size()) {
      put_character(pc98::sjis_to_jis(c, static_cast<uint8_t>(text[++i])), 2);
    } else {
      put_character(c, 1);
    }
  }
  place_cursor();
}

// Text through DOS direct console output, at the machine's cursor.
void dos_text(std::string_view text) {
  for (char c : text) pc98::dos_direct_out(static_cast<uint8_t>(c));
}

void dos_line_end() {
  pc98::dos_direct_out('\r');
  pc98::dos_direct_out('\n');
}

// Characters a line can hold: ASCII and the half-width katakana.
bool typeable(uint8_t c) {
  return (c >= 0x20 && c <= 0x7e) || (c >= 0xa1 && c <= 0xdf);
}

// One line typed at the cursor, echoed in the current colour, ended by Enter. Backspace takes
// the last character back. The line holds what fits on its row: typing stops at column 79 so
// the cursor stays on the row. A break or pause is noticed while the line waits for keys.
std::string read_line() {
  if (state.column > pc98::TEXT_COLUMNS) end_line();
  send_cursor_form(true);
  place_cursor();
  std::string line;
  for (;;) {
    step_check();
    const std::optional<uint8_t> c = pc98::dos_direct_in();
    if (!c) continue;
    if (*c == 0) {
      pc98::dos_direct_in();  // the code of a two-byte key: such keys have no use in a line
      continue;
    }
    if (*c == pc98::key::ENTER) break;
    if (*c == pc98::key::BACKSPACE) {
      if (!line.empty()) {
        line.pop_back();
        --state.column;
        pc98::text_put(state.row, state.column, ' ', pc98::ATTR_WHITE);
        place_cursor();
      }
      continue;
    }
    if (typeable(*c) && state.column < pc98::TEXT_COLUMNS) {
      line += static_cast<char>(*c);
      put_character(*c, 1);
      place_cursor();
    }
  }
  if (!state.visible) send_cursor_form(false);
  return line;
}

// The key wait of a break: one key, whatever it is. Without anyone to type (no key-wait hook)
// the wait ends rather than spins.
void wait_for_any_key() {
  for (;;) {
    if (const std::optional<uint8_t> c = pc98::dos_direct_in()) {
      if (*c == 0) pc98::dos_direct_in();
      return;
    }
    if (!pc98::keys_can_come()) return;
  }
}

[[noreturn]] void break_program() {
  pc98::discard_control_keys();
  pc98::dos_flush_keys();
  if (state.column > pc98::TEXT_COLUMNS) end_line();
  place_cursor();
  dos_text(message::BREAK);
  dos_line_end();
  dos_text(message::PRESS_ANY_KEY);
  pc98::wait(BREAK_WAIT_NS);
  pc98::dos_flush_keys();
  wait_for_any_key();
  dos_line_end();
  end_program();
}

// The hold of the pause key, until CTRL+S again or CTRL+C (the hold ends) or STOP (the hold
// ends and the program breaks). True for STOP.
bool hold() {
  for (;;) {
    const std::optional<pc98::ControlKey> k = pc98::take_control_key();
    if (!k) {
      if (!pc98::hold_turn()) return false;
      continue;
    }
    switch (*k) {
      case pc98::ControlKey::ctrl_s:
      case pc98::ControlKey::ctrl_c:
        return false;
      case pc98::ControlKey::stop:
        return true;
    }
  }
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void start() {
  const pc98::TextCursor cursor = pc98::text_cursor();
  state = State{};
  state.row = cursor.row;
  state.column = cursor.column;
  state.visible = cursor.form.shown;
  state.start_line = cursor.form.start_line;
  state.stop_line = cursor.form.stop_line;
  state.blink = cursor.form.blink;
  state.form_at_start = cursor.form;
  pc98::take_break_keys();
}

void set_text_colour(int colour) {
  ensure_set_up();
  state.colour = colour & 31;
}

void set_cursor(std::optional<int> row, std::optional<int> column, std::optional<int> visible,
                std::optional<int> start_line, std::optional<int> stop_line) {
  ensure_set_up();
  if (row) state.row = std::clamp(*row, 1, pc98::TEXT_ROWS);
  if (column) state.column = std::clamp(*column, 1, pc98::TEXT_COLUMNS);
  if (visible) state.visible = *visible != 0;
  if (start_line) {
    state.start_line = static_cast<uint8_t>(std::clamp(*start_line, 0, 15));
    state.stop_line =
        stop_line ? static_cast<uint8_t>(std::clamp(*stop_line, 0, 15)) : state.start_line;
  } else if (stop_line) {
    state.stop_line = static_cast<uint8_t>(std::clamp(*stop_line, 0, 15));
  }
  send_cursor_form(state.visible);
  place_cursor();
}

void clear_text() {
  ensure_set_up();
  for (int row = 1; row <= WINDOW_LAST_ROW; ++row) blank_row(row);
  state.row = 1;
  state.column = 1;
  place_cursor();
}

void clear_screen() {
  clear_text();
  pc98::gbios_clear();
  blank_row(pc98::TEXT_ROWS);
}

void print_number_line(int16_t value) {
  ensure_set_up();
  const int v = value;
  std::string text = v < 0 ? "-" : " ";
  text += std::to_string(v < 0 ? -v : v);
  text += ' ';
  write_text(text);
  end_line();
}

void print_text_line(std::string_view text) {
  ensure_set_up();
  write_text(text);
  end_line();
}

int16_t read_integer(std::string_view prompt) {
  ensure_set_up();
  for (;;) {
    write_text(prompt);
    const std::string line = read_line();
    end_line();
    const LineValue v = convert_line(line);
    if (v.kind == LineValue::Kind::value) return v.value;
    if (v.kind == LineValue::Kind::overflow) {
      end_line();
      write_text(message::OVERFLOW_ERROR);
    }
    end_line();
    write_text(message::ENTER_AGAIN);
    end_line();
  }
}

void beep() {
  pc98::dos_direct_out(0x07);
}

std::string poll_key() {
  const std::optional<uint8_t> c = pc98::dos_direct_in();
  if (!c) return {};
  if (*c != 0) return std::string(1, static_cast<char>(*c));
  const std::optional<uint8_t> code = pc98::dos_direct_in();
  return std::string{'\0', static_cast<char>(code.value_or(0))};
}

void fill_box(int x1, int y1, int x2, int y2, int colour) {
  ensure_set_up();
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, pc98::SCREEN_WIDTH - 1);
  y2 = std::min(y2, pc98::SCREEN_HEIGHT - 1);
  if (x1 > x2 || y1 > y2) return;
  for (int y = y1; y <= y2; ++y) {
    pc98::gbios_line(static_cast<int16_t>(x1), static_cast<int16_t>(y), static_cast<int16_t>(x2),
                     static_cast<int16_t>(y), static_cast<uint8_t>(colour));
  }
}

void end_program() {
  set_up_graphics();
  const pc98::CursorForm& form = state.form_at_start;
  send_cursor_form(form.shown, form.blink, form.start_line, form.stop_line);
  pc98::give_back_break_keys();
  pc98::dos_exit(0);
}

void step_check() {
  while (const std::optional<pc98::ControlKey> k = pc98::take_control_key()) {
    if (*k != pc98::ControlKey::ctrl_s || hold()) break_program();
  }
}

LineValue convert_line(std::string_view text) {
  using Kind = LineValue::Kind;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skip_blanks = [&] {
    while (i < n && text[i] == ' ') ++i;
  };
  skip_blanks();
  if (i == n) return {Kind::value, 0};

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  std::string digits;         // every digit of the mantissa, the point left out
  long long point_shift = 0;  // the digits after the point
  bool any_digit = false;
  while (i < n && is_digit(text[i])) {
    digits += text[i++];
    any_digit = true;
  }
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) {
      digits += text[i++];
      ++point_shift;
      any_digit = true;
    }
  }
  if (!any_digit) return {Kind::not_a_number, 0};

  // An exponent counts only with its digits; a bare letter is left as text after the number.
  long long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    std::size_t j = i + 1;
    bool exponent_negative = false;
    if (j < n && (text[j] == '+' || text[j] == '-')) exponent_negative = text[j++] == '-';
    if (j < n && is_digit(text[j])) {
      while (j < n && is_digit(text[j])) {
        exponent = std::min(exponent * 10 + (text[j++] - '0'), 1'000'000'000LL);
      }
      if (exponent_negative) exponent = -exponent;
      i = j;
    }
  }
  skip_blanks();
  const bool text_after = i < n;

  // The value is digits x 10^scale. Leading zeros say nothing.
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  digits.erase(0, first);
  const long long scale = exponent - point_shift;
  long long magnitude = 0;
  if (!digits.empty()) {
    const long long whole_digits = static_cast<long long>(digits.size()) + scale;
    if (whole_digits > 5) return {Kind::overflow, 0};  // at least 100000
    std::string whole, fraction;
    if (whole_digits <= 0) {
      fraction = std::string(static_cast<std::size_t>(std::min(-whole_digits, 2LL)), '0') + digits;
    } else if (whole_digits >= static_cast<long long>(digits.size())) {
      whole = digits + std::string(static_cast<std::size_t>(scale), '0');
    } else {
      whole = digits.substr(0, static_cast<std::size_t>(whole_digits));
      fraction = digits.substr(static_cast<std::size_t>(whole_digits));
    }
    for (char c : whole) magnitude = magnitude * 10 + (c - '0');
    // To the nearest integer, ties to even.
    if (!fraction.empty()) {
      const bool above_half =
          fraction[0] > '5' ||
          (fraction[0] == '5' && fraction.find_first_not_of('0', 1) != std::string::npos);
      const bool half = fraction[0] == '5' && !above_half;
      if (above_half || (half && magnitude % 2 == 1)) ++magnitude;
    }
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value < -32768 || value > 32767) return {Kind::overflow, 0};
  if (text_after) return {Kind::not_a_number, 0};
  return {Kind::value, static_cast<int16_t>(value)};
}

}  // namespace console
