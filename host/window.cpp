// The desktop window: the machine's screen scaled up, the desktop keyboard feeding the machine's
// key buffer, the bell through the speaker, and the machine's virtual time held to the wall
// clock. It learns of the running program only through the machine's hooks, and does all of its
// work inside them: the program runs on this thread from start to end.
#include "host/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "frontend/frame_loop.h"
#include "frontend/pacing.h"
#include "frontend/run.h"
#include "frontend/screen_view.h"
#include "host/run_output.h"
#include "host/window_beep.h"
#include "host/window_keys.h"
#include "host/window_shot.h"
#include "host/window_x11.h"
#include "platform/pc98.h"
#include "platform/renderer.h"

namespace host {
namespace {

using namespace frontend;
using Clock = FramePacer::Clock;

// A wait for a key wakes this seldom, or at the next turn of the blink phase if something on the
// screen blinks; a key, a close or an uncovered window wakes it at once all the same.
constexpr auto IDLE_WAIT = std::chrono::milliseconds(500);
// How long a new window waits to learn the size of the frame a window manager puts around it
// (a manager that draws none never tells).
constexpr auto FRAME_WAIT = std::chrono::milliseconds(500);
// Where the desktop offers no way to sleep until an event, the window looks this often.
constexpr int POLL_STEP_MS = 10;

struct SdlDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

class Window : public FrameLoop {
 public:
  Window(const HostOptions& options, std::FILE* trace)
      : FrameLoop(options.speed.value_or(Speed::normal)),
        trace_(trace),
        aspect_(options.aspect),
        beeper_(options.verbose) {}

  // Opens the window at scale, or at the largest scale that fits the desktop for 0; else a
  // fault with SDL's reason.
  pi::Result<void> open(int scale);
  // Runs the program to its end; returns its exit code.
  int run();

 private:
  // The frame loop's.
  void pump() override;
  void show() override;
  // Handles events until deadline, redrawing at least every frame (or, until_input, each time
  // the desktop wakes it); until_input: or until a key or a press reaches the machine.
  void wait_until(Clock::time_point deadline, bool until_input) override;
  // A wait for a key wakes this seldom, or at the next turn of the blink.
  Clock::time_point idle_deadline(Clock::time_point now) const override;

  void handle(const SDL_Event& e);
  void act(const KeyAction& action);
  // Sleeps until the desktop has an event for the window, at most ms milliseconds.
  void sleep_for_events(int ms);
  // The whole window drawn again: bars and frame.
  void redraw();
  // The rows of the frame not yet on the window drawn, and only those.
  void draw_rows();
  // The window's surface, with the frame copy in its pixel format; null when there is none.
  SDL_Surface* window_surface();
  // Whether the frame in r is stretched to 4:3 through the row mix; readies the mix for it.
  bool stretched(SDL_Surface* surface, const ViewRect& r);
  // Rows first to last of the stretched frame drawn into r; the band of the window they took.
  SDL_Rect draw_stretched(SDL_Surface* surface, const ViewRect& r, RowSpan rows);
  // Sizes the window for scale, centred in the desktop's usable area, its frame included.
  void place_window(int scale, bool shrink_to_fit);
  void toggle_full_screen();
  void toggle_aspect();
  void save_screenshot_now();
  Clock::time_point next_blink_turn(Clock::time_point now) const {
    return frontend::next_blink_turn(started_, now);
  }
  uint64_t wall_ns(Clock::time_point t) const { return blink_clock_ns(started_, t); }

