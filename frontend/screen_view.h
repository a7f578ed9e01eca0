// What a front end shows: where the machine's 640 x 400 frame goes, whether the machine's screen
// has changed since it was last drawn, and which of its rows.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "frontend/options.h"
#include "platform/pc98.h"
#include "platform/renderer.h"

namespace frontend {

struct ViewRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ViewRect&) const = default;
};

// The frame's shape at scale 1: 640 x 400, or 640 x 480 at 4:3.
struct Shape {
  int w = 0, h = 0;
};
Shape frame_shape(Aspect aspect);

// The frame's place in an output of out_w x out_h pixels, centred: the largest whole multiple
// of the shape that fits, so every machine pixel is a square (or, at 4:3, a rectangle) of the
// same size; in an output smaller than the shape, the largest size of that shape that fits.
ViewRect fit_frame(int out_w, int out_h, Aspect aspect = Aspect::square);

// The largest whole scale at which the shape fits in area_w x area_h; at least 1.
int fitting_scale(int area_w, int area_h, Aspect aspect);

// How the frame's rows are stretched to more rows (at 4:3, 400 to 480 for each whole step):
// each output row takes the share of the source rows it covers, so a row that falls within one
// source row is that row exactly and only a row across a boundary mixes the two. Columns are
// whole multiples and stay sharp.
struct RowMix {
  int row = 0;         // the source row
  int next_share = 0;  // of 256, taken from row + 1
  bool operator==(const RowMix&) const = default;
};
// in_h source rows to out_h output rows (out_h >= in_h).
std::vector<RowMix> stretch_rows(int in_h, int out_h);
// Output rows first to last of width-pixel RGB rows, from src into out (out_h rows of width).
void mix_rows(const uint8_t* src, int width, const std::vector<RowMix>& mix, int first, int last,
              uint8_t* out);

// A band of frame rows, first to last; empty when last < first.
struct RowSpan {
  int first = 0, last = -1;
  bool empty() const { return last < first; }
  bool operator==(const RowSpan&) const = default;
};

// The rows from the first to the last in which two frames differ: what must go to the screen
// again when b takes a's place.
RowSpan changed_rows(const pc98::Frame& a, const pc98::Frame& b);
// The smallest band holding both.
RowSpan unite(RowSpan a, RowSpan b);
// The output rows of a stretch that the source rows of span touch.
RowSpan stretched_span(RowSpan span, const std::vector<RowMix>& mix);

// A copy of everything the renderer reads of a machine. Comparing against it is far cheaper
// than rendering, so a front end that waits for a key renders only when something changed.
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

}  // namespace frontend
