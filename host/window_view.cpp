/*
 * Decides where the frame goes in the window and how little of it must be drawn again.
 * ScreenSnapshot::update compares the machine with its own copy, and changed_rows and unite reduce
 * differences between rendered frames to one band of rows. The placement works in whole numbers
 * and keeps no state.
 */
#include "host/window_view.h"

#include <algorithm>
#include <cstring>

#include "platform/renderer.h"

namespace host {

ViewRect fit_frame(int out_w, int out_h) {
  constexpr int W = pc98::Frame::WIDTH;
  constexpr int H = pc98::Frame::HEIGHT;
  // A negative size counts as 0 and gives an empty rectangle.
  out_w = std::max(out_w, 0);
  out_h = std::max(out_h, 0);
  ViewRect r;
  const int factor = std::min(out_w / W, out_h / H);
  if (factor >= 1) {
    r.w = W * factor;
    r.h = H * factor;
  } else if (out_w * H <= out_h * W) {  // the width is the narrower side
    // An output of 500 x 400 has factor 0, and 500 * 400 <= 400 * 640, so w is 500, h is 312 and y
    // is 44.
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

}  // namespace host

namespace host {

RowSpan changed_rows(const pc98::Frame& a, const pc98::Frame& b) {
  constexpr int H = pc98::Frame::HEIGHT;
  constexpr std::size_t ROW = pc98::Frame::WIDTH * 3;
  const auto same_row = [&](int y) {
    return std::memcmp(a.rgb.data() + y * ROW, b.rgb.data() + y * ROW, ROW) == 0;
  };
  RowSpan span{0, H - 1};
  while (span.first < H && same_row(span.first)) ++span.first;
  // Equal frames must leave here: the loop below has no lower bound and stops only because row
  // span.first is known to differ.
  if (span.first == H) return {};
  while (same_row(span.last)) --span.last;
  return span;
}

RowSpan unite(RowSpan a, RowSpan b) {
  // An empty span must not reach the min and max: {0, -1} with {5, 9} would give {0, 9}.
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.first, b.first), std::max(a.last, b.last)};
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
  // Until a first copy is taken, the call reports a change whatever the members hold.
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
  // Working this out only after a change is enough, since it depends on nothing but the copied
  // form and cells.
  blinks_ = form_.shown && form_.blink;
  for (std::size_t i = 0; !blinks_ && i < cells_.size(); ++i) {
    const uint8_t attr = cells_[i].attr;
    blinks_ = (attr & pc98::ATTR_SHOWN) && (attr & pc98::ATTR_BLINK);
  }
  return true;
}

}  // namespace host
