/*
 * Simulates the machine in memory: port writes, BIOS calls and DOS calls become changes to the
 * Machine that machine() gives. A typical call writes a trace line, changes state and then charges
 * its cost to the simulated clock; a charge that crosses a frame boundary runs the frame hook
 * inside that call. Console bytes become text cells, drawing goes to the four bit planes of the
 * drawing page, and files come from bytes held in memory or from a host directory.
 */
#include "platform/pc98.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/text_codes.h"

namespace pc98 {

Machine detail::the_machine;
// The pointer is separate in each thread, but they all start at the one the_machine, so threads
// share its state until they are pointed elsewhere.
thread_local constinit Machine* detail::current = &detail::the_machine;

Machine::~Machine() {
  // Files served from memory have no host stream, hence the null test here and wherever else open
  // files are closed.
  for (auto& [handle, file] : files.open) {
    if (file.host) std::fclose(file.host);
  }
}

ServedLoad::ServedLoad(std::vector<uint8_t> file)
    : machine_(std::make_unique<Machine>()), use_(*machine_) {
  // serve_file stores into whatever machine() gives, so it runs in the body, after machine_ and
  // use_ are built.
  serve_file(name(), std::move(file));
}

void trace_line(const char* format, ...) {
  std::FILE* out = machine().trace;
  if (!out) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
}

// ---- Clock ----------------------------------------------------------------------------------

namespace {

void check_frames() {
  Machine& m = machine();
  // A long charge may cross several boundaries, and the hook then runs once for each. The next
  // boundary is moved on before the hook is called, so a hook that itself charges time does not
  // meet the same frame again.
  while (m.clock.now_ns >= m.clock.next_frame_ns) {
    m.clock.next_frame_ns += NS_PER_FRAME;
    if (m.hooks.frame_due) m.hooks.frame_due();
  }
}

void charge(uint64_t ns) {
  machine().clock.now_ns += ns;
  check_frames();
}

}  // namespace

void advance_clock(uint64_t ns) {
  charge(ns);
}

void pause(uint64_t ns) {
  // The hook runs before the clock moves and so sees the time at which the pause begins.
  if (machine().hooks.pause_start) machine().hooks.pause_start();
  charge(ns);
}

void wait(uint64_t ns) {
  charge(ns);
}

// ---- Power-on state -------------------------------------------------------------------------

void reset() {
  // Served files, the file directory, the hooks and the trace stay as they were; open files,
  // planned read failures, screen, keys and clock start afresh.
  Machine& m = machine();
  for (auto& [handle, file] : m.files.open) {
    if (file.host) std::fclose(file.host);
  }
  m.files.open.clear();
  m.files.reads_made = 0;
  m.files.failing_reads.clear();
  for (Page& page : m.pages) {
    for (Plane& plane : page.planes) plane.fill(0);
  }
  m.grcg = Grcg{};
  m.display = Display{};
  m.display.palette = POWER_ON_PALETTE;
  m.gbios = GraphicsBios{};
  // The text screen as DOS leaves it: blank, white, the cursor at row 1, column 1, shown and
  // blinking over the whole cell.
  m.text = TextScreen{};
  for (auto& cell : m.text.cells) cell = TextCell{0x20, ATTR_WHITE};
  m.text.form = CursorForm{0, 15, true, true};
  // The capacity is a setting, not part of the power-on state, so it is carried over to the new
  // Keyboard.
  const std::size_t capacity = m.keyboard.capacity;
  m.keyboard = Keyboard{};
  m.keyboard.capacity = capacity;
  m.clock = Clock{};
  m.bells = 0;
  // Half of a two-byte character left waiting would otherwise swallow the first byte written after
  // the reset.
  m.console_lead = 0;
}

// ---- Ports ----------------------------------------------------------------------------------

namespace {

void text_command(uint8_t value) {
  TextScreen& t = machine().text;
  t.command = value;
  // Parameters are counted from the latest command, so a new command abandons an unfinished one.
  t.params_seen = 0;
}

void text_param(uint8_t value) {
  TextScreen& t = machine().text;
  // Parameters of other commands, and those after the third, have no effect; the test also keeps
  // the index below 3 for the store that follows.
  if (t.command != TEXT_CMD_CURSOR_FORM || t.params_seen >= 3) return;
  t.params[t.params_seen] = value;
  switch (t.params_seen++) {
    case 0:
      t.form.shown = (value & CURSOR_P1_SHOWN) != 0;
      break;
    case 1:
      t.form.blink = (value & CURSOR_P2_STEADY) == 0;
      // The start line is the low five bits, limited to the cell's last line: 0x1f gives 15.
      t.form.start_line = std::min<uint8_t>(value & 0x1f, 15);
      break;
    case 2:
      // The stop line is the upper five bits: 0x7b >> 3 is 15.
      t.form.stop_line = std::min<uint8_t>(value >> 3, 15);
      break;
  }
}

void grcg_mode(uint8_t value) {
  Grcg& g = machine().grcg;
  g.mode = value;
  g.next_tile = 0;  // every mode write restarts the tiles at plane 0
}

void grcg_tile(uint8_t value) {
  Grcg& g = machine().grcg;
  g.tiles[g.next_tile] = value;
  // After plane 3 comes plane 0 again, so a fifth tile without a mode write between replaces the
  // first.
  g.next_tile = (g.next_tile + 1) & 3;
}

Colour& selected_colour() {
  Display& d = machine().display;
  // The index was cut to 0-15 when its port was written, and the three colour ports change one
  // component each of the entry it selects.
  return d.palette[d.palette_index];
}

}  // namespace

void out(uint16_t port, uint8_t value) {
  Machine& m = machine();
  // A port without a case below is still traced and still costs time.
  trace_line("out %02x %02x", port, value);
  switch (port) {
    case PORT_TEXT_PARAM:
      text_param(value);
      break;
    case PORT_TEXT_COMMAND:
      text_command(value);
      break;
    case PORT_MODE_FF1:
      m.display.mode_ff1 = value;
      break;
    case PORT_MODE_FF2:
      m.display.mode_ff2 = value;
      break;
    case PORT_GRCG_MODE:
      grcg_mode(value);
      break;
    case PORT_GRCG_TILE:
      grcg_tile(value);
      break;
    case PORT_SHOW_PAGE:
      m.display.shown_page = value & 1;
      break;
    case PORT_DRAW_PAGE:
      m.display.draw_page = value & 1;
      break;
    case PORT_PALETTE_INDEX:
      m.display.palette_index = value & 0x0f;
      break;
    case PORT_PALETTE_GREEN:
      selected_colour().green = value & 0x0f;
      break;
    case PORT_PALETTE_RED:
      selected_colour().red = value & 0x0f;
      break;
    case PORT_PALETTE_BLUE:
      selected_colour().blue = value & 0x0f;
      break;
    default:
      break;
  }
  // The time is charged after the change, so a frame hook that runs here sees the port's new
  // value.
  charge(COST_PORT_NS);
}

// ---- CRT BIOS -------------------------------------------------------------------------------

void crt_set_display_mode(uint8_t mode) {
  trace_line("int 18 42 %02x", mode);
  machine().display.crt_mode = mode;
  charge(COST_DOS_CALL_NS);
}

void crt_graphics_on() {
  trace_line("int 18 40");
  machine().display.graphics_on = true;
  charge(COST_DOS_CALL_NS);
}

// ---- Graphics BIOS --------------------------------------------------------------------------

namespace {

// Sets pixels x1..x2 of line y on the drawing page to colour, without the charger: the bytes
// wholly inside the span take the plane's value at once, the edge bytes only the span's bits.
void fill_span(int y, int x1, int x2, uint8_t colour) {
  // There is no clipping here: callers pass x1 <= x2 and a line and columns that lie on the
  // screen.
  Machine& m = machine();
  Page& page = m.pages[m.display.draw_page & 1];
  const std::size_t line = static_cast<std::size_t>(y) * BYTES_PER_LINE;
  const int first = x1 / 8, last = x2 / 8;
  // For x1 = 3 and x2 = 12 the first byte is 0 with bits 0x1f, pixels 3 to 7, and the last is 1
  // with bits 0xf8, pixels 8 to 12.
  const auto first_bits = static_cast<uint8_t>(0xff >> (x1 % 8));
  const auto last_bits = static_cast<uint8_t>(0xff << (7 - x2 % 8));
  for (int p = 0; p < 4; ++p) {
    uint8_t* bytes = page.planes[p].data() + line;
    const uint8_t value = (colour >> p) & 1 ? 0xff : 0x00;
    const auto set = [&](int at, uint8_t bits) {
      bytes[at] = static_cast<uint8_t>((bytes[at] & ~bits) | (value & bits));
    };
    // A span within one byte needs both masks at once. It must also leave here, because the length
    // of the fill below would be -1.
    if (first == last) {
      set(first, first_bits & last_bits);
      continue;
    }
    set(first, first_bits);
    std::memset(bytes + first + 1, value, last - first - 1);
    set(last, last_bits);
  }
}

bool inside_area(int x, int y) {
  const GraphicsBios& g = machine().gbios;
  // The limits are inclusive, and the area is cut to the screen here because gbios_draw_area
  // stores it as given.
  return x >= std::max<int>(g.area_x1, 0) && x <= std::min<int>(g.area_x2, SCREEN_WIDTH - 1) &&
         y >= std::max<int>(g.area_y1, 0) && y <= std::min<int>(g.area_y2, SCREEN_HEIGHT - 1);
}

}  // namespace

void gbios_screen_mode(uint8_t mode, uint8_t draw_page, uint8_t shown_page) {
  trace_line("int a1 %u %u %u", mode, draw_page, shown_page);
  Machine& m = machine();
  m.gbios.set_up = true;
  // Other modes leave the display mode and the graphics switch alone, but the pages below are set
  // for all of them.
  if (mode == GBIOS_MODE_COLOUR_400) {
    m.display.crt_mode = CRT_MODE_400_LINES;
    m.display.graphics_on = true;
  }
  m.display.draw_page = draw_page & 1;
  m.display.shown_page = shown_page & 1;
  charge(COST_DOS_CALL_NS);
}

void gbios_draw_area(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  trace_line("int a2 %d %d %d %d", x1, y1, x2, y2);
  GraphicsBios& g = machine().gbios;
  // The corners may come in either order; later tests rely on x1 <= x2 and y1 <= y2.
  g.area_x1 = std::min(x1, x2);
  g.area_x2 = std::max(x1, x2);
  g.area_y1 = std::min(y1, y2);
  g.area_y2 = std::max(y1, y2);
  charge(COST_DOS_CALL_NS);
}

void gbios_clear() {
  trace_line("int a5");
  const GraphicsBios& g = machine().gbios;
  const int x1 = std::max<int>(g.area_x1, 0), x2 = std::min<int>(g.area_x2, SCREEN_WIDTH - 1);
  const int y1 = std::max<int>(g.area_y1, 0), y2 = std::min<int>(g.area_y2, SCREEN_HEIGHT - 1);
  // An area wholly above or below the screen leaves y1 > y2 after the cut; the test keeps that
  // from becoming a negative length for memset.
  if (x1 == 0 && x2 == SCREEN_WIDTH - 1 && y1 <= y2) {
    // Whole lines lie one after another in each plane.
    Machine& m = machine();
    Page& page = m.pages[m.display.draw_page & 1];
    for (int p = 0; p < 4; ++p) {
      std::memset(page.planes[p].data() + static_cast<std::size_t>(y1) * BYTES_PER_LINE,
                  (g.background >> p) & 1 ? 0xff : 0x00,
                  static_cast<std::size_t>(y2 - y1 + 1) * BYTES_PER_LINE);
    }
  } else {
    // An area that misses the screen fails one of the two tests, and nothing is drawn.
    for (int y = y1; y <= y2 && x1 <= x2; ++y) fill_span(y, x1, x2, g.background);
  }
  charge(COST_DOS_CALL_NS);
}

void gbios_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
  trace_line("int a7 %d %d %d %d %u", x1, y1, x2, y2, colour);
  colour &= 0x0f;
  if (y1 == y2) {
    if (y1 >= 0 && y1 < SCREEN_HEIGHT) {
      int a = std::min(x1, x2), b = std::max(x1, x2);
      // The counter is an int, so a line that ends at 32767 still ends the loop; the columns
      // outside the drawing area are skipped one by one.
      for (int x = a; x <= b; ++x) {
        if (inside_area(x, y1)) fill_span(y1, x, x, colour);
      }
    }
  } else {
    // Any other line, point by point; only the points on the screen are drawn.
    int x = x1, y = y1;
    // Bresenham's line with dy kept negative, so that one error term serves both axes and all
    // slopes. From (0,0) to (3,1), dx is 3, dy is -1 and err starts at 2; the points are (0,0),
    // (1,0), (2,1) and (3,1).
    const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      if (inside_area(x, y)) fill_span(y, x, x, colour);
      // The end is tested after drawing, so the last point belongs to the line.
      if (x == x2 && y == y2) break;
      // Both tests use the error from before either step; a step in x must not sway the decision
      // about y.
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  }
  charge(COST_DOS_CALL_NS);
}

