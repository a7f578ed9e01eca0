// What the window shows: where the machine's 640 x 400 frame goes, and whether the machine's
// screen has changed since it was last drawn.
#pragma once

#include <array>

#include "platform/pc98.h"
#include "platform/renderer.h"

namespace host {

struct ViewRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ViewRect&) const = default;
};

// The frame's place in an output of out_w x out_h pixels, centred: the largest whole multiple
// of 640 x 400 that fits, so every machine pixel is a square of the same size; in an output
// smaller than the frame, the largest size of the frame's shape that fits.
ViewRect fit_frame(int out_w, int out_h);

// A band of frame rows, first to last; empty when last < first.
struct RowSpan {
  int first = 0, last = -1;
  bool empty() const { return last < first; }
  bool operator==(const RowSpan&) const = default;
};

// The rows from the first to the last in which two frames differ: what must go to the window
// again when b takes a's place.
RowSpan changed_rows(const pc98::Frame& a, const pc98::Frame& b);
// The smallest band holding both.
RowSpan unite(RowSpan a, RowSpan b);

// A copy of everything the renderer reads of a machine. Comparing against it is far cheaper
// than rendering, so a window that waits for a key renders only when something changed.
class ScreenSnapshot {
 public:
  // Whether the machine's screen differs from the copy; the copy is then brought up to date.
  bool update(const pc98::Machine& m);
  // Whether anything in the copy blinks (a blinking cursor that is shown, blinking text): only
  // then does the screen change with the blink phase alone.
  bool blinks() const { return blinks_; }

 private:
  bool taken_ = false;
  bool blinks_ = false;
  pc98::Page page_;  // the displayed page
  pc98::Display display_;
  std::array<pc98::TextCell, pc98::TEXT_COLUMNS * pc98::TEXT_ROWS> cells_;
  int cursor_row_ = 0, cursor_column_ = 0;
  pc98::CursorForm form_;
};

}  // namespace host
