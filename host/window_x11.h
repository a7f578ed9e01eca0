// What the window asks of the X display itself, beyond what SDL tells.
#pragma once

#include <SDL.h>

namespace host {

// Whether a window manager looks after the window's display. Without one, nobody turns a
// window into a full-screen one on request, so the window does it itself. True on displays
// other than X11, and when it cannot tell.
bool has_window_manager(SDL_Window* window);

}  // namespace host