// ---- Text -----------------------------------------------------------------------------------

void text_set_cursor_position(int row, int column) {
  TextScreen& t = machine().text;
  // Rows and columns count from 1, and positions off the screen move to the nearest edge.
  t.cursor_row = std::clamp(row, 1, TEXT_ROWS);
  t.cursor_column = std::clamp(column, 1, TEXT_COLUMNS);
}

namespace {

// The console's line end: the next row, or a scroll of rows 1-24 from row 24.
void console_new_line() {
  TextScreen& t = machine().text;
  t.cursor_column = 1;
  if (t.cursor_row < TEXT_ROWS - 1) {
    ++t.cursor_row;
    return;
  }
  if (t.cursor_row == TEXT_ROWS) return;  // the function-key row does not scroll
  // The rows move up by one row, and a forward copy is right for this overlap because the target
  // lies before the source.
  std::copy(t.cells.begin() + TEXT_COLUMNS, t.cells.begin() + (TEXT_ROWS - 1) * TEXT_COLUMNS,
            t.cells.begin());
  std::fill(t.cells.begin() + (TEXT_ROWS - 2) * TEXT_COLUMNS,
            t.cells.begin() + (TEXT_ROWS - 1) * TEXT_COLUMNS, TextCell{0x20, ATTR_WHITE});
}

void console_put(uint16_t code, int cells) {
  TextScreen& t = machine().text;
  // A two-cell character that would start in the last column goes to the next line whole, leaving
  // that column as it was.
  if (t.cursor_column + cells - 1 > TEXT_COLUMNS) console_new_line();
  t.at(t.cursor_row, t.cursor_column) = TextCell{code, ATTR_WHITE};
  if (cells == 2) {
    t.at(t.cursor_row, t.cursor_column + 1) =
        TextCell{static_cast<uint16_t>(code | TEXT_RIGHT_HALF), ATTR_WHITE};
  }
  t.cursor_column += cells;
  // The wrap comes as soon as the last column is filled, so the cursor stays on a real column
  // between calls; filling row 24 scrolls at once.
  if (t.cursor_column > TEXT_COLUMNS) console_new_line();
}

// DOS console output: at the machine's cursor, in white.
void console_write(uint8_t c) {
  Machine& m = machine();
  TextScreen& t = m.text;
  // The second byte of a pair is taken before the control codes are looked at, whatever its value.
  // The lead is kept in the Machine, so the two bytes may arrive in separate DOS calls.
  if (m.console_lead) {
    const uint8_t lead = m.console_lead;
    m.console_lead = 0;
    console_put(sjis_to_jis(lead, c), 2);
    return;
  }
  switch (c) {
    case '\r':
      t.cursor_column = 1;
      return;
    case '\n': {
      // A line feed moves down without returning to column 1, so the column that console_new_line
      // resets is put back.
      const int column = t.cursor_column;
      console_new_line();
      t.cursor_column = column;
      return;
    }
    case '\b':
      // Backspace moves the cursor without erasing and stops at the line's start.
      if (t.cursor_column > 1) --t.cursor_column;
      return;
    case 0x07:
      ++m.bells;
      if (m.hooks.bell) m.hooks.bell();
      return;
    default:
      break;
  }
  if (sjis_lead(c)) {
    m.console_lead = c;
    return;
  }
  console_put(c, 1);
}

}  // namespace

