// The screen as shown. The graphics layer comes first: the displayed page's four planes give a
// palette entry per pixel (plane p bit p), its levels 0-15 as 8-bit intensities. The text layer is
// drawn in front, cell by cell, and the cursor bar last, as the inverse of what lies under it.
#include "platform/renderer.h"

#include <cstring>

#include "platform/text_codes.h"

namespace pc98 {
namespace {

constexpr int CELL_WIDTH = 8;
constexpr int CELL_HEIGHT = 16;
constexpr int ROW_BYTES = Frame::WIDTH * 3;
constexpr uint64_t BLINK_HALF_PERIOD_NS = 250'000'000;  // shown a quarter second, hidden one

// A plane byte spread out to eight bytes, one a pixel, the leftmost pixel in the lowest byte:
// ORing the spreads of the four planes, shifted by the plane number, gives eight palette entries.
struct Spread {
  uint64_t lanes[256];
  constexpr Spread() : lanes{} {
    for (int b = 0; b < 256; ++b)
      for (int x = 0; x < 8; ++x)
        if (b & (0x80 >> x)) lanes[b] |= uint64_t{1} << (8 * x);
  }
};
constexpr Spread SPREAD;

void render_graphics(const Machine& m, uint8_t* out) {
  if (!m.display.graphics_on) {
    std::memset(out, 0, Frame::HEIGHT * ROW_BYTES);
    return;
  }
  uint8_t rgb[16][3];
  for (int i = 0; i < 16; ++i) {
    const Colour& c = m.display.palette[i];
    rgb[i][0] = level_to_8bit(c.red);
    rgb[i][1] = level_to_8bit(c.green);
    rgb[i][2] = level_to_8bit(c.blue);
  }
  const Page& page = m.pages[m.display.shown_page & 1];
  const bool doubled = m.display.lines_200();
  for (int y = 0; y < Frame::HEIGHT; ++y) {
    uint8_t* row = out + y * ROW_BYTES;
    if (doubled && (y & 1)) {
      std::memcpy(row, row - ROW_BYTES, ROW_BYTES);
      continue;
    }
    const int offset = (doubled ? y / 2 : y) * BYTES_PER_LINE;
    for (int bx = 0; bx < BYTES_PER_LINE; ++bx) {
      const int at = offset + bx;
      uint64_t lanes = SPREAD.lanes[page.planes[0][at]] | SPREAD.lanes[page.planes[1][at]] << 1 |
                       SPREAD.lanes[page.planes[2][at]] << 2 |
                       SPREAD.lanes[page.planes[3][at]] << 3;
      for (int x = 0; x < 8; ++x, lanes >>= 8, row += 3) {
        const uint8_t* c = rgb[lanes & 15];
        row[0] = c[0];
        row[1] = c[1];
        row[2] = c[2];
      }
    }
  }
}

// Draws 8 pixels of one cell row: the set bits of pattern in colour; with reverse, the clear
// bits instead (the glyph's own pixels show the graphics).
void draw_cell_row(uint8_t* px, uint8_t pattern, bool reverse, const uint8_t colour[3]) {
  if (reverse) pattern = static_cast<uint8_t>(~pattern);
  for (int x = 0; x < CELL_WIDTH; ++x, px += 3) {
    if (pattern & (0x80 >> x)) {
      px[0] = colour[0];
      px[1] = colour[1];
      px[2] = colour[2];
    }
  }
}

bool is_left_half(uint16_t code) {
  return code > 0xff && (code & TEXT_RIGHT_HALF) == 0;
}

void render_text(const Machine& m, uint8_t* out, RenderPhase phase) {
  const TextScreen& text = m.text;
  for (int r = 1; r <= TEXT_ROWS; ++r) {
    for (int c = 1; c <= TEXT_COLUMNS; ++c) {
      const TextCell& cell = text.at(r, c);
      // The right half of a double-byte character takes its left half's attribute.
      uint8_t attr = cell.attr;
      const uint8_t* glyph;
      int stride = 1;
      if (cell.code & TEXT_RIGHT_HALF) {
        const uint16_t jis = cell.code & ~TEXT_RIGHT_HALF;
        if (c > 1 && text.at(r, c - 1).code == jis) attr = text.at(r, c - 1).attr;
        glyph = glyph_full(jis) + 1;
        stride = 2;
      } else if (is_left_half(cell.code)) {
        glyph = glyph_full(cell.code);
        stride = 2;
      } else {
        glyph = glyph_half(static_cast<uint8_t>(cell.code));
      }
      if ((attr & ATTR_SHOWN) == 0) continue;
      const bool reverse = (attr & ATTR_REVERSE) != 0;
      if (cell.code == 0x20 && !reverse) continue;
      const bool glyph_shown = (attr & ATTR_BLINK) == 0 || phase.blink_shown;
      const uint8_t colour[3] = {static_cast<uint8_t>(attr & ATTR_RED ? 255 : 0),
                                 static_cast<uint8_t>(attr & ATTR_GREEN ? 255 : 0),
                                 static_cast<uint8_t>(attr & ATTR_BLUE ? 255 : 0)};
      uint8_t* px = out + ((r - 1) * CELL_HEIGHT) * ROW_BYTES + (c - 1) * CELL_WIDTH * 3;
      for (int y = 0; y < CELL_HEIGHT; ++y, px += ROW_BYTES)
        draw_cell_row(px, glyph_shown ? glyph[y * stride] : 0, reverse, colour);
    }
  }
}

void render_cursor(const Machine& m, uint8_t* out, RenderPhase phase) {
  const TextScreen& text = m.text;
  if (!text.form.shown || (text.form.blink && !phase.cursor_shown)) return;
  if (text.cursor_row < 1 || text.cursor_row > TEXT_ROWS || text.cursor_column < 1 ||
      text.cursor_column > TEXT_COLUMNS)
    return;
  const int stop = text.form.stop_line < CELL_HEIGHT ? text.form.stop_line : CELL_HEIGHT - 1;
  for (int line = text.form.start_line; line <= stop; ++line) {
    uint8_t* px = out + ((text.cursor_row - 1) * CELL_HEIGHT + line) * ROW_BYTES +
                  (text.cursor_column - 1) * CELL_WIDTH * 3;
    for (int i = 0; i < CELL_WIDTH * 3; ++i) px[i] = static_cast<uint8_t>(~px[i]);
  }
}

}  // namespace

void render(const Machine& m, Frame& frame, RenderPhase phase) {
  if (frame.rgb.size() != std::size_t{Frame::HEIGHT} * ROW_BYTES)
    frame.rgb.assign(Frame::HEIGHT * ROW_BYTES, 0);
  uint8_t* out = frame.rgb.data();
  render_graphics(m, out);
  render_text(m, out, phase);
  render_cursor(m, out, phase);
}

RenderPhase phase_at(uint64_t now_ns) {
  const bool shown = (now_ns / BLINK_HALF_PERIOD_NS) % 2 == 0;
  return RenderPhase{shown, shown};
}

std::vector<std::string> text_rows_utf8(const Machine& m) {
  std::vector<std::string> rows;
  rows.reserve(TEXT_ROWS);
  for (int r = 1; r <= TEXT_ROWS; ++r) {
    std::string row;
    std::size_t kept = 0;  // length up to the last character that is not a space
    for (int c = 1; c <= TEXT_COLUMNS; ++c) {
      const uint16_t code = m.text.at(r, c).code;
      if (code & TEXT_RIGHT_HALF) {
        const uint16_t jis = code & ~TEXT_RIGHT_HALF;
        if (c > 1 && m.text.at(r, c - 1).code == jis) continue;  // written with its left half
        row += jis_to_utf8(jis);
      } else if (is_left_half(code)) {
        row += jis_to_utf8(code);
      } else {
        row += half_to_utf8(static_cast<uint8_t>(code));
        if (code == 0x20) continue;
      }
      kept = row.size();
    }
    row.resize(kept);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace pc98
