// Draws the program's two pictures, the title and the entry screen, as 640 x 400 16-colour
// palette PNGs (palette index = colour number), which the build encodes to VOSK.001 and
// VOSK.002.
//
//   make_pictures TITLE.png ENTRY.png
//
// Lettering comes from the text screen's own glyphs, scaled up with edge smoothing. The entry
// screen is laid out around the places where the program writes: the height is typed at text
// row 12 from column 39 (pixels x 304, y 176-191), the weight at row 14 (y 208-223), and the
// category box is filled in colour 11 at one of four places (the program's category_box).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "libpi/levels.h"
#include "main/classify.h"
#include "platform/text_codes.h"

namespace {

constexpr int W = 640;
constexpr int H = 400;

// The palette, levels 0-15. Entry 0 is the background the program's clears show; entry 11 is
// the category box, a vivid yellow that no other part of the entry screen uses.
enum Colour : uint8_t {
  NAVY = 0,      // background
  DEEP = 1,      // background bands, panels
  MIDNIGHT = 2,  // panel shading
  BLUE = 3,
  SKY = 4,
  WHITE = 5,
  SILVER = 6,
  GREY = 7,
  SLATE = 8,  // frames
  GREEN = 9,
  ORANGE = 10,
  BOX = program::BOX_COLOUR,
  RED = 12,
  AQUA = 13,
  CREAM = 14,
  BLACK = 15,
};

constexpr std::array<std::array<uint8_t, 3>, 16> PALETTE = {{
    {1, 1, 4},     // NAVY
    {2, 2, 6},     // DEEP
    {3, 3, 8},     // MIDNIGHT
    {3, 6, 12},    // BLUE
    {7, 11, 15},   // SKY
    {15, 15, 15},  // WHITE
    {11, 11, 13},  // SILVER
    {6, 6, 9},     // GREY
    {5, 5, 9},     // SLATE
    {4, 13, 7},    // GREEN
    {15, 9, 2},    // ORANGE
    {15, 15, 0},   // BOX
    {15, 4, 4},    // RED
    {3, 12, 14},   // AQUA
    {15, 13, 9},   // CREAM
    {0, 0, 0},     // BLACK
}};

struct Canvas {
  std::vector<uint8_t> px = std::vector<uint8_t>(W * H, NAVY);

  void set(int x, int y, uint8_t c) {
    if (x >= 0 && x < W && y >= 0 && y < H) px[y * W + x] = c;
  }
  uint8_t get(int x, int y) const { return px[y * W + x]; }
  // Both corners included.
  void fill(int x1, int y1, int x2, int y2, uint8_t c) {
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) set(x, y, c);
  }
  void frame(int x1, int y1, int x2, int y2, uint8_t c, int thickness = 1) {
    for (int t = 0; t < thickness; ++t) {
      fill(x1 + t, y1 + t, x2 - t, y1 + t, c);
      fill(x1 + t, y2 - t, x2 - t, y2 - t, c);
      fill(x1 + t, y1 + t, x1 + t, y2 - t, c);
      fill(x2 - t, y1 + t, x2 - t, y2 - t, c);
    }
  }
  // A rectangle with corners rounded to radius r.
  void rounded(int x1, int y1, int x2, int y2, int r, uint8_t c) {
    for (int y = y1; y <= y2; ++y) {
      int inset = 0;
      const int dy = y < y1 + r ? y1 + r - y : y > y2 - r ? y - (y2 - r) : 0;
      if (dy > 0) inset = r - static_cast<int>(std::floor(std::sqrt(r * r - dy * dy + 0.5)));
      fill(x1 + inset, y, x2 - inset, y, c);
    }
  }
  void disc(int cx, int cy, int r, uint8_t c) {
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x)
        if (x * x + y * y <= r * r + r / 2) set(cx + x, cy + y, c);
  }
  void ring(int cx, int cy, int r, int thickness, uint8_t c) {
    const int inner = (r - thickness) * (r - thickness);
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x) {
        const int d = x * x + y * y;
        if (d <= r * r + r / 2 && d > inner) set(cx + x, cy + y, c);
      }
  }
};

