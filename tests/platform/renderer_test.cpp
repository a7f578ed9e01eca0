// The renderer on small known machine states: chosen pixels of the graphics, the text layer in
// front of it, and the cursor.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "platform/renderer.h"
#include "platform/text_codes.h"
#include "tests/case_name.h"

namespace pc98 {
namespace {

using Rgb = std::array<int, 3>;

// Draws small hand-made machine states with the renderer and checks chosen pixels of the finished
// frame. Tests put colours into the page planes or character cells into the text layer, call draw,
// and read the result back either pixel by pixel or against a whole glyph. The fixture owns one
// machine and one frame, and each draw replaces what the checks see, so a check must follow the
// draw it is about. Pixel coordinates start at 0 while text rows and columns start at 1. The last
// tests turn to the blink phase over time and to the text rows given as UTF-8.
Rgb pixel(const Frame& f, int x, int y) {
  const uint8_t* p = &f.rgb[(y * Frame::WIDTH + x) * 3];
  return {p[0], p[1], p[2]};
}

// Spreads the bits of the colour over the four planes, with the leftmost pixel of a byte in bit 7.
// Colour 11 at x 639 changes bit 0x01 of byte 79 in its line: set in planes 0, 1 and 3, cleared in
// plane 2. Clearing as well as setting lets a call replace a colour drawn earlier, and the other
// seven pixels of the byte are kept.
void set_pixel(Page& page, int x, int y, int colour) {
  for (int p = 0; p < 4; ++p) {
    uint8_t& b = page.planes[p][y * BYTES_PER_LINE + x / 8];
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    b = (colour >> p) & 1 ? (b | bit) : (b & ~bit);
  }
}

// The colour of graphics palette entry 0 in the test machine: not black, so that every
// pixel the text layer leaves alone is told apart from a text pixel.
const Rgb BACKGROUND{3 * 17, 4 * 17, 5 * 17};
const Rgb WHITE{255, 255, 255};

class Renderer : public ::testing::Test {
 protected:
  void SetUp() override {
    m = std::make_unique<Machine>();
    m->display.palette[0] = Colour{3, 4, 5};
    // Every cell starts as a space, so only what a test places itself can cover the graphics.
    for (auto& cell : m->text.cells) cell = TextCell{0x20, ATTR_WHITE};
    // The cursor inverts what lies under it, so it stays hidden unless a test asks for it;
    // otherwise it would upset the cell comparisons.
    m->text.form.shown = false;
  }
  // Renders into the one shared frame. A test that draws twice must finish checking the first
  // picture before the second call.
  Frame& draw(RenderPhase phase = {}) {
    render(*m, frame, phase);
    return frame;
  }
  // Compares an 8 x 16 cell (or 16 x 16 when wide) against a glyph: set bits in on, clear bits
  // in off.
  void expect_cell(int row, int column, const uint8_t* glyph, bool wide, Rgb on, Rgb off) {
    // A narrow glyph is 16 bytes, one for each line; a wide one is 32 bytes, two for each line
    // with the left half first. Row 25, column 80 covers x 632 to 639 and y 384 to 399, the bottom
    // right corner of the frame. A mismatch leaves only this helper, and the calling test goes on.
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < (wide ? 16 : 8); ++x) {
        const uint8_t byte = wide ? glyph[y * 2 + x / 8] : glyph[y];
        const bool set = byte & (0x80 >> (x % 8));
        ASSERT_EQ(pixel(frame, (column - 1) * 8 + x, (row - 1) * 16 + y), set ? on : off)
            << "cell pixel " << x << ", " << y;
      }
    }
  }
  // With the same colour for set and clear bits the glyph does not matter, so a blank one serves
  // to check a uniform cell.
  void expect_cell_filled(int row, int column, Rgb colour) {
    const std::array<uint8_t, 16> blank{};
    expect_cell(row, column, blank.data(), false, colour, colour);
  }
  std::unique_ptr<Machine> m;
  Frame frame;
};

// ---- Graphics ----

struct PixelCase {
  int x, y, colour;
  Colour level;  // the palette entry's levels
  Rgb rgb;
};
std::string case_what(const PixelCase& c) {
  return "x_" + std::to_string(c.x) + "_y_" + std::to_string(c.y) + "_colour_" +
         std::to_string(c.colour);
}

