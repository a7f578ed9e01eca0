// The screen as shown: the displayed graphics page through the palette, the text layer in front
// and the cursor, as a 640 x 400 RGB frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc98.h"

namespace pc98 {

struct Frame {
  static constexpr int WIDTH = SCREEN_WIDTH;
  static constexpr int HEIGHT = SCREEN_HEIGHT;
  std::vector<uint8_t> rgb = std::vector<uint8_t>(WIDTH * HEIGHT * 3);  // row by row, R G B
};

struct RenderPhase {
  bool blink_shown = true;   // blinking text in its shown phase
  bool cursor_shown = true;  // a blinking cursor in its shown phase
};

// Renders the machine's screen into frame.
void render(const Machine& m, Frame& frame, RenderPhase phase = {});

// The phase of blinking text and cursor at a moment of virtual time (about two blinks a second).
RenderPhase phase_at(uint64_t now_ns);

// The 25 text rows in UTF-8, trailing blanks removed.
std::vector<std::string> text_rows_utf8(const Machine& m);

}  // namespace pc98
