/*
 * Starts a private Xvfb, with openbox on it when asked, and drives it over one Xlib connection
 * kept in display_, which the other methods use. The constructor goes in stages (server,
 * connection, manager), and a stage that fails leaves display_ null, so up() has to be true before
 * a window is looked for or touched. find_window polls the window tree and gives the id that the
 * measuring, capturing, placing and closing calls take. Calls that change something end in XSync:
 * the server has handled the request by the return, but a program or manager may react later.
 */
#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <thread>

namespace window_test {
namespace {

::Display* dpy(void* d) {
  return static_cast<::Display*>(d);
}

// The _NET_WM_PID of a window, 0 when it has none.
long window_pid(::Display* d, ::Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = 0;
  // Length 1 asks for one 32-bit unit. Xlib hands format 32 items back as an array of long, even
  // where long has 64 bits, so the data is read as long and not as a 32-bit type.
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

// Shifts the masked bits down to bit 0: pixel 0x123456 with mask 0xff0000 gives 0x120000, shifted
// by 16 to 0x12. The mask must not be 0, for which __builtin_ctzl is undefined, and the cast keeps
// no more than eight bits.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  return static_cast<uint8_t>((pixel & mask) >> __builtin_ctzl(mask));
}

}  // namespace

XDisplay::XDisplay(int width, int height, bool window_manager) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                               "-nolisten", "tcp", "-noreset"},
      EnvChanges{}, "", "", fds[1]);
  // The read below sees the end of the pipe only once no write end is open. With this one left
  // open, a server that dies before writing its number would block the read forever.
  close(fds[1]);
  // The server writes its display number once it takes connections.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return;
  name_ = ":" + number;
  display_ = XOpenDisplay(name_.c_str());
  if (!display_ || !window_manager) return;
  manager_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"},
                                     EnvChanges{{"DISPLAY", name_}}, "");
  // The manager names its check window on the root early in its start, before it takes map
  // requests in turn: a window mapped then can stay unmapped and unmanaged. It is up once it has
  // also set the desktop's work area and its list of clients, at the end of its start.
  ::Display* d = dpy(display_);
  // A property that is missing still returns Success, with type None, so the type decides.
  // AnyPropertyType lets one check serve window and cardinal properties alike.
  const auto on_root = [d](const char* name) {
    Atom type = None;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const bool set =
        XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 1, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        type != None;
    if (data) XFree(data);
    return set;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (on_root("_NET_SUPPORTING_WM_CHECK") && on_root("_NET_WORKAREA") &&
        on_root("_NET_CLIENT_LIST"))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(d);  // no manager came: the display is not up as asked
  // Makes up() false and keeps the destructor from closing the connection a second time.
  display_ = nullptr;
}

// server_ outlives this body, being a member, so the connection is closed while the server object
// still exists.
XDisplay::~XDisplay() {
  manager_.reset();  // before the server it draws on
  if (display_) XCloseDisplay(dpy(display_));
}

namespace {

// The viewable window of that title and pid in the tree under top, looked for down to depth
// levels (under a window manager, a program's windows are children of the manager's frames).
::Window find_in(::Display* d, ::Window top, const std::string& title, long pid, int depth) {
  std::vector<::Window> level{top};
  // Goes breadth first, one generation a round: depth 0 looks at top's children, depth 2 also at
  // their children and grandchildren. top itself is never a match.
  for (int down = 0; down <= depth && !level.empty(); ++down) {
    std::vector<::Window> next;
    for (const ::Window w : level) {
      ::Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, w, &root, &parent, &children, &count)) continue;
      ::Window found = 0;
      for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes a;
        // IsViewable means that the window and its ancestors are mapped, so a window inside a
        // frame not yet shown is passed over and found on a later poll.
        if (XFetchName(d, children[i], &name) && name && title == name &&
            window_pid(d, children[i]) == pid && XGetWindowAttributes(d, children[i], &a) &&
            a.map_state == IsViewable)
          found = children[i];
        if (name) XFree(name);
        next.push_back(children[i]);
      }
      if (children) XFree(children);
      if (found) return found;
    }
    level = std::move(next);
  }
  return 0;
}

}  // namespace

WindowId XDisplay::find_window(const std::string& title, long pid,
                               std::chrono::milliseconds limit) {
  ::Display* d = dpy(display_);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const ::Window found = find_in(d, DefaultRootWindow(d), title, pid, 2);
    if (found) {
      // The X server refuses focus to a window that is not viewable, which is why find_in asks for
      // that state first.
      XSetInputFocus(d, found, RevertToParent, CurrentTime);
      XSync(d, False);
      return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

std::pair<int, int> XDisplay::position_of(WindowId w) {
  ::Display* d = dpy(display_);
  int x = 0, y = 0;
  ::Window child;
  // Translates the window's own origin to root coordinates. The x and y of its attributes would be
  // relative to its parent, which under a window manager can be the frame.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y};
}

std::vector<long> XDisplay::frame_of(WindowId w) {
  ::Display* d = dpy(display_);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // The zeros stand unless all four extents arrive, so a partial property is never mixed in.
  std::vector<long> frame(4, 0);
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 4 && format == 32)
    for (int i = 0; i < 4; ++i) frame[i] = reinterpret_cast<long*>(data)[i];
  if (data) XFree(data);
  return frame;
}

std::pair<int, int> XDisplay::size_of(WindowId w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy(display_), w, &a)) return {0, 0};
  return {a.width, a.height};
}

Capture XDisplay::capture(WindowId w) {
  Capture c;
  std::tie(c.w, c.h) = size_of(w);
  XImage* image = XGetImage(dpy(display_), w, 0, 0, static_cast<unsigned>(c.w),
                            static_cast<unsigned>(c.h), AllPlanes, ZPixmap);
  // An empty Capture, not one with a size and no pixels: w and h go back to 0 as well.
  if (!image) return {};
  // Rows from the top, three bytes a pixel and no padding, as Capture::at reckons: in a window 10
  // wide, pixel (2, 1) starts at byte 36.
  c.rgb.resize(static_cast<std::size_t>(c.w) * c.h * 3);
  uint8_t* out = c.rgb.data();
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x, out += 3) {
      const unsigned long p = XGetPixel(image, x, y);
      out[0] = channel(p, image->red_mask);
      out[1] = channel(p, image->green_mask);
      out[2] = channel(p, image->blue_mask);
    }
  }
  XDestroyImage(image);
  return c;
}

void XDisplay::place(WindowId w, int x, int y, int width, int height) {
  // Width and height must be at least 1: X rejects a zero size, and the cast turns a negative one
  // into a huge number.
  XMoveResizeWindow(dpy(display_), w, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XSync(dpy(display_), False);
}

void XDisplay::ask_to_close(WindowId w) {
  ::Display* d = dpy(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window,
  // whatever events that client selected.
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

}  // namespace window_test