// ---- Keyboard -------------------------------------------------------------------------------

bool type_key(const std::string& bytes) {
  Keyboard& k = machine().keyboard;
  // Capacity counts keys, not bytes, so a two-byte key such as Up takes one place. False tells the
  // caller that the key was dropped.
  if (bytes.empty() || k.keys.size() >= k.capacity) return false;
  k.keys.push_back(bytes);
  return true;
}

void press(ControlKey key) {
  // Control presses have a queue of their own, which the key buffer's capacity and dos_flush_keys
  // do not touch.
  machine().keyboard.controls.push_back(key);
}

void take_break_keys() {
  Keyboard& k = machine().keyboard;
  // The two flags change together: while the program has the break keys, DOS's own break check is
  // off.
  k.break_keys_taken = true;
  k.dos_break_check = false;
}

void give_back_break_keys() {
  Keyboard& k = machine().keyboard;
  k.break_keys_taken = false;
  k.dos_break_check = true;
}

std::optional<ControlKey> take_control_key() {
  std::deque<ControlKey>& controls = machine().keyboard.controls;
  if (controls.empty()) return std::nullopt;
  const ControlKey key = controls.front();
  controls.pop_front();
  return key;
}

void discard_control_keys() {
  machine().keyboard.controls.clear();
}

bool keys_can_come() {
  // With no key_wait hook, dos_direct_in has nobody to ask when the buffer is empty.
  return static_cast<bool>(machine().hooks.key_wait);
}

