// A virtual X display of the test's own (Xvfb on a display number it picks itself), and what the
// tests do on it as a user or a window manager would: find a window, read its pixels, move,
// resize and close it. Xlib stays behind this header: its macros clash with GoogleTest's names.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace window_test {

// A window's pixels as the X server holds them, R G B a pixel.
struct Capture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; }
};

using WindowId = unsigned long;

class XDisplay {
 public:
  // The screen's size; with a window manager (openbox), framing and placing windows as a
  // desktop does. Check up(): the server or the manager may be missing.
  XDisplay(int width, int height, bool window_manager = false);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool up() const { return display_ != nullptr; }
  const std::string& name() const { return name_; }  // for DISPLAY

  // The mapped top-level window of that title that the process pid made (a window of an
  // earlier process may linger a moment after its end), given the keyboard focus; 0 when none
  // shows within the limit.
  WindowId find_window(const std::string& title, long pid, std::chrono::milliseconds limit);
  std::pair<int, int> size_of(WindowId w);
  // Where the window's top-left corner is on the screen.
  std::pair<int, int> position_of(WindowId w);
  // The frame a window manager put around the window: left, right, top, bottom (0 without).
  std::vector<long> frame_of(WindowId w);
  Capture capture(WindowId w);
  void place(WindowId w, int x, int y, int width, int height);
  // As a window manager's close button: the window is asked to close.
  void ask_to_close(WindowId w);

 private:
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> manager_;
  std::string name_;
  void* display_ = nullptr;
};

}  // namespace window_test