  std::FILE* trace_;
  Aspect aspect_;
  Clock::time_point started_ = Clock::now();
  std::unique_ptr<SDL_Window, SdlDeleter> window_;
  bool window_manager_ = true;    // someone turns the window full screen on request
  bool own_full_screen_ = false;  // without one, the window covers the display itself
  SDL_Rect windowed_{};           // and comes back here
  // The stretch to 4:3: the row mix for the current height, the stretched rows in RGB and in
  // the window's pixel format.
  std::vector<RowMix> mix_;
  std::vector<uint8_t> stretched_rgb_;
  std::unique_ptr<SDL_Surface, SdlDeleter> stretched_surface_;
  int display_fd_ = -1;           // the X connection's socket, on X11
  bool waits_on_events_ = false;  // SDL's own wait sleeps until an event (Wayland)
  // The shown frame in the window's pixel format, unscaled: what scaled copies are made from.
  std::unique_ptr<SDL_Surface, SdlDeleter> frame_surface_;
  Beeper beeper_;
  ScreenSnapshot snapshot_;
  // The machine's screen rendered, in the blink phase of each. frames_[shown_] is what the
  // window shows, or is about to. While the screen stays as it is, the other one, once it
  // holds the other phase, is kept: a blink then costs no render, only its rows drawn.
  std::array<pc98::Frame, 2> frames_;
  std::array<pc98::RenderPhase, 2> phase_of_;
  int shown_ = 0;
  bool other_is_current_ = false;  // frames_[1 - shown_] shows the machine's screen as it is
  RowSpan other_differs_;          // where it differs from frames_[shown_]
  RowSpan pending_;                // rows of frames_[shown_] not yet on the window
  const pc98::Frame& shown() const { return frames_[shown_]; }
  bool redraw_needed_ = true;  // the whole window is to be drawn again
  bool drop_text_ = false;     // the next text event is a window order's letter
};

pi::Result<void> Window::open(int scale) {
  // On X11 the window's own pixels go straight to the server, so a blinking cursor costs the
  // update of its rows; SDL's default there is a texture, redrawn whole through OpenGL, which
  // on a machine without a graphics card means a software rasteriser for every blink.
  if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0)
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const bool fit = scale < 1;
  SDL_Rect area;
  if (fit)
    scale = SDL_GetDisplayUsableBounds(0, &area) == 0 ? fitting_scale(area.w, area.h, aspect_) : 1;
  const Shape shape = frame_shape(aspect_);
  // Hidden until placed: the frame around it is known only once it is shown, and then the
  // scale may have to come down one step so that the title bar fits too.
  window_.reset(SDL_CreateWindow("bmicheck", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 shape.w * scale, shape.h * scale,
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN));
  if (window_) {
    SDL_SetWindowMinimumSize(window_.get(), pc98::Frame::WIDTH / 4, pc98::Frame::HEIGHT / 4);
    SDL_ShowWindow(window_.get());
    window_manager_ = has_window_manager(window_.get());
    place_window(scale, fit);
  }
  if (!window_ || !window_surface()) return pi::Fault{pi::Fault::Kind::unwritable, SDL_GetError()};
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_.get(), &info) && info.subsystem == SDL_SYSWM_X11)
    display_fd_ = ConnectionNumber(info.info.x11.display);
  waits_on_events_ = std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") == 0;
  SDL_StartTextInput();
  show();
  return {};
}

void Window::place_window(int scale, bool shrink_to_fit) {
  SDL_Rect area;
  const int display = std::max(SDL_GetWindowDisplayIndex(window_.get()), 0);
  if (SDL_GetDisplayUsableBounds(display, &area) != 0) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  // A window manager tells the frame's size a moment after the window is shown.
  const Clock::time_point give_up = Clock::now() + FRAME_WAIT;
  for (;;) {
    SDL_PumpEvents();
    SDL_GetWindowBordersSize(window_.get(), &top, &left, &bottom, &right);
    if (!window_manager_ || top + left + bottom + right > 0 || Clock::now() >= give_up) break;
    SDL_Delay(10);
  }
  const int room_w = area.w - left - right, room_h = area.h - top - bottom;
  if (shrink_to_fit) scale = std::min(scale, fitting_scale(room_w, room_h, aspect_));
  const Shape shape = frame_shape(aspect_);
  const int w = shape.w * scale, h = shape.h * scale;
  int now_w = 0, now_h = 0;
  SDL_GetWindowSize(window_.get(), &now_w, &now_h);
  if (now_w != w || now_h != h) SDL_SetWindowSize(window_.get(), w, h);
  // Centred; a window larger than the desktop keeps its title bar on it.
  SDL_SetWindowPosition(window_.get(), area.x + left + std::max(0, (room_w - w) / 2),
                        area.y + top + std::max(0, (room_h - h) / 2));
}

int Window::run() {
  ProgramRun program = program_run();
  program.trace = trace_;
  program.hooks.bell = [this] { beeper_.beep(Clock::now()); };
  program.on_start = [this] { rebase(); };
  return run_program(program).code;
}

Clock::time_point Window::idle_deadline(Clock::time_point now) const {
  const Clock::time_point until = now + IDLE_WAIT;
  return snapshot_.blinks() ? std::min(until, next_blink_turn(now)) : until;
}