bool hold_turn() {
  const Hooks& hooks = machine().hooks;
  // False tells the caller that no hook is set and that no hold took place.
  if (!hooks.hold) return false;
  hooks.hold();
  return true;
}

TextCursor text_cursor() {
  const TextScreen& t = machine().text;
  return TextCursor{t.cursor_row, t.cursor_column, t.form};
}

// ---- DOS console ----------------------------------------------------------------------------

void dos_write_char(uint8_t c) {
  trace_line("int 21 02 %02x", c);
  console_write(c);
  charge(COST_DOS_CALL_NS);
}

void dos_direct_out(uint8_t c) {
  trace_line("int 21 06 %02x", c);
  console_write(c);
  charge(COST_DOS_CALL_NS);
}

std::optional<uint8_t> dos_direct_in() {
  Machine& m = machine();
  // The time is charged first, so a key typed by a frame hook during the charge is already found
  // by this call.
  charge(COST_DOS_CALL_NS);
  Keyboard& k = m.keyboard;
  // The hook is asked once, and may return without having typed a key; the buffer is therefore
  // tested again below.
  if (k.pending.empty() && k.keys.empty() && m.hooks.key_wait) m.hooks.key_wait();
  if (k.pending.empty()) {
    if (k.keys.empty()) return std::nullopt;
    // A key is handed out one byte per call. Up gives 0 now and 0x48 on the next call, from
    // pending, and no longer takes a place in the buffer.
    k.pending = std::move(k.keys.front());
    k.keys.pop_front();
  }
  const uint8_t c = static_cast<uint8_t>(k.pending.front());
  k.pending.erase(0, 1);
  trace_line("int 21 06 ff -> %02x", c);
  return c;
}