// A one-bit picture, for lettering.
struct Mask {
  int w = 0, h = 0;
  std::vector<uint8_t> bit;
  Mask(int width, int height) : w(width), h(height), bit(width * height, 0) {}
  bool at(int x, int y) const { return x >= 0 && x < w && y >= 0 && y < h && bit[y * w + x]; }
  void put(int x, int y) {
    if (x >= 0 && x < w && y >= 0 && y < h) bit[y * w + x] = 1;
  }
};

// Doubles a mask, rounding the steps of its diagonals (each pixel becomes four, a corner taking
// the neighbours' value where the two neighbours beside it agree and the other two differ).
Mask double_smooth(const Mask& m) {
  Mask out(m.w * 2, m.h * 2);
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      const bool p = m.at(x, y), a = m.at(x, y - 1), b = m.at(x + 1, y), c = m.at(x - 1, y),
                 d = m.at(x, y + 1);
      bool e0 = p, e1 = p, e2 = p, e3 = p;
      if (c == a && c != d && a != b) e0 = a;
      if (a == b && a != c && b != d) e1 = b;
      if (d == c && d != b && c != a) e2 = c;
      if (b == d && b != a && d != c) e3 = d;
      if (e0) out.put(2 * x, 2 * y);
      if (e1) out.put(2 * x + 1, 2 * y);
      if (e2) out.put(2 * x, 2 * y + 1);
      if (e3) out.put(2 * x + 1, 2 * y + 1);
    }
  }
  return out;
}

Mask scale_plain(const Mask& m, int k) {
  Mask out(m.w * k, m.h * k);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x)
      if (m.at(x / k, y / k)) out.put(x, y);
  return out;
}

// Every set pixel spread to its neighbours within radius r.
Mask grow(const Mask& m, int r) {
  Mask out(m.w + 2 * r, m.h + 2 * r);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (m.at(x, y))
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= r * r + r / 2) out.put(x + r + dx, y + r + dy);
  return out;
}

// UTF-8 text as the text screen's characters: half-width codes and JIS codes.
struct Char {
  bool full;
  uint16_t code;
};

std::vector<Char> characters(const std::string& text) {
  static std::map<std::string, uint16_t> jis;
  if (jis.empty()) {
    for (unsigned row = 0x21; row <= 0x7e; ++row)
      for (unsigned cell = 0x21; cell <= 0x7e; ++cell) {
        const auto code = static_cast<uint16_t>(row << 8 | cell);
        jis.emplace(pc98::jis_to_utf8(code), code);
      }
  }
  std::vector<Char> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back({false, b});
      ++i;
      continue;
    }
    const std::size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    const std::string one = text.substr(i, n);
    const auto found = jis.find(one);
    out.push_back(found != jis.end() ? Char{true, found->second} : Char{false, '?'});
    i += n;
  }
  return out;
}

// The text's glyphs side by side, one pixel bolder when asked.
Mask lettering(const std::string& text, bool bold) {
  const auto chars = characters(text);
  int width = 0;
  for (const Char& c : chars) width += c.full ? 16 : 8;
  Mask m(width + (bold ? 1 : 0), 16);
  int x0 = 0;
  for (const Char& c : chars) {
    const uint8_t* g =
        c.full ? pc98::glyph_full(c.code) : pc98::glyph_half(static_cast<uint8_t>(c.code));
    const int cw = c.full ? 16 : 8;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < cw; ++x) {
        const uint8_t byte = c.full ? g[y * 2 + x / 8] : g[y];
        if (byte & (0x80 >> (x % 8))) {
          m.put(x0 + x, y);
          if (bold) m.put(x0 + x + 1, y);
        }
      }
    }
    x0 += cw;
  }
  return m;
}