void Window::pump() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e);
  if (redraw_needed_) redraw();
  beeper_.settle(Clock::now());
}

void Window::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      throw EndRun{0};  // as the program's own end would
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        redraw_needed_ = true;
      break;
    case SDL_KEYDOWN:
      act(key_action(e.key.keysym.sym, e.key.keysym.mod, e.key.repeat != 0));
      drop_text_ = text_is_order(e.key.keysym.sym, e.key.keysym.mod);
      return;
    case SDL_TEXTINPUT:
      if (!drop_text_) {
        for (const std::string& key : text_keys(e.text.text)) act({KeyAction::Kind::type, key, {}});
      }
      break;
    default:
      break;
  }
  drop_text_ = false;  // only the text right after the key is its own
}

void Window::act(const KeyAction& action) {
  switch (action.kind) {
    case KeyAction::Kind::none:
      return;
    case KeyAction::Kind::type:
      // A full buffer drops the key, as the machine's would.
      pc98::type_key(action.bytes);
      delivered();
      return;
    case KeyAction::Kind::control:
      pc98::press(action.control);
      delivered();
      return;
    case KeyAction::Kind::toggle_full_screen:
      toggle_full_screen();
      return;
    case KeyAction::Kind::toggle_aspect:
      toggle_aspect();
      return;
    case KeyAction::Kind::screenshot:
      save_screenshot_now();
      return;
  }
}

void Window::wait_until(Clock::time_point deadline, bool until_input) {
  for (;;) {
    show();  // a blink phase may have turned, or the window been uncovered
    SDL_Event e;
    if (SDL_PollEvent(&e)) {
      handle(e);
      pump();
      if (until_input && was_delivered()) return;
      continue;
    }
    // Nothing has touched the display connection since SDL read it dry, so whatever comes
    // next wakes the wait below.
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const auto most = until_input
                          ? left
                          : std::chrono::ceil<std::chrono::milliseconds>(FramePacer::FRAME).count();
    sleep_for_events(static_cast<int>(std::clamp<int64_t>(left, 1, std::max<int64_t>(most, 1))));
  }
}

void Window::sleep_for_events(int ms) {
  if (display_fd_ >= 0) {
    // On X11 the wait is on the connection itself. SDL's own wait would have SDL wake itself
    // by sending its window a message through a second connection, and such a message
    // overtaken by the window's end is an X error that ends the process.
    pollfd fd{display_fd_, POLLIN, 0};
    poll(&fd, 1, ms);  // a signal (Ctrl+C in the terminal) cuts it short, as it should
  } else if (waits_on_events_) {
    SDL_WaitEventTimeout(nullptr, ms);  // leaves the event for the next poll
  } else {
    SDL_Delay(static_cast<Uint32>(std::min(ms, POLL_STEP_MS)));
  }
}

namespace {
bool same_phase(const pc98::RenderPhase& a, const pc98::RenderPhase& b) {
  return a.blink_shown == b.blink_shown && a.cursor_shown == b.cursor_shown;
}
}  // namespace

void Window::show() {
  const pc98::RenderPhase phase = pc98::phase_at(wall_ns(Clock::now()));
  const int other = 1 - shown_;
  if (snapshot_.update(pc98::machine())) {
    pc98::render(pc98::machine(), frames_[other], phase);
    phase_of_[other] = phase;
    pending_ = unite(pending_, changed_rows(shown(), frames_[other]));
    shown_ = other;
    other_is_current_ = false;
  } else if (snapshot_.blinks() && !same_phase(phase, phase_of_[shown_])) {
    if (!other_is_current_ || !same_phase(phase, phase_of_[other])) {
      pc98::render(pc98::machine(), frames_[other], phase);
      phase_of_[other] = phase;
      other_differs_ = changed_rows(shown(), frames_[other]);
      other_is_current_ = true;
    }
    pending_ = unite(pending_, other_differs_);
    shown_ = other;
  }
  if (redraw_needed_)
    redraw();
  else if (!pending_.empty())
    draw_rows();
}

