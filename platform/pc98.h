// The emulated PC-9801 with MS-DOS: the hardware and DOS operations that the program and the
// picture loader call, under the hardware's own names, acting on the calling thread's machine.
//
// The program and the loader use the free functions below (out, plane_write, the BIOS and DOS
// calls, text memory). The front ends (host/, web/, tools/) and the tests also reach the
// machine's state directly through machine(), set hooks, serve files from memory and read the
// trace; a tool that loads on several threads gives each load a Machine of its own
// (ServedLoad). Nothing here knows the program or the loader.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libpi/levels.h"
#include "libpi/status.h"
#include "platform/keys.h"

namespace pc98 {

// ---- I/O ports -----------------------------------------------------------------------------
inline constexpr uint16_t PORT_TEXT_PARAM = 0x60;    // text controller: parameter bytes
inline constexpr uint16_t PORT_TEXT_COMMAND = 0x62;  // text controller: command byte
inline constexpr uint16_t PORT_MODE_FF1 = 0x68;      // mode flip-flop 1
inline constexpr uint16_t PORT_MODE_FF2 = 0x6a;      // mode flip-flop 2
inline constexpr uint16_t PORT_GRCG_MODE = 0x7c;     // graphic charger mode
inline constexpr uint16_t PORT_GRCG_TILE = 0x7e;     // graphic charger tiles, planes 0..3 in turn
inline constexpr uint16_t PORT_SHOW_PAGE = 0xa4;     // displayed page 0 or 1
inline constexpr uint16_t PORT_DRAW_PAGE = 0xa6;     // drawing page 0 or 1
inline constexpr uint16_t PORT_PALETTE_INDEX = 0xa8;
inline constexpr uint16_t PORT_PALETTE_GREEN = 0xaa;
inline constexpr uint16_t PORT_PALETTE_RED = 0xac;
inline constexpr uint16_t PORT_PALETTE_BLUE = 0xae;

inline constexpr uint8_t TEXT_CMD_CURSOR_FORM = 0x4b;  // followed by three parameter bytes
inline constexpr uint8_t MODE_FF1_200_LINES = 0x08;
inline constexpr uint8_t MODE_FF2_ANALOGUE = 0x01;  // 16 colours from the analogue palette

// CRT BIOS 0x42 mode bytes.
inline constexpr uint8_t CRT_MODE_400_LINES = 0xc0;
inline constexpr uint8_t CRT_MODE_200_LINES = 0x80;

// Graphic charger mode bits: on; read-modify-write (else tile write); bits 3-0 the planes left
// out of its writes.
inline constexpr uint8_t GRCG_ON = 0x80;
inline constexpr uint8_t GRCG_RMW = 0x40;
inline constexpr uint8_t GRCG_PLANES_LEFT_OUT = 0x0f;
inline constexpr uint8_t GRCG_ON_RMW = GRCG_ON | GRCG_RMW;  // all four planes
inline constexpr uint8_t GRCG_OFF = 0x00;

// Cursor-form command parameters (three bytes through PORT_TEXT_PARAM after the command):
//   P1: bit 7 cursor shown, bits 4-0 lines per character row - 1 (15)
//   P2: bit 5 set = steady (no blink), bits 4-0 start line
//   P3: bits 7-3 stop line
inline constexpr uint8_t CURSOR_P1_SHOWN = 0x80;
inline constexpr uint8_t CURSOR_P2_STEADY = 0x20;

// ---- Graphics memory -----------------------------------------------------------------------
inline constexpr uint16_t SEG_PLANE0 = 0xa800;
inline constexpr uint16_t SEG_PLANE1 = 0xb000;
inline constexpr uint16_t SEG_PLANE2 = 0xb800;
inline constexpr uint16_t SEG_PLANE3 = 0xe000;
inline constexpr std::size_t PLANE_BYTES = 32768;  // one plane window
inline constexpr std::size_t PLANE_SHOWN = 32000;  // 400 lines of 80 bytes are displayed
inline constexpr int SCREEN_WIDTH = 640;
inline constexpr int SCREEN_HEIGHT = 400;
inline constexpr int BYTES_PER_LINE = 80;

using Plane = std::array<uint8_t, PLANE_BYTES>;
struct Page {
  std::array<Plane, 4> planes{};
};

struct Grcg {
  uint8_t mode = GRCG_OFF;
  std::array<uint8_t, 4> tiles{};
  uint8_t next_tile = 0;  // which plane's tile the next write to 0x7e sets
  bool on() const { return (mode & GRCG_ON) != 0; }
  bool read_modify_write() const { return (mode & GRCG_RMW) != 0; }
  bool writes_plane(int p) const { return (mode & GRCG_PLANES_LEFT_OUT & (1u << p)) == 0; }
};

// ---- Display --------------------------------------------------------------------------------
struct Colour {
  uint8_t red = 0, green = 0, blue = 0;  // levels 0-15 (bits 3-0 of what was written)
};

// A level as the 8-bit intensity the display gives it, as the picture core states it.
using pi::level_to_8bit;

struct Display {
  uint8_t crt_mode = CRT_MODE_400_LINES;
  bool graphics_on = true;               // CRT BIOS 0x40
  uint8_t mode_ff1 = 0;                  // last value written to 0x68
  uint8_t mode_ff2 = MODE_FF2_ANALOGUE;  // last value written to 0x6a
  uint8_t shown_page = 0;
  uint8_t draw_page = 0;
  uint8_t palette_index = 0;
  std::array<Colour, 16> palette{};
  bool lines_200() const { return crt_mode == CRT_MODE_200_LINES; }
};

// Graphics BIOS state: screen mode (0xa1), drawing area (0xa2), the colours of clear (0xa5).
struct GraphicsBios {
  bool set_up = false;
  int16_t area_x1 = 0, area_y1 = 0, area_x2 = 639, area_y2 = 399;
  uint8_t background = 0;  // palette entry that 0xa5 fills with
};

// ---- Text screen ----------------------------------------------------------------------------
inline constexpr int TEXT_COLUMNS = 80;
inline constexpr int TEXT_ROWS = 25;

// A cell's code: 0x00-0xff a half-width character (ASCII and JIS X 0201 katakana); the left half
// of a double-byte character holds its JIS X 0208 code (0x2121-0x7e7e); the right half holds the
// same code with TEXT_RIGHT_HALF set.
inline constexpr uint16_t TEXT_RIGHT_HALF = 0x8000;
inline constexpr uint8_t ATTR_SHOWN = 0x01;
inline constexpr uint8_t ATTR_BLINK = 0x02;
inline constexpr uint8_t ATTR_REVERSE = 0x04;
inline constexpr uint8_t ATTR_BLUE = 0x20;
inline constexpr uint8_t ATTR_RED = 0x40;
inline constexpr uint8_t ATTR_GREEN = 0x80;
inline constexpr uint8_t ATTR_WHITE = 0xe1;  // white, shown: what clears write

struct TextCell {
  uint16_t code = 0x20;
  uint8_t attr = ATTR_WHITE;
};

struct CursorForm {
  uint8_t start_line = 0;  // 0-15
  uint8_t stop_line = 15;  // 0-15
  bool shown = true;
  bool blink = true;
};

struct TextScreen {
  std::array<TextCell, TEXT_COLUMNS * TEXT_ROWS> cells{};
  int cursor_row = 1;     // 1-25
  int cursor_column = 1;  // 1-80
  CursorForm form;
  uint8_t command = 0;      // last command byte through 0x62
  uint8_t params_seen = 0;  // parameter bytes taken since the command
  std::array<uint8_t, 3> params{};
  TextCell& at(int row, int column) { return cells[(row - 1) * TEXT_COLUMNS + (column - 1)]; }
  const TextCell& at(int row, int column) const {
    return cells[(row - 1) * TEXT_COLUMNS + (column - 1)];
  }
};

// ---- Keyboard -------------------------------------------------------------------------------
// The key codes, the key buffer's room and the names of the keys are in platform/keys.h.

struct Keyboard {
  std::deque<std::string> keys;     // each entry one key of one or two bytes
  std::size_t capacity = KEY_ROOM;  // the machine's room; more keys are dropped
  std::deque<ControlKey> controls;  // break and pause presses not yet acted on, in order
  bool break_keys_taken = false;    // the program's keyboard and STOP handlers are installed
  bool dos_break_check = true;      // DOS's break setting
  std::string pending;              // the second byte of a two-byte key, for the next DOS read
};

// ---- Files ----------------------------------------------------------------------------------
// DOS's error numbers, as the picture core names them for the loads' statuses.
using pi::DOS_ACCESS_DENIED;
using pi::DOS_FILE_NOT_FOUND;
using pi::DOS_INVALID_HANDLE;
using pi::DOS_NO_HANDLE;
using pi::DOS_PATH_NOT_FOUND;
using pi::DOS_READ_FAULT;  // the disk could not be read
inline constexpr int DOS_MAX_OPEN_FILES = 15;
inline constexpr uint16_t DOS_FIRST_FILE_HANDLE = 5;

struct OpenFile {
  std::FILE* host = nullptr;                         // a host file, or
  std::shared_ptr<const std::vector<uint8_t>> data;  // a file served from memory
  std::size_t position = 0;
};

// A DOS call's outcome: the value (handle, byte count) or a DOS error code.
struct DosResult {
  int error = 0;  // 0 on success
  uint16_t value = 0;
  bool ok() const { return error == 0; }
};

struct FileSystem {
  std::string directory = ".";  // the host folder that is DOS's current directory
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> served;  // by upper-case name
  std::map<uint16_t, OpenFile> open;
  // Fault injection: the n-th read (counting from 1 over the whole machine) fails with a code.
  unsigned reads_made = 0;
  std::map<unsigned, int> failing_reads;
};

// ---- Clock and hooks ------------------------------------------------------------------------
// Virtual time in nanoseconds. Operations cost virtual time so that at normal speed a picture
// load takes about a tenth of a second, most of it the disk: opening a file and reading its
// bytes. Graphics memory writes cost nothing, so the loader's hot loops stay plain stores. The
// front ends tie virtual time to wall time through the frame_due hook, or ignore it to run flat
// out.
inline constexpr uint64_t NS_PER_FRAME = 16'666'667;
inline constexpr uint64_t COST_PORT_NS = 1'000;
inline constexpr uint64_t COST_DOS_CALL_NS = 50'000;
inline constexpr uint64_t COST_DOS_OPEN_NS = 85'000'000;
inline constexpr uint64_t COST_DOS_READ_NS = 3'000'000;
inline constexpr uint64_t COST_DOS_READ_BYTE_NS = 1'000;

struct Clock {
  uint64_t now_ns = 0;
  uint64_t next_frame_ns = NS_PER_FRAME;
};

// What the front ends learn of the running software. Each may be empty.
struct Hooks {
  std::function<void()> key_wait;     // a key read (DOS 0x06 with 0xff) found the buffer empty
  std::function<void()> hold;         // the program holds on the pause key; called in its loop
  std::function<void()> pause_start;  // a timed pause of the program's flow begins
  std::function<void()> bell;         // BEL written to the console
  std::function<void()> frame_due;    // virtual time has passed a frame boundary
};

// Thrown by DOS 0x4c: the program has ended with this exit code.
struct ProgramExit {
  int code;
};

// ---- The machine ----------------------------------------------------------------------------
// The analogue palette at power-on (levels 0-15): the eight digital colours at half and at full
// level, blue for bit 0, red for bit 1, green for bit 2; 0 and 8 black.
inline constexpr std::array<Colour, 16> POWER_ON_PALETTE = {{
    {0, 0, 0},
    {0, 0, 7},
    {7, 0, 0},
    {7, 0, 7},
    {0, 7, 0},
    {0, 7, 7},
    {7, 7, 0},
    {7, 7, 7},
    {0, 0, 0},
    {0, 0, 15},
    {15, 0, 0},
    {15, 0, 15},
    {0, 15, 0},
    {0, 15, 15},
    {15, 15, 0},
    {15, 15, 15},
}};

// A whole machine, made as it is at power-on with DOS started: a caller may hold as many as it
// likes, one per thread at work.
struct Machine {
  Machine() { display.palette = POWER_ON_PALETTE; }
  ~Machine();  // closes the host files still open
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  std::array<Page, 2> pages{};
  Grcg grcg;
  Display display;
  GraphicsBios gbios;
  TextScreen text;
  Keyboard keyboard;
  FileSystem files;
  Clock clock;
  Hooks hooks;
  std::FILE* trace = nullptr;  // one line per event when set; not owned
  uint64_t bells = 0;          // BEL characters written so far
  uint8_t console_lead = 0;    // a Shift-JIS lead byte written to the console, awaiting its pair
};

// The software's calls below act on the calling thread's current machine: the process's one
// shared machine until the thread makes another its own with UseMachine. reset() puts the
// current machine in the state DOS leaves at program start; it keeps the hooks, the trace, the
// file system's directory, served files and the key buffer's capacity.
namespace detail {
extern Machine the_machine;
extern thread_local constinit Machine* current;
}  // namespace detail
inline Machine& machine() {
  return *detail::current;
}
void reset();

// Makes `m` the calling thread's machine while it lives, then gives back the one before.
class UseMachine {
 public:
  explicit UseMachine(Machine& m) : previous_(detail::current) { detail::current = &m; }
  ~UseMachine() { detail::current = previous_; }
  UseMachine(const UseMachine&) = delete;
  UseMachine& operator=(const UseMachine&) = delete;

