// The program: the endless cycle of the title, the key loop, the entry screen with its height and
// weight entry and category box, and the fades and pauses between them.
#pragma once

#include <cstdint>

namespace program {

// The entry screen's two fields: the height on text row 12, the weight on row 14, each typed
// from column 39 on; a value below the field's least is refused with a beep and asked again.
inline constexpr int HEIGHT_ROW = 12;
inline constexpr int WEIGHT_ROW = 14;
inline constexpr int FIELD_COLUMN = 39;
inline constexpr int16_t MIN_HEIGHT = 50;
inline constexpr int16_t MIN_WEIGHT = 1;

}  // namespace program

// Runs the program on pc98::machine() from its start until it ends through DOS's exit (which
// throws pc98::ProgramExit): "Q" on the title screen, or a break.
[[noreturn]] void bmicheck_main();