void dos_flush_keys() {
  trace_line("int 21 0c");
  Keyboard& k = machine().keyboard;
  k.keys.clear();
  k.pending.clear();
  charge(COST_DOS_CALL_NS);
}

void dos_exit(uint8_t code) {
  trace_line("int 21 4c %02x", code);
  Machine& m = machine();
  // Files left open are closed as the program ends, so a handle used during unwinding is answered
  // as invalid.
  for (auto& [handle, file] : m.files.open) {
    if (file.host) std::fclose(file.host);
  }
  m.files.open.clear();
  if (m.trace) std::fflush(m.trace);
  // The exit is an exception, so the call does not return and the destructors of the program's
  // frames run on the way to whoever catches it.
  throw ProgramExit{code};
}

// ---- DOS files ------------------------------------------------------------------------------

namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values, which bytes from 0x80 up would be where char is
  // signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The name's directory parts and file name: the drive letter dropped, `\` and `/` as separators.
std::vector<std::string> split_dos_name(const std::string& name) {
  std::string rest = name;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    rest.erase(0, 2);
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      // Doubled separators and "." parts vanish, while ".." is kept for find_entry.
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // The last part is added even when empty: "B:\PIC\" gives "PIC" and "", by which open_file knows
  // that no file was named.
  if (part != ".") parts.push_back(part);
  return parts;
}