 private:
  Machine* previous_;
};

// A tool's load of a file held in memory: a machine of its own at power-on, the calling
// thread's while the object lives, serving the file under name(). The file is forgotten and the
// thread's machine before it given back when the object goes, so loads on several threads at
// once each have their own machine.
class ServedLoad {
 public:
  explicit ServedLoad(std::vector<uint8_t> file);
  ServedLoad(const ServedLoad&) = delete;
  ServedLoad& operator=(const ServedLoad&) = delete;
  // The DOS name the loader opens.
  static constexpr const char* name() { return "SERVED.PI"; }
  Machine& machine() { return *machine_; }

 private:
  std::unique_ptr<Machine> machine_;
  UseMachine use_;
};

// Writes a trace line (printf-style, without the newline) when the trace is on.
void trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Operations the software calls ----------------------------------------------------------
void out(uint16_t port, uint8_t value);

// A byte write into a plane window (segment SEG_PLANE0..3). With the charger on, every plane at
// that offset takes (old AND NOT m) OR (tile AND m). Offsets outside the window write nothing.
inline void plane_write(uint16_t segment, uint16_t offset, uint8_t value);
// A string move of `count` bytes into a plane window from `offset` on: the same effect as
// plane_write of bytes[i] at offset + i for every i in turn, the offset wrapping at 64 KB as the
// move's destination register does. The charger's rules, the window's end and the drawing page
// hold for every byte; it costs one check of them per window rather than one per byte.
inline void plane_write_run(uint16_t segment, uint16_t offset, const uint8_t* bytes,
                            uint16_t count);

// CRT BIOS (int 0x18).
void crt_set_display_mode(uint8_t mode);  // function 0x42, mode in CH
void crt_graphics_on();                   // function 0x40

// Graphics BIOS.
// 0xa1: screen mode and pages. Mode GBIOS_MODE_COLOUR_400 is 640 x 400 colour (all 400 lines,
// graphics on); it makes draw_page the drawing page and shown_page the displayed one.
inline constexpr uint8_t GBIOS_MODE_COLOUR_400 = 3;
void gbios_screen_mode(uint8_t mode, uint8_t draw_page, uint8_t shown_page);
void gbios_draw_area(int16_t x1, int16_t y1, int16_t x2, int16_t y2);  // 0xa2
void gbios_clear();  // 0xa5: the drawing area of the drawing page filled with palette entry 0
void gbios_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour);  // 0xa7

