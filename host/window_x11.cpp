#include "host/window_x11.h"

#include <SDL_syswm.h>

#ifdef BMICHECK_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace host {

#ifdef BMICHECK_X11
namespace {

// The window the property names on w, or 0.
::Window window_named(::Display* d, ::Window w, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  ::Window named = 0;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1)
    named = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return named;
}

int ignore_error(::Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

bool has_window_manager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  ::Display* d = info.info.x11.display;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  // A running manager names its check window on the root window, and the check window names
  // itself; a manager that has gone may leave the root's property naming a window that no
  // longer exists, and asking that one is an error to be ignored, not the process's end.
  const ::Window named = window_named(d, DefaultRootWindow(d), check);
  if (named == 0) return false;
  XSync(d, False);
  int (*previous)(::Display*, XErrorEvent*) = XSetErrorHandler(ignore_error);
  const bool running = window_named(d, named, check) == named;
  XSync(d, False);
  XSetErrorHandler(previous);
  return running;
}
#else
bool has_window_manager(SDL_Window*) {
  return true;
}
#endif

}  // namespace host