std::string served_key(const std::string& name) {
  std::string key;
  // Names that differ in case, drive or separator share one key: "b:\pic\a.pi" and "PIC/A.PI" both
  // give "PIC/A.PI".
  for (const std::string& part : split_dos_name(name)) {
    if (!key.empty()) key += '/';
    key += upper(part);
  }
  return key;
}

// The entry of folder that matches part, exactly or else case-insensitively; "" when none.
std::string find_entry(const std::string& folder, const std::string& part) {
  if (part == "..") return part;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::string found;
  const std::string wanted = upper(part);
  while (dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    // An exact match ends the search even after a looser one was found; among looser matches the
    // first that readdir gives is kept.
    if (entry == part) {
      found = entry;
      break;
    }
    if (found.empty() && upper(entry) == wanted) found = entry;
  }
  closedir(dir);
  return found;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint16_t free_handle() {
  const auto& open = machine().files.open;
  // The lowest free number is taken, so a closed handle is used again. The search ends because
  // open_file limits how many are open.
  uint16_t h = DOS_FIRST_FILE_HANDLE;
  while (open.count(h)) ++h;
  return h;
}

DosResult open_file(const std::string& name) {
  FileSystem& fs = machine().files;
  if (fs.open.size() >= DOS_MAX_OPEN_FILES) return {DOS_NO_HANDLE, 0};
  const std::vector<std::string> parts = split_dos_name(name);
  if (parts.empty() || parts.back().empty()) return {DOS_FILE_NOT_FOUND, 0};

  // Served files come before the host's, so a served name hides a host file of the same name.
  if (auto it = fs.served.find(served_key(name)); it != fs.served.end()) {
    const uint16_t h = free_handle();
    // The handle shares ownership of the bytes and keeps them even if the name is served again
    // while it is open.
    fs.open[h] = OpenFile{nullptr, it->second, 0};
    return {0, h};
  }

  std::string path = fs.directory.empty() ? "." : fs.directory;
  // Directories are matched one level at a time, so case is ignored at each; a missing one is a
  // path error, a missing last part a file error.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string entry = find_entry(path, parts[i]);
    if (entry.empty() || !is_directory(path + "/" + entry)) return {DOS_PATH_NOT_FOUND, 0};
    path += "/" + entry;
  }
  const std::string entry = find_entry(path, parts.back());
  if (entry.empty()) return {DOS_FILE_NOT_FOUND, 0};
  path += "/" + entry;
  // Only a regular file is a DOS file. A FIFO or a device is refused as a directory is, and
  // is opened without waiting so that a FIFO with no writer cannot hold the open for ever.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return {DOS_ACCESS_DENIED, 0};
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that will be read.
  // Waiting is then turned on again for ordinary reads.
  if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(descriptor);
    return {DOS_ACCESS_DENIED, 0};
  }
  // On success the stream owns the descriptor and fclose closes both; on failure the descriptor is
  // still ours to close.
  std::FILE* f = ::fdopen(descriptor, "rb");
  if (!f) {
    ::close(descriptor);
    return {DOS_ACCESS_DENIED, 0};
  }
  const uint16_t h = free_handle();
  fs.open[h] = OpenFile{f, nullptr, 0};
  return {0, h};
}

}  // namespace