// Text memory (not traced). Rows and columns from 1.
inline void text_put(int row, int column, uint16_t code, uint8_t attr) {
  machine().text.at(row, column) = TextCell{code, attr};
}
inline TextCell text_get(int row, int column) {
  return machine().text.at(row, column);
}
void text_set_cursor_position(int row, int column);  // the hardware cursor (not traced)

// MS-DOS (int 0x21).
DosResult dos_open(const char* name);                               // 0x3d, mode 0
DosResult dos_read(uint16_t handle, void* buffer, uint16_t count);  // 0x3f
DosResult dos_close(uint16_t handle);                               // 0x3e
void dos_write_char(uint8_t c);                                     // 0x02
void dos_direct_out(uint8_t c);                                     // 0x06, DL != 0xff
std::optional<uint8_t> dos_direct_in();                             // 0x06, DL = 0xff
void dos_flush_keys();                                              // 0x0c
[[noreturn]] void dos_exit(uint8_t code);                           // 0x4c

// The program's keyboard and STOP-key handlers, and DOS's break setting.
void take_break_keys();
void give_back_break_keys();
// The oldest break or pause press the handlers recorded and the program has not acted on yet.
std::optional<ControlKey> take_control_key();
void discard_control_keys();
// Whether anyone can still type: false when no front end answers a read from an empty key
// buffer, so that a wait for a key would never end.
bool keys_can_come();
// One turn of the program's hold on the pause key, in which the front end may press a key;
// false when there is no front end, so that the hold would never end.
bool hold_turn();