class RendererPixel : public Renderer, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(RendererPixel, ShowsThePaletteColourOfThePlaneBits) {
  const PixelCase& c = GetParam();
  // None of the cases uses colour 0, so this never replaces the background entry that the
  // neighbouring pixels are compared with.
  m->display.palette[c.colour] = c.level;
  set_pixel(m->pages[0], c.x, c.y, c.colour);
  draw();
  EXPECT_EQ(pixel(frame, c.x, c.y), c.rgb);
  // Its neighbours on the line keep entry 0.
  if (c.x > 0) {
    EXPECT_EQ(pixel(frame, c.x - 1, c.y), BACKGROUND);
  }
  if (c.x < 639) {
    EXPECT_EQ(pixel(frame, c.x + 1, c.y), BACKGROUND);
  }
  if (c.y < 399) {
    EXPECT_EQ(pixel(frame, c.x, c.y + 1), BACKGROUND);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, RendererPixel,
    ::testing::Values(PixelCase{0, 0, 1, {0, 0, 15}, {0, 0, 255}},          // plane 0 is blue's bit
                      PixelCase{9, 3, 2, {15, 0, 0}, {255, 0, 0}},          // plane 1
                      PixelCase{17, 5, 4, {0, 15, 0}, {0, 255, 0}},         // plane 2
                      PixelCase{100, 7, 8, {1, 2, 3}, {17, 34, 51}},        // plane 3 alone
                      PixelCase{639, 0, 11, {15, 0, 15}, {255, 0, 255}},    // last bit of a line
                      PixelCase{320, 399, 15, {7, 8, 9}, {119, 136, 153}},  // last line
                      PixelCase{321, 200, 6, {15, 15, 15}, {255, 255, 255}}),
    test_support::CaseName{});

TEST_F(Renderer, ShowsTheDisplayedPageWhateverTheDrawingPage) {
  // The same place holds a different colour on each page, so the colour seen tells which page was
  // drawn. Both draws have the drawing page set to the other one, which catches a renderer that
  // follows the wrong field.
  set_pixel(m->pages[0], 10, 10, 1);
  set_pixel(m->pages[1], 10, 10, 2);
  m->display.palette[1] = Colour{0, 0, 15};
  m->display.palette[2] = Colour{15, 0, 0};
  m->display.draw_page = 1;
  draw();
  EXPECT_EQ(pixel(frame, 10, 10), (Rgb{0, 0, 255}));
  m->display.shown_page = 1;
  m->display.draw_page = 0;
  draw();
  EXPECT_EQ(pixel(frame, 10, 10), (Rgb{255, 0, 0}));
}

TEST_F(Renderer, TheTwoHundredLineDisplayDoublesLinesZeroTo199) {
  m->display.palette[1] = Colour{15, 0, 0};
  m->display.palette[2] = Colour{0, 15, 0};
  set_pixel(m->pages[0], 5, 10, 1);
  set_pixel(m->pages[0], 6, 199, 2);
  set_pixel(m->pages[0], 7, 250, 1);  // beyond the 200 lines shown
  m->display.crt_mode = 0x80;
  draw();
  EXPECT_EQ(pixel(frame, 5, 20), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(frame, 5, 21), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(frame, 5, 10), BACKGROUND);
  EXPECT_EQ(pixel(frame, 5, 22), BACKGROUND);
  EXPECT_EQ(pixel(frame, 6, 398), (Rgb{0, 255, 0}));
  EXPECT_EQ(pixel(frame, 6, 399), (Rgb{0, 255, 0}));
  for (int y = 0; y < 400; ++y) ASSERT_EQ(pixel(frame, 7, y), BACKGROUND) << y;

  m->display.crt_mode = 0xc0;
  draw();
  EXPECT_EQ(pixel(frame, 5, 10), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(frame, 5, 20), BACKGROUND);
  EXPECT_EQ(pixel(frame, 7, 250), (Rgb{255, 0, 0}));
}

TEST_F(Renderer, GraphicsOffShowsBlackBehindTheText) {
  m->display.graphics_on = false;
  m->text.at(1, 1) = TextCell{'A', ATTR_WHITE};
  draw();
  EXPECT_EQ(pixel(frame, 300, 300), (Rgb{0, 0, 0}));
  expect_cell(1, 1, glyph_half('A'), false, WHITE, Rgb{0, 0, 0});
}

TEST_F(Renderer, OverwritesAnEarlierFrameCompletely) {
  // Fills the frame with a value that no expected pixel has, so that a place the renderer skips
  // shows up as a difference.
  std::memset(frame.rgb.data(), 0x5a, frame.rgb.size());
  draw();
  // The steps of 7 and 13 sample the frame across differing bit positions and cell lines without
  // comparing every pixel.
  for (int y = 0; y < 400; y += 7)
    for (int x = 0; x < 640; x += 13) ASSERT_EQ(pixel(frame, x, y), BACKGROUND);
}

// ---- Text ----

struct AttrCase {
  uint8_t attr;
  Rgb colour;
};
std::string case_what(const AttrCase& c) {
  return "attribute_" + test_support::hex(c.attr);
}

class RendererTextColour : public Renderer, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(RendererTextColour, DrawsTheGlyphInTheAttributesColourOverTheGraphics) {
  m->text.at(2, 3) = TextCell{'A', GetParam().attr};
  draw();
  expect_cell(2, 3, glyph_half('A'), false, GetParam().colour, BACKGROUND);
}

INSTANTIATE_TEST_SUITE_P(
    EightColours, RendererTextColour,
    ::testing::Values(AttrCase{0x01, {0, 0, 0}}, AttrCase{0x21, {0, 0, 255}},
                      AttrCase{0x41, {255, 0, 0}}, AttrCase{0x61, {255, 0, 255}},
                      AttrCase{0x81, {0, 255, 0}}, AttrCase{0xa1, {0, 255, 255}},
                      AttrCase{0xc1, {255, 255, 0}}, AttrCase{0xe1, {255, 255, 255}}),
    test_support::CaseName{});

TEST_F(Renderer, AHalfWidthKatakanaCell) {
  // The last cell of the screen, so a wrong row or column offset would also show here.
  m->text.at(25, 80) = TextCell{0xb1, 0x41};
  draw();
  expect_cell(25, 80, glyph_half(0xb1), false, Rgb{255, 0, 0}, BACKGROUND);
}

TEST_F(Renderer, ReverseFillsTheCellAndLetsTheGraphicsThroughTheGlyph) {
  m->text.at(4, 1) = TextCell{'A', ATTR_WHITE | ATTR_REVERSE};
  // A reversed space has no glyph bits to let the graphics through, so the whole cell takes the
  // attribute's colour.
  m->text.at(4, 2) = TextCell{0x20, 0x41 | ATTR_REVERSE};
  draw();
  expect_cell(4, 1, glyph_half('A'), false, BACKGROUND, WHITE);
  expect_cell_filled(4, 2, Rgb{255, 0, 0});
}

TEST_F(Renderer, ASpaceDrawsNothingAndAHiddenCellNothingAtAll) {
  m->display.palette[3] = Colour{15, 15, 0};
  // A chequered ground of entries 0 and 3 makes any pixel the text layer touches visible, whether
  // it paints the cell or the glyph. A plain ground could hide text painted in the same colour.
  for (int y = 16; y < 32; ++y)
    for (int x = 0; x < 24; ++x) set_pixel(m->pages[0], x, y, (x + y) % 2 ? 3 : 0);
  m->text.at(2, 1) = TextCell{0x20, ATTR_WHITE};
  m->text.at(2, 2) = TextCell{'A', ATTR_WHITE & ~ATTR_SHOWN};
  // Reverse must not bring a hidden cell back as a filled block.
  m->text.at(2, 3) = TextCell{'A', (ATTR_WHITE & ~ATTR_SHOWN) | ATTR_REVERSE};
  draw();
  for (int y = 16; y < 32; ++y)
    for (int x = 0; x < 24; ++x)
      ASSERT_EQ(pixel(frame, x, y), (x + y) % 2 ? (Rgb{255, 255, 0}) : BACKGROUND) << x << "," << y;
}

TEST_F(Renderer, BlinkingTextShowsItsGlyphOnlyInTheShownPhase) {
  m->text.at(1, 1) = TextCell{'A', ATTR_WHITE | ATTR_BLINK};
  // In the hidden phase a blinking reversed cell loses its glyph but keeps its fill, so it turns
  // solid white rather than vanishing.
  m->text.at(1, 2) = TextCell{'A', ATTR_WHITE | ATTR_BLINK | ATTR_REVERSE};
  m->text.at(1, 3) = TextCell{'A', ATTR_WHITE};
  draw(RenderPhase{true, true});
  expect_cell(1, 1, glyph_half('A'), false, WHITE, BACKGROUND);
  expect_cell(1, 2, glyph_half('A'), false, BACKGROUND, WHITE);
  draw(RenderPhase{false, true});
  expect_cell_filled(1, 1, BACKGROUND);
  expect_cell_filled(1, 2, WHITE);
  // The cell without the blink attribute must look the same in both phases.
  expect_cell(1, 3, glyph_half('A'), false, WHITE, BACKGROUND);
}

TEST_F(Renderer, ADoubleByteCharacterDrawsItsGlyphOverBothCellsInItsLeftCellsColour) {
  m->text.at(5, 10) = TextCell{0x3021, 0x81};
  // The right half's own attribute does not count while its left half stands beside it.
  m->text.at(5, 11) = TextCell{0x3021 | TEXT_RIGHT_HALF, 0x00};
  // Both halves are reversed here, so the background shows through the glyph across the full 16
  // pixels.
  m->text.at(6, 10) = TextCell{0x3021, 0x81 | ATTR_REVERSE};
  m->text.at(6, 11) = TextCell{0x3021 | TEXT_RIGHT_HALF, 0x81 | ATTR_REVERSE};
  draw();
  expect_cell(5, 10, glyph_full(0x3021), true, Rgb{0, 255, 0}, BACKGROUND);
  expect_cell(6, 10, glyph_full(0x3021), true, BACKGROUND, Rgb{0, 255, 0});
  // The character takes columns 10 and 11, x 72 to 87; this pixel at x 96 is the first of column
  // 13, on the fourth line of row 5.
  EXPECT_EQ(pixel(frame, 12 * 8, 4 * 16 + 3), BACKGROUND) << "the next cell is left alone";
}

TEST_F(Renderer, ARightHalfWithoutItsLeftHalfDrawsItsOwnHalf) {
  m->text.at(3, 20) = TextCell{'A', ATTR_WHITE};
  m->text.at(3, 21) = TextCell{0x3021 | TEXT_RIGHT_HALF, 0x41};
  draw();
  expect_cell(3, 20, glyph_half('A'), false, WHITE, BACKGROUND);
  std::array<uint8_t, 16> right{};
  // Takes the second byte of each glyph line, which gives the right half in the 16-byte form that
  // expect_cell reads for a narrow cell.
  for (int y = 0; y < 16; ++y) right[y] = glyph_full(0x3021)[y * 2 + 1];
  expect_cell(3, 21, right.data(), false, Rgb{255, 0, 0}, BACKGROUND);
}

// ---- Cursor (drawn as the inverse of what lies under it) ----

struct CursorCase {
  bool shown, blink, phase_shown;
  uint8_t start, stop;
  bool drawn;
};
std::string case_what(const CursorCase& c) {
  return std::string(c.shown ? "shown" : "hidden") + (c.blink ? "_blinking" : "_steady") +
         (c.phase_shown ? "_phase_on" : "_phase_off") + "_lines_" + std::to_string(c.start) +
         "_to_" + std::to_string(c.stop);
}

class RendererCursor : public Renderer, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(RendererCursor, InvertsItsScanLinesOfTheCell) {
  const CursorCase& c = GetParam();
  m->text.cursor_row = 3;
  m->text.cursor_column = 4;
  // Replaces the whole form, including the hidden state that SetUp gave it.
  m->text.form = CursorForm{c.start, c.stop, c.shown, c.blink};
  m->text.at(3, 4) = TextCell{'A', ATTR_WHITE};
  // The text phase stays on and only the cursor phase varies, so a missing bar cannot be put down
  // to blinking text.
  draw(RenderPhase{true, c.phase_shown});
  const uint8_t* g = glyph_half('A');
  // The background of 51, 68, 85 inverts to 204, 187, 170, and the white glyph inverts to black.
  const Rgb inverse{255 - BACKGROUND[0], 255 - BACKGROUND[1], 255 - BACKGROUND[2]};
  for (int line = 0; line < 16; ++line) {
    // Both ends belong to the bar: 14 to 15 gives two lines, and 7 to 7 gives one.
    const bool bar = c.drawn && line >= c.start && line <= c.stop;
    for (int x = 0; x < 8; ++x) {
      const bool glyph = g[line] & (0x80 >> x);
      const Rgb expected = glyph ? (bar ? Rgb{0, 0, 0} : WHITE) : (bar ? inverse : BACKGROUND);
      ASSERT_EQ(pixel(frame, 3 * 8 + x, 2 * 16 + line), expected) << "line " << line << " x " << x;
    }
  }
  // The pixels just left and right of the cell, on its bottom line, show that the bar does not
  // spill sideways.
  EXPECT_EQ(pixel(frame, 3 * 8 - 1, 2 * 16 + 15), BACKGROUND);
  EXPECT_EQ(pixel(frame, 4 * 8, 2 * 16 + 15), BACKGROUND);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RendererCursor,
    ::testing::Values(CursorCase{true, true, true, 0, 15, true},     // the whole cell
                      CursorCase{true, true, true, 14, 15, true},    // an underline
                      CursorCase{true, false, false, 12, 13, true},  // steady: every phase
                      CursorCase{true, true, false, 0, 15, false},   // blinking, hidden phase
                      CursorCase{false, false, true, 0, 15, false},  // not shown
                      CursorCase{true, false, true, 7, 7, true}),
    test_support::CaseName{});  // one line

TEST(RenderPhaseAt, BlinksAboutTwiceASecond) {
  EXPECT_TRUE(phase_at(0).blink_shown);
  EXPECT_TRUE(phase_at(0).cursor_shown);
  int changes = 0;
  bool last = phase_at(0).cursor_shown;
  // Samples every 10 milliseconds from 0 to 2 seconds, both ends included. A change is counted
  // when a sample differs from the one before it, so a phase shorter than one step could be
  // missed.
  for (uint64_t t = 0; t <= 2'000'000'000; t += 10'000'000) {
    const RenderPhase p = phase_at(t);
    EXPECT_EQ(p.blink_shown, p.cursor_shown);
    if (p.cursor_shown != last) ++changes;
    last = p.cursor_shown;
  }
  // Two seconds: about four blinks, each a hide and a show.
  EXPECT_GE(changes, 6);
  // The range leaves room for a period that is not exactly half a second.
  EXPECT_LE(changes, 10);
}

// ---- Text rows ----

TEST(TextRows, GivesEachRowInUtf8WithoutTrailingBlanks) {
  auto m = std::make_unique<Machine>();
  for (auto& cell : m->text.cells) cell = TextCell{0x20, ATTR_WHITE};
  m->text.at(1, 1) = TextCell{'A', ATTR_WHITE};
  m->text.at(1, 2) = TextCell{'B', 0x01};
  m->text.at(1, 4) = TextCell{0x3021, ATTR_WHITE};
  m->text.at(1, 5) = TextCell{0x3021 | TEXT_RIGHT_HALF, ATTR_WHITE};
  m->text.at(1, 6) = TextCell{0xb1, ATTR_WHITE};
  m->text.at(2, 80) = TextCell{'z', ATTR_WHITE};
  m->text.at(3, 3) = TextCell{'1', ATTR_WHITE};
  m->text.at(3, 4) = TextCell{0x2121, ATTR_WHITE};  // an ideographic space is not a blank
  m->text.at(3, 5) = TextCell{0x2121 | TEXT_RIGHT_HALF, ATTR_WHITE};
  m->text.at(25, 1) = TextCell{'x', ATTR_WHITE};
  const auto rows = text_rows_utf8(*m);
  ASSERT_EQ(rows.size(), 25u);
  // The blank in column 3 stays because text follows it, and the right half in column 5 adds no
  // character of its own.
  EXPECT_EQ(rows[0], "AB \u4e9c\uff71");
  // Only trailing blanks are dropped; the 79 before the last column are kept.
  EXPECT_EQ(rows[1], std::string(79, ' ') + "z");
  EXPECT_EQ(rows[2], "  1\u3000");
  for (int r = 3; r < 24; ++r) EXPECT_EQ(rows[r], "") << r;
  EXPECT_EQ(rows[24], "x");
}

}  // namespace
}  // namespace pc98