DosResult dos_open(const char* name) {
  const DosResult r = open_file(name ? name : "");
  if (r.ok()) {
    // An open succeeds only for a name that is not empty, so name cannot be null here.
    trace_line("int 21 3d %s -> %u", name, r.value);
  } else {
    trace_line("int 21 3d %s -> err %d", name ? name : "", r.error);
  }
  charge(COST_DOS_OPEN_NS);
  return r;
}

DosResult dos_read(uint16_t handle, void* buffer, uint16_t count) {
  FileSystem& fs = machine().files;
  DosResult r;
  auto it = fs.open.find(handle);
  if (it == fs.open.end()) {
    // A read on an unknown handle is not counted in reads_made and uses up no planned failure.
    r = {DOS_INVALID_HANDLE, 0};
  } else if (auto fail = fs.failing_reads.find(++fs.reads_made); fail != fs.failing_reads.end()) {
    r = {fail->second, 0};
    // A planned failure strikes once and leaves the file position alone, so a repeated read gets
    // the same block.
    fs.failing_reads.erase(fail);
  } else {
    OpenFile& f = it->second;
    // At the end of the file this stays 0, and the read succeeds with a count of 0, as DOS reports
    // it.
    std::size_t got = 0;
    if (f.host) {
      got = std::fread(buffer, 1, count, f.host);
    } else if (f.position < f.data->size()) {
      got = std::min<std::size_t>(count, f.data->size() - f.position);
      std::memcpy(buffer, f.data->data() + f.position, got);
    }
    f.position += got;
    r = {0, static_cast<uint16_t>(got)};
    if (f.host && std::ferror(f.host)) {
      // A host read error is the disk's read fault, whatever part of the block came in.
      std::clearerr(f.host);
      r = {DOS_READ_FAULT, 0};
    }
  }
  if (r.ok()) {
    trace_line("int 21 3f %u %u -> %u", handle, count, r.value);
  } else {
    trace_line("int 21 3f %u %u -> err %d", handle, count, r.error);
  }
  // A failed read has the value 0 and costs the base time alone.
  charge(COST_DOS_READ_NS + COST_DOS_READ_BYTE_NS * r.value);
  return r;
}

DosResult dos_close(uint16_t handle) {
  trace_line("int 21 3e %u", handle);
  FileSystem& fs = machine().files;
  DosResult r;
  auto it = fs.open.find(handle);
  if (it == fs.open.end()) {
    r = {DOS_INVALID_HANDLE, 0};
  } else {
    if (it->second.host) std::fclose(it->second.host);
    fs.open.erase(it);
  }
  charge(COST_DOS_CALL_NS);
  return r;
}

void serve_file(const std::string& name, std::vector<uint8_t> bytes) {
  machine().files.served[served_key(name)] =
      std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void fail_read(unsigned nth, int code) {
  FileSystem& fs = machine().files;
  // The count starts from the reads already made: after four reads, nth = 2 makes the sixth fail.
  fs.failing_reads[fs.reads_made + nth] = code;
}

unsigned open_file_count() {
  return static_cast<unsigned>(machine().files.open.size());
}

}  // namespace pc98