SDL_Surface* Window::window_surface() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
  if (!surface) return nullptr;
  if (!frame_surface_ || frame_surface_->format->format != surface->format->format) {
    frame_surface_.reset(SDL_CreateRGBSurfaceWithFormat(0, pc98::Frame::WIDTH, pc98::Frame::HEIGHT,
                                                        0, surface->format->format));
    if (!frame_surface_) return nullptr;
    SDL_SetSurfaceBlendMode(frame_surface_.get(), SDL_BLENDMODE_NONE);
    pending_ = {0, pc98::Frame::HEIGHT - 1};
    redraw_needed_ = true;
  }
  return surface;
}

bool Window::stretched(SDL_Surface* surface, const ViewRect& r) {
  // Below 640 x 400, or not a whole number of times as wide, the picture is only scaled to fit.
  if (aspect_ != Aspect::four_three || r.h < pc98::Frame::HEIGHT || r.w % pc98::Frame::WIDTH != 0)
    return false;
  if (static_cast<int>(mix_.size()) != r.h || !stretched_surface_ ||
      stretched_surface_->format->format != surface->format->format) {
    mix_ = stretch_rows(pc98::Frame::HEIGHT, r.h);
    stretched_rgb_.assign(static_cast<std::size_t>(pc98::Frame::WIDTH) * 3 * r.h, 0);
    stretched_surface_.reset(
        SDL_CreateRGBSurfaceWithFormat(0, pc98::Frame::WIDTH, r.h, 0, surface->format->format));
    if (!stretched_surface_) {
      mix_.clear();
      return false;
    }
    SDL_SetSurfaceBlendMode(stretched_surface_.get(), SDL_BLENDMODE_NONE);
  }
  return true;
}

SDL_Rect Window::draw_stretched(SDL_Surface* surface, const ViewRect& r, RowSpan rows) {
  constexpr int PITCH = pc98::Frame::WIDTH * 3;
  mix_rows(shown().rgb.data(), pc98::Frame::WIDTH, mix_, rows.first, rows.last,
           stretched_rgb_.data());
  const int count = rows.last - rows.first + 1;
  auto* target =
      static_cast<uint8_t*>(stretched_surface_->pixels) + rows.first * stretched_surface_->pitch;
  SDL_ConvertPixels(pc98::Frame::WIDTH, count, SDL_PIXELFORMAT_RGB24,
                    stretched_rgb_.data() + rows.first * PITCH, PITCH,
                    stretched_surface_->format->format, target, stretched_surface_->pitch);
  SDL_Rect from{0, rows.first, pc98::Frame::WIDTH, count};
  SDL_Rect place{r.x, r.y + rows.first, r.w, count};
  // Columns only: a whole multiple across, the rows one to one.
  SDL_BlitScaled(stretched_surface_.get(), &from, surface, &place);
  return place;
}

void Window::redraw() {
  SDL_Surface* surface = window_surface();
  if (!surface) return;
  redraw_needed_ = false;
  pending_ = {};
  const ViewRect r = fit_frame(surface->w, surface->h, aspect_);
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  if (stretched(surface, r)) {
    draw_stretched(surface, r, {0, r.h - 1});
  } else {
    constexpr int PITCH = pc98::Frame::WIDTH * 3;
    SDL_ConvertPixels(pc98::Frame::WIDTH, pc98::Frame::HEIGHT, SDL_PIXELFORMAT_RGB24,
                      shown().rgb.data(), PITCH, frame_surface_->format->format,
                      frame_surface_->pixels, frame_surface_->pitch);
    SDL_Rect place{r.x, r.y, r.w, r.h};
    SDL_BlitScaled(frame_surface_.get(), nullptr, surface, &place);
  }
  SDL_UpdateWindowSurface(window_.get());
}

void Window::draw_rows() {
  SDL_Surface* surface = window_surface();
  if (!surface) return;
  const ViewRect r = fit_frame(surface->w, surface->h, aspect_);
  if (redraw_needed_) return redraw();
  if (stretched(surface, r)) {
    const SDL_Rect place = draw_stretched(surface, r, stretched_span(pending_, mix_));
    pending_ = {};
    SDL_UpdateWindowSurfaceRects(window_.get(), &place, 1);
    return;
  }
  // Only a whole multiple maps a band of rows onto a band of the window exactly.
  if (aspect_ != Aspect::square || r.w % pc98::Frame::WIDTH != 0) return redraw();
  const int factor = r.w / pc98::Frame::WIDTH;
  const int rows = pending_.last - pending_.first + 1;
  constexpr int PITCH = pc98::Frame::WIDTH * 3;
  auto* target =
      static_cast<uint8_t*>(frame_surface_->pixels) + pending_.first * frame_surface_->pitch;
  SDL_ConvertPixels(pc98::Frame::WIDTH, rows, SDL_PIXELFORMAT_RGB24,
                    shown().rgb.data() + pending_.first * PITCH, PITCH,
                    frame_surface_->format->format, target, frame_surface_->pitch);
  SDL_Rect from{0, pending_.first, pc98::Frame::WIDTH, rows};
  SDL_Rect place{r.x, r.y + pending_.first * factor, r.w, rows * factor};
  pending_ = {};
  SDL_BlitScaled(frame_surface_.get(), &from, surface, &place);
  SDL_UpdateWindowSurfaceRects(window_.get(), &place, 1);
}