// The text cursor as the program finds it at its start.
struct TextCursor {
  int row = 1;     // 1-25
  int column = 1;  // 1-80
  CursorForm form;
};
TextCursor text_cursor();

// Timed waits on the machine's clock. pause() is one of the program's timed pauses and fires
// the pause_start hook; wait() is any other short wait.
void pause(uint64_t ns);
void wait(uint64_t ns);
void advance_clock(uint64_t ns);

// ---- Operations the front ends and tests call -----------------------------------------------
// Keys typed, as the keyboard interrupt would deliver them. A full buffer drops the key.
bool type_key(const std::string& bytes);
void press(ControlKey k);
// Serves a file from memory under a DOS name (matched case-insensitively).
void serve_file(const std::string& name, std::vector<uint8_t> bytes);
// Makes the n-th read from now on fail with a DOS error code (n counts from 1).
void fail_read(unsigned nth, int code);
unsigned open_file_count();

// ---- Inline definitions ---------------------------------------------------------------------
inline void plane_write(uint16_t segment, uint16_t offset, uint8_t value) {
  Machine& m = machine();
  if (offset >= PLANE_BYTES) return;
  Page& page = m.pages[m.display.draw_page & 1];
  if (m.grcg.on()) {
    // Only writes into a plane window reach the charger.
    if (segment != SEG_PLANE0 && segment != SEG_PLANE1 && segment != SEG_PLANE2 &&
        segment != SEG_PLANE3)
      return;
    const bool rmw = m.grcg.read_modify_write();
    for (int p = 0; p < 4; ++p) {
      if (!m.grcg.writes_plane(p)) continue;
      uint8_t& b = page.planes[p][offset];
      b = rmw ? static_cast<uint8_t>((b & ~value) | (m.grcg.tiles[p] & value)) : m.grcg.tiles[p];
    }
    return;
  }
  int p;
  switch (segment) {
    case SEG_PLANE0:
      p = 0;
      break;
    case SEG_PLANE1:
      p = 1;
      break;
    case SEG_PLANE2:
      p = 2;
      break;
    case SEG_PLANE3:
      p = 3;
      break;
    default:
      return;
  }
  page.planes[p][offset] = value;
}