// Lettering scaled by a power of two with smoothing, or plainly for other factors; `weight`
// thickens the strokes by that many pixels on every side (the mask grows by as much).
Mask scaled(const std::string& text, int factor, int weight = 0) {
  Mask m = lettering(text, false);
  if ((factor & (factor - 1)) == 0) {
    for (int f = factor; f > 1; f /= 2) m = double_smooth(m);
  } else {
    m = scale_plain(m, factor);
  }
  return weight > 0 ? grow(m, weight) : m;
}

void paint(Canvas& canvas, const Mask& m, int x0, int y0, uint8_t c) {
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (m.at(x, y)) canvas.set(x0 + x, y0 + y, c);
}

// Lettering with an outline of the given width and colour, and a shadow below and to the right.
void headline(Canvas& canvas, const Mask& m, int x0, int y0, uint8_t face, uint8_t lower_face,
              uint8_t outline, int outline_width, uint8_t shadow, int shadow_offset) {
  const Mask edge = grow(m, outline_width);
  paint(canvas, edge, x0 - outline_width + shadow_offset, y0 - outline_width + shadow_offset,
        shadow);
  paint(canvas, edge, x0 - outline_width, y0 - outline_width, outline);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (m.at(x, y)) canvas.set(x0 + x, y0 + y, y < m.h * 11 / 20 ? face : lower_face);
}

int centred(const Mask& m, int centre_x) {
  return centre_x - m.w / 2;
}

// A figure standing on a bathroom scale; x is its centre, top the top of its head.
void figure_on_scale(Canvas& c, int x, int top) {
  c.disc(x, top + 11, 11, CREAM);                            // head
  c.rounded(x - 15, top + 25, x + 15, top + 55, 8, ORANGE);  // body
  c.fill(x - 23, top + 27, x - 16, top + 51, CREAM);         // arms
  c.fill(x + 16, top + 27, x + 23, top + 51, CREAM);
  c.fill(x - 12, top + 55, x - 3, top + 72, BLUE);  // legs
  c.fill(x + 3, top + 55, x + 12, top + 72, BLUE);
  c.rounded(x - 42, top + 72, x + 42, top + 90, 6, SILVER);  // the scale and its display
  c.rounded(x - 38, top + 75, x + 38, top + 86, 4, WHITE);
  c.fill(x - 10, top + 77, x + 10, top + 84, BLACK);
  c.fill(x - 8, top + 79, x + 8, top + 82, GREEN);
}

// ---- The title ------------------------------------------------------------------------------