void Window::toggle_full_screen() {
  redraw_needed_ = true;
  if (!window_manager_) {
    // Nobody would honour the request: the window covers its display itself, undecorated as
    // every window is without a manager, and comes back to where it was.
    if (!own_full_screen_) {
      SDL_Rect display;
      if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_.get()), 0), &display))
        return;
      SDL_GetWindowPosition(window_.get(), &windowed_.x, &windowed_.y);
      SDL_GetWindowSize(window_.get(), &windowed_.w, &windowed_.h);
      SDL_SetWindowPosition(window_.get(), display.x, display.y);
      SDL_SetWindowSize(window_.get(), display.w, display.h);
    } else {
      SDL_SetWindowSize(window_.get(), windowed_.w, windowed_.h);
      SDL_SetWindowPosition(window_.get(), windowed_.x, windowed_.y);
    }
    own_full_screen_ = !own_full_screen_;
    return;
  }
  const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void Window::toggle_aspect() {
  aspect_ = aspect_ == Aspect::square ? Aspect::four_three : Aspect::square;
  redraw_needed_ = true;
  const bool full =
      own_full_screen_ || (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
  if (full) return;  // the screen stays; the picture takes its other shape on it
  // A window of the old shape's whole size takes the new shape's at the same scale.
  int w = 0, h = 0;
  SDL_GetWindowSize(window_.get(), &w, &h);
  const Shape old = frame_shape(aspect_ == Aspect::square ? Aspect::four_three : Aspect::square);
  if (w % old.w == 0 && h % old.h == 0 && w / old.w == h / old.h) place_window(w / old.w, true);
}

void Window::save_screenshot_now() {
  show();  // what the window shows at this moment
  const pi::Result<std::string> path = next_screenshot_path("");
  const pi::Result<void> saved = path ? save_screenshot(shown(), *path) : path.error();
  if (saved) {
    std::fprintf(stderr, "bmicheck: screenshot saved as %s\n", path->c_str());
  } else {
    std::fprintf(stderr, "bmicheck: no screenshot saved: %s\n", saved.error().message.c_str());
  }
}

// Points SDL at the desktops the environment names; false when it names none. Left to itself,
// SDL would fall back to a driver that draws nowhere, and the window would run unseen.
bool choose_video_driver() {
  if (std::getenv("SDL_VIDEODRIVER")) return true;  // the user's own choice
  const auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
  };
  std::string drivers;
  if (named("DISPLAY")) drivers = "x11";
  if (named("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
  if (drivers.empty()) return false;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  return true;
}

}  // namespace

int run_window(const HostOptions& options) {
  RunTrace trace;
  if (!trace.open(options.trace_file)) return EXIT_OUTPUT_FAILED;  // as headless
  // SDL is put away however the run ends, out of memory included.
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } sdl_quit;
  if (!choose_video_driver() || SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "bmicheck: cannot open a window (no display); use --headless\n");
    return 1;
  }
  Window window(options, trace.stream());
  int scale = options.scale;
  if (scale > MAX_SCALE) {
    std::fprintf(stderr,
                 "bmicheck: --scale %d is more than the largest, %d; the window opens at %d\n",
                 scale, MAX_SCALE, MAX_SCALE);
    scale = MAX_SCALE;
  }
  if (const pi::Result<void> opened = window.open(scale); !opened) {
    std::fprintf(stderr, "bmicheck: cannot open a window: %s\n", opened.error().message.c_str());
    return 1;
  }
  const int code = window.run();
  if (!trace.commit()) return EXIT_OUTPUT_FAILED;
  return code;
}

}  // namespace host