namespace detail {
// The plane a write through `segment` reaches with the charger off; -1 outside the windows.
inline int plane_of(uint16_t segment) {
  if (segment == SEG_PLANE0) return 0;
  if (segment == SEG_PLANE1) return 1;
  if (segment == SEG_PLANE2) return 2;
  if (segment == SEG_PLANE3) return 3;
  return -1;
}

// Bytes at offsets from `offset` on that all lie inside the window.
inline void plane_write_inside(Machine& m, int plane, uint16_t offset, const uint8_t* bytes,
                               std::size_t count) {
  Page& page = m.pages[m.display.draw_page & 1];
  if (!m.grcg.on()) {
    std::memcpy(page.planes[plane].data() + offset, bytes, count);
    return;
  }
  const bool rmw = m.grcg.read_modify_write();
  for (int p = 0; p < 4; ++p) {
    if (!m.grcg.writes_plane(p)) continue;
    uint8_t* to = page.planes[p].data() + offset;
    const uint8_t tile = m.grcg.tiles[p];
    if (!rmw) {
      std::memset(to, tile, count);
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      to[i] = static_cast<uint8_t>((to[i] & ~bytes[i]) | (tile & bytes[i]));
    }
  }
}
}  // namespace detail

inline void plane_write_run(uint16_t segment, uint16_t offset, const uint8_t* bytes,
                            uint16_t count) {
  Machine& m = machine();
  const int plane = detail::plane_of(segment);
  if (plane < 0) return;
  // At most two stretches: up to the 64 KB wrap and after it; of each, only the part inside
  // the window is written.
  std::size_t done = 0;
  while (done < count) {
    const auto at = static_cast<uint16_t>(offset + done);
    const std::size_t stretch = std::min<std::size_t>(count - done, 0x10000 - at);
    if (at < PLANE_BYTES) {
      detail::plane_write_inside(m, plane, at, bytes + done,
                                 std::min<std::size_t>(stretch, PLANE_BYTES - at));
    }
    done += stretch;
  }
}

}  // namespace pc98