Canvas draw_title() {
  Canvas c;
  // Night sky in bands, lighter towards the horizon, over a dark floor.
  const std::array<std::pair<int, uint8_t>, 4> bands = {
      {{0, NAVY}, {120, DEEP}, {200, MIDNIGHT}, {256, DEEP}}};
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const int to = i + 1 < bands.size() ? bands[i + 1].first - 1 : 299;
    c.fill(0, bands[i].first, W - 1, to, bands[i].second);
  }
  const int stars[][2] = {{40, 30},  {92, 74},   {150, 22}, {200, 104}, {470, 22},  {530, 80},
                          {590, 40}, {612, 118}, {26, 128}, {440, 112}, {110, 170}, {560, 180}};
  for (const auto& s : stars) {
    c.set(s[0], s[1], SILVER);
    c.set(s[0] - 1, s[1], GREY);
    c.set(s[0] + 1, s[1], GREY);
    c.set(s[0], s[1] - 1, GREY);
    c.set(s[0], s[1] + 1, GREY);
  }
  c.fill(0, 300, W - 1, 301, BLUE);
  c.fill(0, 302, W - 1, 303, MIDNIGHT);

  // The program's name in large lettering.
  const Mask bmi = scaled("BMI", 8, 2);
  headline(c, bmi, centred(bmi, W / 2), 18, CREAM, ORANGE, BLACK, 4, MIDNIGHT, 6);
  const Mask check = scaled("CHECK", 4, 1);
  headline(c, check, centred(check, W / 2), 160, SKY, AQUA, BLACK, 3, MIDNIGHT, 4);

  // The subtitle, in Japanese: "a body-mass check".
  const Mask sub = scaled("からだの体格指数チェック", 2);
  paint(c, sub, centred(sub, W / 2) + 2, 236 + 2, BLACK);
  paint(c, sub, centred(sub, W / 2), 236, WHITE);

  // A measuring tape along the horizon.
  const int tape_y = 280;
  c.fill(112, tape_y, 527, tape_y + 13, CREAM);
  c.frame(112, tape_y, 527, tape_y + 13, BLACK);
  for (int x = 116, n = 0; x <= 524; x += 8, ++n) {
    const int length = n % 5 == 0 ? 8 : 4;
    c.fill(x, tape_y + 1, x, tape_y + length, n % 5 == 0 ? RED : GREY);
  }

  // The hints: Enter starts, Q ends.
  auto key_cap = [&](int x, int y, const std::string& label, int width) {
    c.rounded(x + 2, y + 2, x + width + 2, y + 33, 5, BLACK);
    c.rounded(x, y, x + width, y + 31, 5, SILVER);
    c.rounded(x + 2, y + 2, x + width - 2, y + 27, 4, WHITE);
    const Mask m = scaled(label, 1);
    paint(c, m, x + (width - m.w) / 2 + 1, y + 7, BLACK);
  };
  const int hint_x = 96;
  key_cap(hint_x, 318, "Enter", 60);
  paint(c, scaled("キーで　はじめる", 2), hint_x + 76, 318, WHITE);
  key_cap(hint_x + 28, 358, "Q", 32);
  paint(c, scaled("キーで　おわる", 2), hint_x + 76, 358, WHITE);

  figure_on_scale(c, 540, 305);
  return c;
}

// ---- The entry screen -----------------------------------------------------------------------

constexpr int TEXT_X = 304;    // text column 39
constexpr int HEIGHT_Y = 176;  // text row 12
constexpr int WEIGHT_Y = 208;  // text row 14
constexpr int FIELD_CHARS = 5;

// The category places, where the program fills its box.
constexpr int BOX_Y = program::BOX_TOP;
constexpr int BOX_W = program::BOX_WIDTH;
constexpr int BOX_H = program::BOX_HEIGHT;
static_assert(program::CATEGORIES == 4, "the entry screen has a place for each of four");

