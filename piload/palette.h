// The display mode and the analogue palette.
#pragma once

#include <cstdint>

#include "libpi/work_area.h"

namespace piload {

using pi::LoaderWorkArea;

// Switches the graphics screen on in 16-colour analogue mode, with 200 lines for the aspect
// bytes that ask for them (pi_aspect_is_200_lines) and 400 lines for any others.
void set_graphics_mode(LoaderWorkArea& area, uint8_t aspect_first, uint8_t aspect_second);

// Sends the work area's palette to the display scaled by its fade_level, in the form its
// options select.
void apply_palette(LoaderWorkArea& area);

}  // namespace piload
