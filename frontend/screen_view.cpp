/*
 * Places the machine's frame in an output, stretches its rows and finds what has to be drawn
 * again. The placing functions start from the shape frame_shape gives. stretch_rows builds a table
 * with one entry per output row, which mix_rows blends by and stretched_span uses to turn a band
 * of source rows, such as changed_rows finds, into output rows. ScreenSnapshot compares machine
 * state instead of pixels and alone keeps anything between calls.
 */
#include "frontend/screen_view.h"

#include <algorithm>
#include <cstring>

#include "platform/renderer.h"

namespace frontend {

Shape frame_shape(Aspect aspect) {
  return {pc98::Frame::WIDTH,
          aspect == Aspect::four_three ? pc98::Frame::WIDTH * 3 / 4 : pc98::Frame::HEIGHT};
}

ViewRect fit_frame(int out_w, int out_h, Aspect aspect) {
  const Shape shape = frame_shape(aspect);
  const int W = shape.w, H = shape.h;
  out_w = std::max(out_w, 0);
  out_h = std::max(out_h, 0);
  ViewRect r;
  // A square 1920 x 1080 output gives min(3, 2) = 2, so 1280 x 800 at (320, 140). A factor of 0
  // means the shape does not fit even once, and it is shrunk to the tighter side.
  const int factor = std::min(out_w / W, out_h / H);
  if (factor >= 1) {
    r.w = W * factor;
    r.h = H * factor;
  } else if (out_w * H <= out_h * W) {  // the width is the narrower side
    r.w = out_w;
    r.h = out_w * H / W;
  } else {
    r.h = out_h;
    r.w = out_h * W / H;
  }
  r.x = (out_w - r.w) / 2;
  r.y = (out_h - r.h) / 2;
  return r;
}

int fitting_scale(int area_w, int area_h, Aspect aspect) {
  const Shape shape = frame_shape(aspect);
  return std::max(1, std::min(area_w / shape.w, area_h / shape.h));
}

std::vector<RowMix> stretch_rows(int in_h, int out_h) {
  // Output row y covers [y * in_h, (y + 1) * in_h) in units of 1 / out_h source rows.
  std::vector<RowMix> mix(static_cast<std::size_t>(std::max(out_h, 0)));
  for (int y = 0; y < out_h; ++y) {
    const int64_t from = int64_t{y} * in_h, to = from + in_h;
    const int row = static_cast<int>(from / out_h);
    // Where source row + 1 begins, in the same units. For 400 to 480 rows, output row 1 covers 400
    // to 800 and crosses 480, so its next_share is (320 * 256 + 200) / 400 = 205.
    const int64_t boundary = int64_t{row + 1} * out_h;
    mix[y].row = row;
    if (to > boundary && row + 1 < in_h)
      mix[y].next_share = static_cast<int>(((to - boundary) * 256 + in_h / 2) / in_h);
  }
  return mix;
}

void mix_rows(const uint8_t* src, int width, const std::vector<RowMix>& mix, int first, int last,
              uint8_t* out) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  for (int y = first; y <= last; ++y) {
    const RowMix& m = mix[y];
    const uint8_t* a = src + m.row * row_bytes;
    uint8_t* to = out + y * row_bytes;
    // stretch_rows leaves the last source row with no share of a next one, so this branch also
    // keeps b from being read past the source.
    if (m.next_share == 0) {
      std::memcpy(to, a, row_bytes);
      continue;
    }
    const uint8_t* b = a + row_bytes;
    const int wb = m.next_share, wa = 256 - wb;
    for (std::size_t i = 0; i < row_bytes; ++i)
      to[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 128) >> 8);
  }
}

}  // namespace frontend

namespace frontend {

RowSpan changed_rows(const pc98::Frame& a, const pc98::Frame& b) {
  constexpr int H = pc98::Frame::HEIGHT;
  constexpr std::size_t ROW = pc98::Frame::WIDTH * 3;
  const auto same_row = [&](int y) {
    return std::memcmp(a.rgb.data() + y * ROW, b.rgb.data() + y * ROW, ROW) == 0;
  };
  RowSpan span{0, H - 1};
  while (span.first < H && same_row(span.first)) ++span.first;
  // Equal frames must leave here: the backward scan has no bound of its own and relies on a
  // differing row to stop it.
  if (span.first == H) return {};
  while (same_row(span.last)) --span.last;
  return span;
}

RowSpan unite(RowSpan a, RowSpan b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.first, b.first), std::max(a.last, b.last)};
}

RowSpan stretched_span(RowSpan span, const std::vector<RowMix>& mix) {
  if (span.empty()) return {};
  // The mix is in row order: skip the output rows that end above the span, take those that
  // start within it.
  const int count = static_cast<int>(mix.size());
  // A mixed row also reads row + 1, so it counts as touching the span from there. At 400 to 480,
  // span 1 to 1 gives output rows 1 to 2, row 1 being mixed from source rows 0 and 1.
  int y = 0;
  while (y < count && mix[y].row + (mix[y].next_share ? 1 : 0) < span.first) ++y;
  RowSpan out;
  out.first = y;
  while (y < count && mix[y].row <= span.last) ++y;
  out.last = y - 1;
  return out;
}

namespace {

bool same(const pc98::Display& a, const pc98::Display& b) {
  if (a.crt_mode != b.crt_mode || a.graphics_on != b.graphics_on || a.shown_page != b.shown_page)
    return false;
  for (std::size_t i = 0; i < a.palette.size(); ++i) {
    const pc98::Colour &p = a.palette[i], &q = b.palette[i];
    if (p.red != q.red || p.green != q.green || p.blue != q.blue) return false;
  }
  return true;
}

bool same(const pc98::CursorForm& a, const pc98::CursorForm& b) {
  return a.start_line == b.start_line && a.stop_line == b.stop_line && a.shown == b.shown &&
         a.blink == b.blink;
}

}  // namespace

bool ScreenSnapshot::update(const pc98::Machine& m) {
  const pc98::Page& page = m.pages[m.display.shown_page & 1];
  const pc98::TextScreen& text = m.text;
  // Without a copy yet, the first call reports a change whatever the screen holds. The cells are
  // compared only while all else is equal.
  bool changed = !taken_ || !same(display_, m.display) || cursor_row_ != text.cursor_row ||
                 cursor_column_ != text.cursor_column || !same(form_, text.form) ||
                 page_.planes != page.planes;
  for (std::size_t i = 0; !changed && i < cells_.size(); ++i)
    changed = cells_[i].code != text.cells[i].code || cells_[i].attr != text.cells[i].attr;
  if (!changed) return false;
  taken_ = true;
  page_ = page;
  display_ = m.display;
  cells_ = text.cells;
  cursor_row_ = text.cursor_row;
  cursor_column_ = text.cursor_column;
  form_ = text.form;
  // Worked out only when the copy is renewed, since it depends on nothing but the copied form and
  // cells.
  blinks_ = form_.shown && form_.blink;
  for (std::size_t i = 0; !blinks_ && i < cells_.size(); ++i) {
    const uint8_t attr = cells_[i].attr;
    blinks_ = (attr & pc98::ATTR_SHOWN) && (attr & pc98::ATTR_BLINK);
  }
  return true;
}

}  // namespace frontend