Canvas draw_entry() {
  Canvas c;
  // Heading band.
  c.fill(0, 0, W - 1, 19, NAVY);
  c.fill(0, 20, W - 1, 83, DEEP);
  c.fill(0, 84, W - 1, 85, BLUE);
  const Mask title = scaled("BMI CHECK", 2);
  headline(c, title, 32, 28, CREAM, ORANGE, BLACK, 2, MIDNIGHT, 2);
  const Mask ask = scaled("身長と体重を入れてください", 1);
  paint(c, ask, 32 + title.w + 32, 46, WHITE);
  const Mask ask2 = scaled("数字を打って Enter", 1);
  paint(c, ask2, 32 + title.w + 32, 62, SILVER);

  // The entry panel, around the two fields.
  c.rounded(168 + 4, 140 + 4, 471 + 4, 251 + 4, 10, BLACK);
  c.rounded(168, 140, 471, 251, 10, SLATE);
  c.rounded(171, 143, 468, 248, 8, DEEP);
  auto field = [&](int y, const std::string& label, const std::string& unit, uint8_t mark) {
    // The typed digits appear white from TEXT_X on this line.
    const int x2 = TEXT_X + FIELD_CHARS * 8 + 3;
    c.fill(TEXT_X - 4, y - 4, x2, y + 19, BLACK);
    c.frame(TEXT_X - 5, y - 5, x2 + 1, y + 20, SKY);
    const Mask l = scaled(label, 1);
    paint(c, l, TEXT_X - 16 - l.w, y, WHITE);
    c.disc(TEXT_X - 16 - l.w - 12, y + 8, 4, mark);
    const Mask u = scaled(unit, 1);
    paint(c, u, x2 + 10, y, CREAM);
  };
  field(HEIGHT_Y, "身長", "cm", AQUA);
  field(WEIGHT_Y, "体重", "kg", ORANGE);

  // The result: a label and a frame for each category place, the place itself left dark so that
  // the filled box stands out.
  c.rounded(404 + 4, 334 + 4, 635 + 4, 395 + 4, 8, BLACK);
  c.rounded(404, 334, 635, 395, 8, SLATE);
  c.rounded(407, 337, 632, 392, 6, DEEP);
  const Mask verdict = scaled("判定", 1);
  paint(c, verdict, 404 - 12 - verdict.w, 373, WHITE);
  const std::array<uint8_t, program::CATEGORIES> tones = {AQUA, GREEN, ORANGE, RED};
  for (int i = 0; i < program::CATEGORIES; ++i) {
    const int x = program::category_box(i + 1).x1;
    const int centre = x + BOX_W / 2;
    const Mask name = scaled(program::CATEGORY_NAMES[i], 1);
    paint(c, name, centre - name.w / 2, 346, WHITE);
    c.fill(x - 4, 366, x + BOX_W + 3, 367, tones[i]);  // the category's colour under its name
    c.frame(x - 3, BOX_Y - 3, x + BOX_W + 2, BOX_Y + BOX_H + 2, SILVER);
    c.fill(x - 2, BOX_Y - 2, x + BOX_W + 1, BOX_Y + BOX_H + 1, BLACK);
  }

  figure_on_scale(c, 556, 150);

  // A scale of the index along the left, the four ranges in their colours.
  const int scale_x = 40, scale_top = 130, scale_bottom = 370;
  const std::array<std::pair<int, uint8_t>, program::CATEGORIES> ranges = {
      {{0, AQUA}, {80, GREEN}, {140, ORANGE}, {190, RED}}};
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const int from = scale_bottom - ranges[i].first;
    const int to = i + 1 < ranges.size() ? scale_bottom - ranges[i + 1].first + 1 : scale_top;
    c.fill(scale_x, to, scale_x + 11, from, ranges[i].second);
  }
  c.frame(scale_x - 1, scale_top - 1, scale_x + 12, scale_bottom + 1, SILVER);
  const Mask caption = scaled("BMI", 1);
  paint(c, caption, scale_x + 6 - caption.w / 2, scale_top - 24, CREAM);
  for (int y = scale_bottom; y >= scale_top; y -= 10)
    c.fill(scale_x + 14, y, scale_x + 17, y, GREY);
  // The bounds between the bands, marked where the ranges meet.
  for (std::size_t i = 0; i < program::CATEGORY_BOUNDS.size(); ++i) {
    const int at = ranges[i + 1].first;
    char text[16];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(program::CATEGORY_BOUNDS[i]));
    const Mask m = scaled(text, 1);
    paint(c, m, scale_x + 22, scale_bottom - at - 8, SILVER);
    c.fill(scale_x + 14, scale_bottom - at, scale_x + 19, scale_bottom - at, WHITE);
  }
  return c;
}

bool save(const Canvas& c, const char* path) {
  std::vector<files::Rgb8> palette;
  for (const auto& l : PALETTE) {
    palette.push_back(
        files::Rgb8{pi::level_to_8bit(l[0]), pi::level_to_8bit(l[1]), pi::level_to_8bit(l[2])});
  }
  const std::vector<uint8_t> png = files::encode_png_indexed(W, H, c.px.data(), palette, 4, 9);
  if (png.empty()) {
    std::fprintf(stderr, "make_pictures: %s\n", path);
    return false;
  }
  if (const pi::Result<void> written = files::write_file(path, png); !written) {
    std::fprintf(stderr, "make_pictures: %s\n", written.error().message.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_pictures TITLE.png ENTRY.png\n");
    return 2;
  }
  return save(draw_title(), argv[1]) && save(draw_entry(), argv[2]) ? 0 : 1;
}
