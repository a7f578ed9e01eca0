// The display hardware: the graphic charger, plane windows and pages, the palette, the text
// controller's cursor form, the graphics BIOS, the clock, and the state at power-on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "libpi/format.h"
#include "tests/case_name.h"
#include "tests/platform/machine_fixture.h"

namespace pc98 {
namespace {

using Planes = std::array<uint8_t, 4>;

// Reads plane memory directly, so neither the charger's mode nor the drawing page chosen through a
// port affects what a test sees. Element p of the result is the byte of plane p.
Planes planes_at(int page, uint16_t offset) {
  Planes b;
  for (int p = 0; p < 4; ++p) b[p] = machine().pages[page].planes[p][offset];
  return b;
}

// Stores the bytes behind the charger's back: whatever mode is set, the planes end up with exactly
// b. Tests use it to lay down old contents before a charged write.
void set_planes(int page, uint16_t offset, Planes b) {
  for (int p = 0; p < 4; ++p) machine().pages[page].planes[p][offset] = b[p];
}

// Indexed by plane number, so a loop over p can pair the window at SEGMENTS[p] with planes[p].
constexpr std::array<uint16_t, 4> SEGMENTS{SEG_PLANE0, SEG_PLANE1, SEG_PLANE2, SEG_PLANE3};

// ---- Graphic charger ----

struct ChargerCase {
  const char* what;
  // The byte sent to the mode port. Its low four bits leave planes out: 0xc5 has bits 0 and 2 set,
  // so planes 0 and 2 keep their old bytes.
  uint8_t mode;
  Planes tiles;
  Planes old;
  // The byte the program stores. It acts as the bit mask m in the 0xc0 modes and has no influence
  // in mode 0x80, where the tiles go in whole.
  uint8_t written;
  // The window written through. With the charger on it does not pick a plane, which the cases for
  // planes 2 and 3 show by expecting all four planes to change.
  uint16_t segment;
  Planes expected;
};

// Serves both TEST_P and TEST_F. The TEST_F tests below have no parameter, so they must not call
// GetParam().
class Charger : public MachineTest, public ::testing::WithParamInterface<ChargerCase> {};

TEST_P(Charger, AMaskedWriteSetsEveryPlaneAtTheOffset) {
  const ChargerCase& c = GetParam();
  const uint16_t offset = 1234;
  // The old bytes also go to the following offset, so a write that spills into its neighbour shows
  // up in the second check.
  set_planes(0, offset, c.old);
  set_planes(0, offset + 1, c.old);
  // The mode has to come before the tiles, because each mode write sends the next tile back to
  // plane 0.
  out(PORT_GRCG_MODE, c.mode);
  for (uint8_t t : c.tiles) out(PORT_GRCG_TILE, t);
  plane_write(c.segment, offset, c.written);
  EXPECT_EQ(planes_at(0, offset), c.expected) << c.what;
  EXPECT_EQ(planes_at(0, offset + 1), c.old) << "the next byte is left alone";
}

// Worked through for "mixed mask", plane 0: the mask 0x3c keeps 0x0f AND 0xc3 = 0x03 of the old
// byte and takes 0xaa AND 0x3c = 0x28 of the tile, which together give 0x2b.
INSTANTIATE_TEST_SUITE_P(Writes, Charger,
                         ::testing::Values(
                             // new = (old AND NOT m) OR (tile AND m), plane by plane.
                             ChargerCase{"all bits",
                                         0xc0,
                                         {0x12, 0x34, 0x56, 0x78},
                                         {0xff, 0x00, 0xaa, 0x55},
                                         0xff,
                                         SEG_PLANE0,
                                         {0x12, 0x34, 0x56, 0x78}},
                             ChargerCase{"no bits",
                                         0xc0,
                                         {0x12, 0x34, 0x56, 0x78},
                                         {0xff, 0x00, 0xaa, 0x55},
                                         0x00,
                                         SEG_PLANE0,
                                         {0xff, 0x00, 0xaa, 0x55}},
                             ChargerCase{"left edge mask 0x1f",
                                         0xc0,
                                         {0xff, 0x00, 0xff, 0x00},
                                         {0x00, 0xff, 0x0f, 0xf0},
                                         0x1f,
                                         SEG_PLANE0,
                                         {0x1f, 0xe0, 0x1f, 0xe0}},
                             ChargerCase{"right edge mask 0xfe",
                                         0xc0,
                                         {0x0f, 0xf0, 0x3c, 0xc3},
                                         {0x81, 0x42, 0x24, 0x18},
                                         0xfe,
                                         SEG_PLANE0,
                                         {0x0f, 0xf0, 0x3c, 0xc2}},
                             ChargerCase{"mixed mask",
                                         0xc0,
                                         {0xaa, 0x55, 0xff, 0x00},
                                         {0x0f, 0x0f, 0x0f, 0x0f},
                                         0x3c,
                                         SEG_PLANE0,
                                         {0x2b, 0x17, 0x3f, 0x03}},
                             ChargerCase{"through plane 2's window",
                                         0xc0,
                                         {0x01, 0x02, 0x04, 0x08},
                                         {0x00, 0x00, 0x00, 0x00},
                                         0x0f,
                                         SEG_PLANE2,
                                         {0x01, 0x02, 0x04, 0x08}},
                             ChargerCase{"through plane 3's window",
                                         0xc0,
                                         {0xf0, 0xf0, 0xf0, 0xf0},
                                         {0x0f, 0x0f, 0x0f, 0x0f},
                                         0xf0,
                                         SEG_PLANE3,
                                         {0xff, 0xff, 0xff, 0xff}},
                             ChargerCase{"planes 0 and 2 left out",
                                         0xc5,
                                         {0xff, 0xff, 0xff, 0xff},
                                         {0x00, 0x00, 0x00, 0x00},
                                         0xff,
                                         SEG_PLANE0,
                                         {0x00, 0xff, 0x00, 0xff}},
                             ChargerCase{"tile write mode ignores the byte",
                                         0x80,
                                         {0x11, 0x22, 0x33, 0x44},
                                         {0xff, 0xff, 0xff, 0xff},
                                         0x01,
                                         SEG_PLANE0,
                                         {0x11, 0x22, 0x33, 0x44}}),
                         test_support::CaseName{});

TEST_F(Charger, EveryModeWriteRestartsTheTilesAtPlaneZero) {
  out(PORT_GRCG_MODE, GRCG_ON_RMW);
  out(PORT_GRCG_TILE, 0xee);
  out(PORT_GRCG_TILE, 0xdd);  // two tiles, then a new mode write
  // The next tile would have gone to plane 2. Without the restart the four tiles below would land
  // in planes 2, 3, 0, 1, and the write would give 04, 08, 01, 02.
  out(PORT_GRCG_MODE, GRCG_ON_RMW);
  for (uint8_t t : {0x01, 0x02, 0x04, 0x08}) out(PORT_GRCG_TILE, t);
  plane_write(SEG_PLANE0, 0, 0xff);
  EXPECT_EQ(planes_at(0, 0), (Planes{0x01, 0x02, 0x04, 0x08}));

  // Off and on again: the tiles start over at plane 0 once more.
  out(PORT_GRCG_MODE, GRCG_OFF);
  out(PORT_GRCG_MODE, GRCG_ON_RMW);
  // Only plane 0 gets a new tile. The expected 0x02, 0x04 and 0x08 in the other planes show that
  // the tile values survive switching the charger off and on, and that only the position starts
  // over.
  out(PORT_GRCG_TILE, 0x80);
  plane_write(SEG_PLANE0, 1, 0xff);
  EXPECT_EQ(planes_at(0, 1), (Planes{0x80, 0x02, 0x04, 0x08}));
}

// The tile position runs 0, 1, 2, 3 and back to 0, so the fifth value, 0x10, replaces the 0x01 in
// plane 0 while the other three tiles stay.
TEST_F(Charger, AFifthTileStartsAgainAtPlaneZero) {
  out(PORT_GRCG_MODE, GRCG_ON_RMW);
  for (uint8_t t : {0x01, 0x02, 0x04, 0x08, 0x10}) out(PORT_GRCG_TILE, t);
  plane_write(SEG_PLANE0, 0, 0xff);
  EXPECT_EQ(planes_at(0, 0), (Planes{0x10, 0x02, 0x04, 0x08}));
}

// ---- Plane windows and pages ----

TEST_F(MachineTest, APlainWriteReachesOnlyItsOwnPlane) {
  for (int p = 0; p < 4; ++p) {
    // Each plane gets a value of its own, so two windows swapped with each other would fail as
    // well as a write that reaches several planes.
    plane_write(SEGMENTS[p], 100, static_cast<uint8_t>(0x10 + p));
  }
  EXPECT_EQ(planes_at(0, 100), (Planes{0x10, 0x11, 0x12, 0x13}));
  EXPECT_EQ(planes_at(1, 100), (Planes{0, 0, 0, 0}));
}

TEST_F(MachineTest, AWriteOutsideThePlaneWindowsChangesNoPlane) {
  // Both states are tried because a stray write would do different damage: one plane with the
  // charger off, all four with it on.
  for (uint8_t mode : {GRCG_OFF, GRCG_ON_RMW}) {
    out(PORT_GRCG_MODE, mode);
    // Tiles of 0xff make a leaked write visible against the zeros that reset() left in the planes.
    for (int i = 0; i < 4; ++i) out(PORT_GRCG_TILE, 0xff);
    for (uint16_t segment : {0xa000, 0xa200, 0xa801, 0xc000, 0xe800})
      plane_write(segment, 100, 0xff);
    EXPECT_EQ(planes_at(0, 100), (Planes{0, 0, 0, 0})) << "charger mode " << int{mode};
  }
}

TEST_F(MachineTest, NoWriteReachesBeyondAWindow) {
  // The last offset inside the window must still work. This write comes before the copy below, so
  // it belongs to the state that has to stay unchanged.
  plane_write(SEG_PLANE0, PLANE_BYTES - 1, 0x5a);
  EXPECT_EQ(m().pages[0].planes[0][PLANE_BYTES - 1], 0x5a);
  const auto before = m().pages;
  out(PORT_GRCG_MODE, GRCG_ON_RMW);
  for (int i = 0; i < 4; ++i) out(PORT_GRCG_TILE, 0xff);
  // The first two offsets past the end, then the highest a 16-bit offset can hold. They are listed
  // as uint32_t so that the braced list has one type, and narrowed at the call.
  for (uint32_t offset : {uint32_t{PLANE_BYTES}, uint32_t{PLANE_BYTES + 1}, uint32_t{0xffff}}) {
    plane_write(SEG_PLANE0, static_cast<uint16_t>(offset), 0xff);
    // Each round tests one charged and one plain write. The mode is switched back on at the end
    // for the next round, and the tiles need no reloading because they outlast the off state.
    out(PORT_GRCG_MODE, GRCG_OFF);
    plane_write(SEG_PLANE1, static_cast<uint16_t>(offset), 0xff);
    out(PORT_GRCG_MODE, GRCG_ON_RMW);
  }
  for (int page = 0; page < 2; ++page)
    EXPECT_TRUE(m().pages[page].planes == before[page].planes) << "page " << page;
}

// A history of page selections and its outcome: the last value written counts, and an empty list
// leaves page 0, the one chosen after a reset.
struct PageCase {
  std::vector<uint8_t> page_writes;  // values written to port 0xa6 before the plane write
  int page;                          // the page the write reaches
};
std::string case_what(const PageCase& c) {
  return "page_writes_" +
         test_support::joined(c.page_writes, [](uint8_t v) { return std::to_string(v); });
}

class DrawingPage : public MachineTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(DrawingPage, PlaneWritesReachTheSelectedPage) {
  for (uint8_t v : GetParam().page_writes) out(PORT_DRAW_PAGE, v);
  // A plain write first, since the charger is off after reset, then a charged one at the next
  // offset. Both ways of writing have to follow the page selection.
  plane_write(SEG_PLANE1, 500, 0x3c);
  out(PORT_GRCG_MODE, GRCG_ON_RMW);
  for (int i = 0; i < 4; ++i) out(PORT_GRCG_TILE, 0xff);
  plane_write(SEG_PLANE0, 501, 0x81);
  const int page = GetParam().page, other = 1 - page;
  EXPECT_EQ(m().pages[page].planes[1][500], 0x3c);
  // With every tile at 0xff and old bytes of 0, the result in each plane is the written mask
  // itself, 0x81.
  EXPECT_EQ(planes_at(page, 501), (Planes{0x81, 0x81, 0x81, 0x81}));
  EXPECT_EQ(m().pages[other].planes[1][500], 0);
  EXPECT_EQ(planes_at(other, 501), (Planes{0, 0, 0, 0}));
  EXPECT_EQ(m().display.shown_page, 0) << "the drawing page does not change the shown one";
}

INSTANTIATE_TEST_SUITE_P(Selections, DrawingPage,
                         ::testing::Values(PageCase{{}, 0}, PageCase{{1}, 1}, PageCase{{1, 0}, 0},
                                           PageCase{{0, 1}, 1}),
                         test_support::CaseName{});

// ---- String moves into a plane window ----

struct RunCase {
  const char* what;
  uint8_t mode;  // charger mode, GRCG_OFF for plain writes
  uint16_t segment;
  uint8_t page;
  uint16_t offset;
  // Bytes in the run. Offset and count may pass the window's end or 64 KB, and a count of 0 is a
  // valid run that writes nothing.
  uint16_t count;
};
// gtest finds this overload by argument type when it prints a parameter. Without it the struct
// would be shown as raw bytes.
void PrintTo(const RunCase& c, std::ostream* out) {
  *out << c.what;
}

class PlaneRun : public MachineTest, public ::testing::WithParamInterface<RunCase> {};

// The run against the same bytes written one by one, on both pages filled at random beforehand.
TEST_P(PlaneRun, EqualsTheByteWritesItStandsFor) {
  const RunCase& c = GetParam();
  // The seed comes from the case, so a failing case fills memory with the same values on every run
  // and can be repeated.
  std::mt19937 random(c.offset + c.count);
  for (Page& page : m().pages) {
    for (Plane& plane : page.planes) {
      for (uint8_t& b : plane) b = static_cast<uint8_t>(random());
    }
  }
  // For the case with a count of 0 this is empty and data() may be null, so plane_write_run() must
  // not read through the pointer then.
  std::vector<uint8_t> bytes(c.count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const auto before = m().pages;
  // Run before each of the two passes, so both start with the same page, mode and tiles. The mode
  // write also puts the tile position back at plane 0, which the four tiles rely on.
  const auto set_up = [&] {
    out(PORT_DRAW_PAGE, c.page);
    out(PORT_GRCG_MODE, c.mode);
    for (uint8_t tile : {0x3c, 0xa5, 0x0f, 0xf1}) out(PORT_GRCG_TILE, tile);
  };

  set_up();
  for (uint16_t i = 0; i < c.count; ++i) {
    // The cast wraps the offset at 64 KB as a 16-bit register would. From 65530 the first six
    // bytes fall at 65530 to 65535, outside the window, and the other fourteen at offsets 0 to 13.
    plane_write(c.segment, static_cast<uint16_t>(c.offset + i), bytes[i]);
  }
  const auto expected = m().pages;
  // Puts back the random contents, so the run starts from the same old bytes. That matters in the
  // masked modes, where the result depends on them.
  m().pages = before;
  set_up();
  plane_write_run(c.segment, c.offset, bytes.data(), c.count);
  for (int page = 0; page < 2; ++page) {
    for (int p = 0; p < 4; ++p) {
      const Plane& got = m().pages[page].planes[p];
      const Plane& want = expected[page].planes[p];
      // Finds the first byte that differs, so a failure names one offset instead of printing two
      // whole planes.
      const auto differ = std::mismatch(got.begin(), got.end(), want.begin());
      EXPECT_EQ(differ.first, got.end()) << c.what << ": page " << page << ", plane " << p
                                         << ", offset " << (differ.first - got.begin());
    }
  }
  // Every case but those that write nothing changes the page, so the comparison shows a run
  // that leaves bytes out.
  const bool writes = c.count != 0 && c.segment != 0xa000 && c.segment != 0xa200 &&
                      (c.offset < PLANE_BYTES || c.offset + c.count > 0x10000);
  // Only the case's own page is examined here; the loop above has already compared both pages with
  // the byte-by-byte result.
  EXPECT_EQ(expected[c.page].planes != before[c.page].planes, writes) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Placements, PlaneRun,
    ::testing::Values(
        RunCase{"plain, plane 0", GRCG_OFF, SEG_PLANE0, 0, 100, 300},
        RunCase{"plain, plane 1", GRCG_OFF, SEG_PLANE1, 0, 0, 80},
        RunCase{"plain, plane 2", GRCG_OFF, SEG_PLANE2, 0, 31990, 20},
        RunCase{"plain, plane 3, page 1", GRCG_OFF, SEG_PLANE3, 1, 4000, 160},
        RunCase{"plain, past the window's end", GRCG_OFF, SEG_PLANE0, 0, 32760, 16},
        RunCase{"plain, wholly past the window", GRCG_OFF, SEG_PLANE1, 1, 32768, 64},
        RunCase{"plain, wrapping at 64 KB", GRCG_OFF, SEG_PLANE2, 0, 65530, 20},
        RunCase{"plain, nothing", GRCG_OFF, SEG_PLANE0, 0, 500, 0},
        RunCase{"plain, text memory", GRCG_OFF, 0xa000, 0, 100, 50},
        RunCase{"charger, through plane 0", GRCG_ON_RMW, SEG_PLANE0, 0, 1000, 200},
        RunCase{"charger, through plane 3, page 1", GRCG_ON_RMW, SEG_PLANE3, 1, 7, 90},
        RunCase{"charger, planes 0 and 2 left out", 0xc5, SEG_PLANE1, 0, 300, 40},
        RunCase{"charger, tile writes", 0x80, SEG_PLANE0, 1, 20000, 33},
        RunCase{"charger, past the window's end", GRCG_ON_RMW, SEG_PLANE0, 1, 32750, 40},
        RunCase{"charger, wrapping at 64 KB", GRCG_ON_RMW, SEG_PLANE2, 0, 65535, 3},
        RunCase{"charger, text memory", GRCG_ON_RMW, 0xa200, 0, 100, 50}),
    test_support::CaseName{});

// ---- Palette ----

struct PaletteCase {
  uint8_t index, red, green, blue;
  // What the entry must hold afterwards: the low four bits of each byte written, so 0x12, 0x28,
  // 0x3e become 2, 8, 14.
  Colour kept;
};
std::string case_what(const PaletteCase& c) {
  return "entry_" + std::to_string(c.index) + "_written_" + test_support::hex(c.red) + "_" +
         test_support::hex(c.green) + "_" + test_support::hex(c.blue);
}

class Palette : public MachineTest, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(Palette, EachComponentKeepsBitsThreeToZero) {
  const PaletteCase& c = GetParam();
  // A copy, not a reference, because the loop at the end compares the untouched entries with their
  // values from before the writes.
  const auto before = m().display.palette;
  // The index goes first: the three component ports carry no entry number and act on the one last
  // selected.
  out(PORT_PALETTE_INDEX, c.index);
  out(PORT_PALETTE_RED, c.red);
  out(PORT_PALETTE_GREEN, c.green);
  out(PORT_PALETTE_BLUE, c.blue);
  const Colour& got = m().display.palette[c.index];
  EXPECT_EQ(got.red, c.kept.red);
  EXPECT_EQ(got.green, c.kept.green);
  EXPECT_EQ(got.blue, c.kept.blue);
  // The other fifteen entries must keep their colours, which catches a component write that lands
  // in the wrong entry.
  for (int i = 0; i < 16; ++i) {
    if (i == c.index) continue;
    EXPECT_EQ(m().display.palette[i].red, before[i].red) << i;
    EXPECT_EQ(m().display.palette[i].green, before[i].green) << i;
    EXPECT_EQ(m().display.palette[i].blue, before[i].blue) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, Palette,
                         ::testing::Values(PaletteCase{0, 1, 2, 3, {1, 2, 3}},
                                           PaletteCase{11, 0x0f, 0x00, 0x0f, {15, 0, 15}},
                                           PaletteCase{15, 0xff, 0xf0, 0x12, {15, 0, 2}},
                                           PaletteCase{7, 0x12, 0x28, 0x3e, {2, 8, 14}}),
                         test_support::CaseName{});

TEST_F(MachineTest, TheEntryNumberHoldsForLaterComponentWrites) {
  out(PORT_PALETTE_INDEX, 3);
  out(PORT_PALETTE_GREEN, 9);
  // Were the entry number to move on after a write, as on some palette hardware, this 10 would end
  // up in another entry and entry 3 would keep 9.
  out(PORT_PALETTE_GREEN, 10);  // written again: the same entry
  out(PORT_PALETTE_RED, 4);
  EXPECT_EQ(m().display.palette[3].green, 10);
  EXPECT_EQ(m().display.palette[3].red, 4);
  // Blue was never written, so it must still hold its power-on value: each component is stored by
  // itself, without waiting for a full set of three.
  EXPECT_EQ(m().display.palette[3].blue, POWER_ON_PALETTE[3].blue);
  EXPECT_EQ(m().display.palette[4].green, POWER_ON_PALETTE[4].green);
}

// ---- Display mode ----

TEST_F(MachineTest, TheCrtBiosAndModeFlipFlopsSetTheDisplayMode) {
  // Mode 0x80 selects 200 lines and 0xc0, further down, 400. The two flip-flop bytes are kept as
  // written.
  crt_set_display_mode(0x80);
  out(PORT_MODE_FF1, 0x08);
  crt_graphics_on();
  out(PORT_MODE_FF2, 0x01);
  EXPECT_TRUE(m().display.lines_200());
  EXPECT_EQ(m().display.mode_ff1, 0x08);
  EXPECT_EQ(m().display.mode_ff2, 0x01);
  EXPECT_TRUE(m().display.graphics_on);
  crt_set_display_mode(0xc0);
  EXPECT_FALSE(m().display.lines_200());
}

// ---- Text controller: cursor form ----

struct CursorFormCase {
  std::vector<uint8_t> params;
  // The expected fields in the order start line, stop line, shown, blink. For 0x8f, 0x2e, 0x70:
  // bit 7 shows the cursor, 0x2e has bit 5 set for steady and 14 below it, and 0x70 >> 3 is 14.
  CursorForm form;
};
std::string case_what(const CursorFormCase& c) {
  return "params_" + test_support::joined(c.params, [](uint8_t v) { return test_support::hex(v); });
}

class CursorFormCommand : public MachineTest,
                          public ::testing::WithParamInterface<CursorFormCase> {};

TEST_P(CursorFormCommand, SetsShownBlinkAndLines) {
  // The command byte comes first: it decides what the following parameter bytes mean and starts
  // their count at zero.
  out(PORT_TEXT_COMMAND, TEXT_CMD_CURSOR_FORM);
  for (uint8_t p : GetParam().params) out(PORT_TEXT_PARAM, p);
  const CursorForm& want = GetParam().form;
  const CursorForm& got = m().text.form;
  EXPECT_EQ(got.shown, want.shown);
  EXPECT_EQ(got.blink, want.blink);
  EXPECT_EQ(got.start_line, want.start_line);
  EXPECT_EQ(got.stop_line, want.stop_line);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CursorFormCommand,
    ::testing::Values(
        // P1: bit 7 shown, 15 lines a row; P2: bit 5 steady, start line; P3: stop line << 3.
        CursorFormCase{{0x8f, 0x0c, 0x78}, {12, 15, true, true}},
        CursorFormCase{{0x0f, 0x20, 0x00}, {0, 0, false, false}},
        CursorFormCase{{0x8f, 0x2e, 0x70}, {14, 14, true, false}},
        CursorFormCase{{0x8f, 0x00, 0x78}, {0, 15, true, true}},
        // A fourth parameter byte is no part of the command.
        CursorFormCase{{0x8f, 0x05, 0x30, 0x00}, {5, 6, true, true}}),
    test_support::CaseName{});

TEST_F(MachineTest, ParametersOfAnotherCommandLeaveTheCursorFormAlone) {
  out(PORT_TEXT_COMMAND, 0x0d);  // display on: no parameters of a cursor form
  for (uint8_t p : {0x0f, 0x2e, 0x70}) out(PORT_TEXT_PARAM, p);
  EXPECT_TRUE(m().text.form.shown);
  EXPECT_TRUE(m().text.form.blink);
  EXPECT_EQ(m().text.form.start_line, 0);
  EXPECT_EQ(m().text.form.stop_line, 15);

  // A new cursor-form command starts its parameters over.
  out(PORT_TEXT_COMMAND, TEXT_CMD_CURSOR_FORM);
  // A command broken off after one parameter. If the next command did not start the count over,
  // 0x8f would be taken as the second parameter and 0x23 as the third.
  out(PORT_TEXT_PARAM, 0x0f);
  out(PORT_TEXT_COMMAND, TEXT_CMD_CURSOR_FORM);
  for (uint8_t p : {0x8f, 0x23, 0x48}) out(PORT_TEXT_PARAM, p);
  EXPECT_TRUE(m().text.form.shown);
  EXPECT_FALSE(m().text.form.blink);
  EXPECT_EQ(m().text.form.start_line, 3);
  EXPECT_EQ(m().text.form.stop_line, 9);
}

// Rows and columns count from 1 in the calls but cells are stored from 0: row 12, column 39 is
// cell 11 * 80 + 38, and the last place, 25 and 80, is cell 24 * 80 + 79 = 1999.
TEST_F(MachineTest, TextCellsHoldCodeAndAttributeAndTheCursorItsPlace) {
  text_put(12, 39, 0x3021, 0x41);
  // The flag is stored as part of the code, so it has to come back with it when the cell is read.
  text_put(12, 40, 0x3021 | TEXT_RIGHT_HALF, 0x41);
  text_put(25, 80, 'Z', 0x05);
  EXPECT_EQ(text_get(12, 39).code, 0x3021);
  EXPECT_EQ(text_get(12, 40).code, 0x3021 | TEXT_RIGHT_HALF);
  EXPECT_EQ(text_get(12, 40).attr, 0x41);
  EXPECT_EQ(m().text.cells[11 * 80 + 38].code, 0x3021) << "cells lie row by row";
  EXPECT_EQ(m().text.cells[24 * 80 + 79].code, 'Z');
  // The place beside the written ones still holds the blank that reset() put there.
  EXPECT_EQ(text_get(12, 41).code, 0x20);
  text_set_cursor_position(12, 39);
  EXPECT_EQ(m().text.cursor_row, 12);
  EXPECT_EQ(m().text.cursor_column, 39);
}

// ---- Graphics BIOS ----

int colour_at(int x, int y, int page = 0) {
  int c = 0;
  for (int p = 0; p < 4; ++p)
    if (machine().pages[page].planes[p][y * 80 + x / 8] & (0x80 >> (x % 8))) c |= 1 << p;
  return c;
}

TEST_F(MachineTest, ScreenModeSetsTheDisplayAndPages) {
  // Starts from the opposite settings, 200 lines and drawing page 1, so the checks show that the
  // call itself changed them.
  crt_set_display_mode(0x80);
  out(PORT_DRAW_PAGE, 1);
  gbios_screen_mode(GBIOS_MODE_COLOUR_400, 0, 0);
  EXPECT_FALSE(m().display.lines_200());
  EXPECT_TRUE(m().display.graphics_on);
  EXPECT_EQ(m().display.draw_page, 0);
  EXPECT_EQ(m().display.shown_page, 0);
  gbios_screen_mode(GBIOS_MODE_COLOUR_400, 1, 1);
  EXPECT_EQ(m().display.draw_page, 1);
  EXPECT_EQ(m().display.shown_page, 1);
}

TEST_F(MachineTest, ClearFillsTheDrawingPageWithEntryZero) {
  for (auto& plane : m().pages[1].planes) plane.fill(0xff);
  for (auto& plane : m().pages[0].planes) plane.fill(0x55);
  out(PORT_DRAW_PAGE, 1);
  // The area's corners are inclusive, so 639 and 399 cover the whole screen. gbios_clear() fills
  // this area and not simply the page.
  gbios_draw_area(0, 0, 639, 399);
  gbios_clear();
  for (int p = 0; p < 4; ++p) {
    // Checks the shown part of each plane only, and stops at the first wrong byte instead of
    // reporting thousands.
    for (std::size_t i = 0; i < PLANE_SHOWN; ++i) ASSERT_EQ(m().pages[1].planes[p][i], 0) << i;
    EXPECT_EQ(m().pages[0].planes[p][0], 0x55) << "the other page is not cleared";
  }
}

struct AreaCase {
  // Opposite corners of the area, both belonging to it.
  int16_t x1, y1, x2, y2;
  uint8_t background;
};

class ClearArea : public MachineTest, public ::testing::WithParamInterface<AreaCase> {};

// Pixels inside the drawing area take the background colour, every other pixel of the lines
// around it keeps its own, whether the area's edges fall inside a byte or on one's border.
TEST_P(ClearArea, FillsTheAreaAndNoPixelBeside) {
  const AreaCase& c = GetParam();
  std::mt19937 random(c.x1 + c.x2);
  // Random old pixels, since over a blank page a clear that also wiped its neighbours could go
  // unnoticed.
  for (auto& plane : m().pages[0].planes) {
    for (uint8_t& b : plane) b = static_cast<uint8_t>(random());
  }
  const auto before = m().pages[0];
  m().gbios.background = c.background;
  gbios_draw_area(c.x1, c.y1, c.x2, c.y2);
  gbios_clear();
  // Page 1 serves as storage here, which lets colour_at() decode old and new pixels alike. The
  // drawing page is 0, so the clear did not need page 1.
  m().pages[1] = before;  // the old pixels, to compare with
  // Takes in one line above and one below the area, held within 0 to 399 for areas that touch the
  // top or bottom of the screen.
  for (int y = std::max(0, c.y1 - 1); y <= std::min(399, c.y2 + 1); ++y) {
    for (int x = 0; x < 640; ++x) {
      const bool inside = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
      ASSERT_EQ(colour_at(x, y), inside ? c.background : colour_at(x, y, 1)) << x << ", " << y;
    }
  }
}

// In the first case x = 13 is pixel 5 of byte 1 and x = 250 is pixel 2 of byte 31, so five pixels
// in each edge byte must survive. Backgrounds 5 and 10 set opposite planes, and 0 shows that
// planes are cleared as well as set.
INSTANTIATE_TEST_SUITE_P(Areas, ClearArea,
                         ::testing::Values(AreaCase{13, 7, 250, 9, 5},    // edges inside bytes
                                           AreaCase{8, 0, 15, 2, 10},     // one whole byte
                                           AreaCase{3, 399, 5, 399, 15},  // inside one byte
                                           AreaCase{0, 100, 639, 101, 0},
                                           AreaCase{631, 30, 639, 30, 9}));

struct LineCase {
  int16_t x1, y1, x2, y2;
  // Already clipped and in ascending order, whatever the order of x1 and x2. The pair 1, 0
  // contains no x at all, so it stands for a line that draws nothing.
  int first, last;  // the pixels drawn on line y1 (first > last: none)
};
// gtest allows only letters, digits and underscores in a test's name, and one case starts at x =
// -5, so the coordinates go through number().
std::string case_what(const LineCase& c) {
  return "from_" + test_support::number(c.x1) + "_" + test_support::number(c.y1) + "_to_" +
         test_support::number(c.x2) + "_" + test_support::number(c.y2);
}

class HorizontalLine : public MachineTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(HorizontalLine, DrawsTheSpanClippedToTheScreen) {
  const LineCase& c = GetParam();
  gbios_draw_area(0, 0, 639, 399);
  // Colour 11 is binary 1011: planes 0, 1 and 3 get the span and plane 2 must stay clear, which
  // colour_at() checks for each pixel.
  gbios_line(c.x1, c.y1, c.x2, c.y2, 11);
  // colour_at() cannot be asked about a line off the screen, so here the whole page must still be
  // blank, and the test ends before the loop over pixels.
  if (c.y1 < 0 || c.y1 >= 400) {
    const auto zero = Page{};
    EXPECT_TRUE(m().pages[0].planes == zero.planes);
    return;
  }
  for (int x = 0; x < 640; ++x)
    ASSERT_EQ(colour_at(x, c.y1), x >= c.first && x <= c.last ? 11 : 0) << x;
  // One pixel of the neighbouring line must be untouched: the line below, or the one above when
  // the span is on the last line, 399.
  EXPECT_EQ(colour_at(c.first, c.y1 + (c.y1 < 399 ? 1 : -1)), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, HorizontalLine,
                         ::testing::Values(LineCase{10, 5, 20, 5, 10, 20},
                                           LineCase{20, 5, 10, 5, 10, 20},      // either order
                                           LineCase{-5, 399, 3, 399, 0, 3},     // clipped left
                                           LineCase{630, 0, 700, 0, 630, 639},  // and right
                                           LineCase{7, 100, 7, 100, 7, 7},
                                           LineCase{0, 400, 639, 400, 1, 0}),
                         test_support::CaseName{});  // below

// ---- Clock and hooks ----

TEST_F(MachineTest, FramesFallDueAsVirtualTimePasses) {
  int frames = 0, pauses = 0;
  // The hooks refer to this test's local counters, which are gone by the time TearDown runs.
  // TearDown therefore drops the hooks before it calls reset(), and must keep that order.
  m().hooks.frame_due = [&] { ++frames; };
  m().hooks.pause_start = [&] { ++pauses; };
  // One nanosecond short of the first frame, so nothing may fire. The next call reaches the
  // boundary exactly, and that is enough.
  advance_clock(NS_PER_FRAME - 1);
  EXPECT_EQ(frames, 0);
  advance_clock(1);
  EXPECT_EQ(frames, 1);
  pause(3 * NS_PER_FRAME);
  EXPECT_EQ(pauses, 1);
  // One frame from before plus three during the pause: each boundary crossed gives its own call,
  // even when a single wait crosses several.
  EXPECT_EQ(frames, 4);
  wait(NS_PER_FRAME);
  EXPECT_EQ(pauses, 1) << "a plain wait is not one of the program's pauses";
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(m().clock.now_ns, 5 * NS_PER_FRAME);
}

// ---- Power-on ----

// The machine's own table, which a file without a palette also gets from the loader.
TEST(PowerOnPalette, IsTheLoadersDefaultPalette) {
  for (std::size_t c = 0; c < 16; ++c) {
    EXPECT_EQ(POWER_ON_PALETTE[c].red, PI_DEFAULT_PALETTE[3 * c]) << "colour " << c;
    EXPECT_EQ(POWER_ON_PALETTE[c].green, PI_DEFAULT_PALETTE[3 * c + 1]) << "colour " << c;
    EXPECT_EQ(POWER_ON_PALETTE[c].blue, PI_DEFAULT_PALETTE[3 * c + 2]) << "colour " << c;
  }
}

TEST_F(MachineTest, ResetGivesThePowerOnState) {
  // Disturb everything first.
  Hooks hooks;
  int bells = 0;
  hooks.bell = [&] { ++bells; };
  m().hooks = hooks;
  // reset() keeps this directory, the capacity and the served file, so they outlive this test's
  // TearDown; the next SetUp is what puts them back.
  m().files.directory = "/tmp";
  m().keyboard.capacity = 4;
  serve_file("KEEP.ME", {1, 2, 3});
  for (auto& page : m().pages)
    for (auto& plane : page.planes) plane.fill(0xa5);
  out(PORT_GRCG_MODE, GRCG_ON_RMW);
  out(PORT_GRCG_TILE, 0x11);
  out(PORT_DRAW_PAGE, 1);
  out(PORT_SHOW_PAGE, 1);
  crt_set_display_mode(0x80);
  // Entry 11 is disturbed on purpose: its three components are checked further down against plain
  // numbers, independently of the POWER_ON_PALETTE table.
  out(PORT_PALETTE_INDEX, 11);
  out(PORT_PALETTE_GREEN, 9);
  text_put(25, 1, 'X', 0x41);
  text_set_cursor_position(10, 10);
  out(PORT_TEXT_COMMAND, TEXT_CMD_CURSOR_FORM);
  for (uint8_t p : {0x0f, 0x2e, 0x70}) out(PORT_TEXT_PARAM, p);
  type_key("a");
  press(ControlKey::stop);
  // Left open across the reset, which has to drop the handle. ASSERT is used because the handle's
  // value is needed again afterwards.
  const DosResult opened = dos_open("KEEP.ME");
  ASSERT_TRUE(opened.ok());

  reset();

  const Machine& s = m();
  for (const Page& page : s.pages)
    for (const Plane& plane : page.planes)
      for (uint8_t b : plane) ASSERT_EQ(b, 0);
  EXPECT_FALSE(s.grcg.on());
  EXPECT_EQ(s.display.crt_mode, 0xc0);
  EXPECT_FALSE(s.display.lines_200());
  EXPECT_EQ(s.display.shown_page, 0);
  EXPECT_EQ(s.display.draw_page, 0);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(s.display.palette[i].red, POWER_ON_PALETTE[i].red) << i;
    EXPECT_EQ(s.display.palette[i].green, POWER_ON_PALETTE[i].green) << i;
    EXPECT_EQ(s.display.palette[i].blue, POWER_ON_PALETTE[i].blue) << i;
  }
  EXPECT_EQ(s.display.palette[11].red, 15);
  EXPECT_EQ(s.display.palette[11].green, 0);
  EXPECT_EQ(s.display.palette[11].blue, 15);
  for (const TextCell& cell : s.text.cells) {
    ASSERT_EQ(cell.code, 0x20);
    ASSERT_EQ(cell.attr, 0xe1);
  }
  EXPECT_EQ(s.text.cursor_row, 1);
  EXPECT_EQ(s.text.cursor_column, 1);
  EXPECT_TRUE(s.text.form.shown);
  EXPECT_TRUE(s.text.form.blink);
  EXPECT_EQ(s.text.form.start_line, 0);
  EXPECT_EQ(s.text.form.stop_line, 15);
  EXPECT_TRUE(s.keyboard.keys.empty());
  EXPECT_TRUE(s.keyboard.controls.empty());
  EXPECT_EQ(open_file_count(), 0u);
  // The old handle number must be refused. This is checked before the file is opened again below,
  // since a new open might be given the same number.
  EXPECT_EQ(dos_close(opened.value).error, DOS_INVALID_HANDLE);

  // Kept: hooks, directory, served files, the key buffer's capacity.
  dos_direct_out(7);
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(s.files.directory, "/tmp");
  EXPECT_EQ(s.keyboard.capacity, 4u);
  // Opened in lower case though served in upper case: names match without regard to case.
  EXPECT_TRUE(dos_open("keep.me").ok());
}

// ---- Machines as values ----------------------------------------------------------------------

// What the software and the renderer can see of a machine.
void expect_same_state(const Machine& a, const Machine& b) {
  for (int page = 0; page < 2; ++page)
    for (int p = 0; p < 4; ++p) EXPECT_EQ(a.pages[page].planes[p], b.pages[page].planes[p]);
  EXPECT_EQ(a.grcg.mode, b.grcg.mode);
  EXPECT_EQ(a.grcg.tiles, b.grcg.tiles);
  EXPECT_EQ(a.display.crt_mode, b.display.crt_mode);
  EXPECT_EQ(a.display.graphics_on, b.display.graphics_on);
  EXPECT_EQ(a.display.mode_ff2, b.display.mode_ff2);
  EXPECT_EQ(a.display.shown_page, b.display.shown_page);
  EXPECT_EQ(a.display.draw_page, b.display.draw_page);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(a.display.palette[i].red, b.display.palette[i].red) << i;
    EXPECT_EQ(a.display.palette[i].green, b.display.palette[i].green) << i;
    EXPECT_EQ(a.display.palette[i].blue, b.display.palette[i].blue) << i;
  }
  EXPECT_EQ(a.gbios.set_up, b.gbios.set_up);
  EXPECT_EQ(a.gbios.area_x2, b.gbios.area_x2);
  EXPECT_EQ(a.gbios.area_y2, b.gbios.area_y2);
  // ASSERT keeps a mismatch from being reported for every cell. It leaves only this function,
  // which must return void for that, and the calling test goes on.
  for (std::size_t i = 0; i < a.text.cells.size(); ++i) {
    ASSERT_EQ(a.text.cells[i].code, b.text.cells[i].code) << i;
    ASSERT_EQ(a.text.cells[i].attr, b.text.cells[i].attr) << i;
  }
  EXPECT_EQ(a.text.cursor_row, b.text.cursor_row);
  EXPECT_EQ(a.text.cursor_column, b.text.cursor_column);
  EXPECT_EQ(a.text.form.shown, b.text.form.shown);
  EXPECT_EQ(a.text.form.blink, b.text.form.blink);
  EXPECT_EQ(a.text.form.start_line, b.text.form.start_line);
  EXPECT_EQ(a.text.form.stop_line, b.text.form.stop_line);
  EXPECT_EQ(a.keyboard.capacity, b.keyboard.capacity);
  EXPECT_EQ(a.keyboard.dos_break_check, b.keyboard.dos_break_check);
  EXPECT_EQ(a.clock.now_ns, b.clock.now_ns);
  EXPECT_EQ(a.clock.next_frame_ns, b.clock.next_frame_ns);
}

TEST_F(MachineTest, AMachineIsMadeAsAResetLeavesIt) {
  // Held on the heap because a Machine contains two pages of four planes each, a lot to put on a
  // stack.
  const auto made = std::make_unique<Machine>();
  expect_same_state(*made, m());  // the fixture's machine is fresh from reset()
  EXPECT_EQ(made->keyboard.capacity, KEY_ROOM);
}

TEST_F(MachineTest, UseMachineTakesTheThreadsCallsWhileItLives) {
  Machine& shared = m();
  const auto mine = std::make_unique<Machine>();
  const auto inner = std::make_unique<Machine>();
  {
    // Chooses the machine that machine(), and with it the port and BIOS calls, works on until the
    // end of the block. The machine has to outlive this object, so it is declared outside the
    // block.
    UseMachine use(*mine);
    EXPECT_EQ(&machine(), mine.get());
    out(PORT_PALETTE_INDEX, 3);
    out(PORT_PALETTE_RED, 1);
    const uint8_t bytes[] = {0x81, 0x42};
    plane_write_run(SEG_PLANE2, 80, bytes, 2);
    {
      // Choices nest: the inner one takes the key "x", and its end brings back mine rather than
      // the shared machine, so "y" goes to mine.
      UseMachine nested(*inner);
      type_key("x");
    }
    EXPECT_EQ(&machine(), mine.get());
    type_key("y");
    // A thread of its own has not chosen a machine: it has the shared one.
    const Machine* seen = nullptr;
    // The choice belongs to the thread that made it. The join comes before seen is read, so the
    // two threads never touch it at the same time.
    std::thread([&] { seen = &machine(); }).join();
    EXPECT_EQ(seen, &shared);
  }
  EXPECT_EQ(&machine(), &shared);
  EXPECT_EQ(mine->display.palette[3].red, 1);
  EXPECT_EQ(mine->pages[0].planes[2][80], 0x81);
  EXPECT_EQ(mine->pages[0].planes[2][81], 0x42);
  EXPECT_EQ(mine->keyboard.keys, std::deque<std::string>{"y"});
  EXPECT_EQ(inner->keyboard.keys, std::deque<std::string>{"x"});
  // The shared machine saw none of it.
  const auto fresh = std::make_unique<Machine>();
  // Compares with a newly made machine, which equals a reset one. Any port write, key or run that
  // went astray would leave a difference here or in the key queue.
  expect_same_state(shared, *fresh);
  EXPECT_TRUE(shared.keyboard.keys.empty());
}

// Loads on several threads at once, each on the machine of its ServedLoad: every thread reads
// its own file and writes its own planes, and the file is gone with the load.
TEST_F(MachineTest, ServedLoadsOnThreadsAtOnceEachHaveTheirOwnMachine) {
  constexpr int THREADS = 6;
  constexpr int ROUNDS = 200;
  std::vector<std::thread> threads;
  // One slot for each thread, so the counts need no lock. They are read only after every thread
  // has been joined.
  std::array<int, THREADS> faults{};
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop changes it while the threads run. ROUNDS is a
    // constant expression and needs no capture.
    threads.emplace_back([t, &faults] {
      // Each thread's file is filled with its own byte, 0x10 to 0x15, so reading or writing on
      // another thread's machine would show as a wrong value.
      const std::vector<uint8_t> file(300, static_cast<uint8_t>(0x10 + t));
      for (int round = 0; round < ROUNDS; ++round) {
        // A new load in every round, so machines are set up and taken down while other threads are
        // in the middle of theirs.
        ServedLoad load(file);
        if (&machine() != &load.machine()) ++faults[t];
        const DosResult opened = dos_open(ServedLoad::name());
        std::vector<uint8_t> read(file.size());
        // The order matters: the read is tried only with a valid handle, and the contents are
        // compared only after a full 300 bytes came back.
        if (!opened.ok() || dos_read(opened.value, read.data(), 300).value != 300 || read != file) {
          ++faults[t];
          continue;
        }
        plane_write_run(SEG_PLANE0, 0, read.data(), 300);
        dos_close(opened.value);
        const Plane& plane = load.machine().pages[0].planes[0];
        if (!std::all_of(plane.begin(), plane.begin() + 300,
                         [&](uint8_t b) { return b == file[0]; }))
          ++faults[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
  // This thread never chose a machine, so the call goes to the shared one, where neither the file
  // nor any plane byte may have arrived.
  EXPECT_FALSE(dos_open(ServedLoad::name()).ok()) << "the shared machine serves no such file";
  EXPECT_EQ(m().pages[0].planes[0][0], 0);
}

TEST_F(MachineTest, AServedLoadGivesTheMachineBeforeItBack) {
  const auto before = std::make_unique<Machine>();
  // Puts a machine other than the shared one in place first, to show that the load returns to
  // whichever was chosen before it and not to the shared one.
  UseMachine use(*before);
  {
    ServedLoad load({'P', 'i'});
    EXPECT_NE(&machine(), before.get());
    // The handle is deliberately not closed. It belongs to the load's machine, so the count of
    // open files is 0 again once the machine before it is back.
    EXPECT_TRUE(dos_open(ServedLoad::name()).ok());
    EXPECT_EQ(open_file_count(), 1u);
  }
  EXPECT_EQ(&machine(), before.get());
  EXPECT_TRUE(before->files.served.empty());
  EXPECT_EQ(open_file_count(), 0u);
  EXPECT_EQ(dos_open(ServedLoad::name()).error, DOS_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace pc98
