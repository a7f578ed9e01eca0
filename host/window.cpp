// The desktop window: the machine's screen scaled up, the desktop keyboard feeding the machine's
// key buffer, the bell through the speaker, and the machine's virtual time held to the wall
// clock. It learns of the running program only through the machine's hooks, and does all of its
// work inside them: the program runs on this thread from start to end.
#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/headless.h"
#include "host/window_beep.h"
#include "host/window_keys.h"
#include "host/window_pacing.h"
#include "host/window_shot.h"
#include "host/window_view.h"
#include "main/program.h"
#include "platform/pc98.h"
#include "platform/renderer.h"

namespace host {
namespace {

using Clock = Pacer::Clock;

constexpr std::size_t KEY_ROOM = 16;  // the machine's key buffer holds this many keys
constexpr int MAX_WAIT_MS = 17;       // a wait wakes at least once a frame to redraw

// Thrown from a hook when the window is closed; run_window ends the run with exit code 0, as
// the program's own end would.
struct WindowClosed {};

struct SdlDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

class Window {
 public:
  Window(const HostOptions& options, std::FILE* trace)
      : speed_(options.speed.value_or(Speed::normal)), pacer_(speed_), trace_(trace) {}

  // Opens the window; false with a message in error.
  bool open(int scale, std::string& error);
  // Runs the program to its end; returns its exit code.
  int run();

 private:
  // Hooks.
  void frame_due();
  void idle();  // the program waits for a key, or holds on the pause key

  void pump();
  void handle(const SDL_Event& e);
  void act(const KeyAction& action);
  void wait_until(Clock::time_point deadline, bool until_input);
  void show();
  void redraw();
  void toggle_full_screen();
  void save_screenshot_now();
  uint64_t wall_ns(Clock::time_point t) const {
    return static_cast<uint64_t>(std::chrono::nanoseconds(t - started_).count());
  }

  Speed speed_;
  Pacer pacer_;
  std::FILE* trace_;
  Clock::time_point started_ = Clock::now();
  std::unique_ptr<SDL_Window, SdlDeleter> window_;
  std::unique_ptr<SDL_Renderer, SdlDeleter> renderer_;
  std::unique_ptr<SDL_Texture, SdlDeleter> texture_;
  Beeper beeper_;
  ScreenSnapshot snapshot_;
  pc98::RenderPhase phase_;
  pc98::Frame next_, shown_;
  bool upload_needed_ = true;  // the texture does not hold shown_
  bool redraw_needed_ = true;  // the window does not show the texture
  bool delivered_ = false;     // a key or a break or pause press went to the machine
};

bool Window::open(int scale, std::string& error) {
  if (scale < 1) scale = 1;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  window_.reset(SDL_CreateWindow("bmicheck", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 pc98::Frame::WIDTH * scale, pc98::Frame::HEIGHT * scale,
                                 SDL_WINDOW_RESIZABLE));
  if (window_) {
    SDL_SetWindowMinimumSize(window_.get(), pc98::Frame::WIDTH / 4, pc98::Frame::HEIGHT / 4);
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (!renderer_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
  }
  if (renderer_) {
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB24,
                                     SDL_TEXTUREACCESS_STREAMING, pc98::Frame::WIDTH,
                                     pc98::Frame::HEIGHT));
  }
  if (!texture_) {
    error = SDL_GetError();
    return false;
  }
  SDL_StartTextInput();
  show();
  return true;
}

int Window::run() {
  pc98::reset();
  pc98::Machine& m = pc98::machine();
  m.keyboard.capacity = KEY_ROOM;
  m.trace = trace_;
  m.hooks.frame_due = [this] { frame_due(); };
  m.hooks.key_wait = [this] { idle(); };
  m.hooks.hold = [this] { idle(); };
  m.hooks.pause_start = [this] { show(); };
  m.hooks.bell = [this] { beeper_.beep(); };
  // The hooks point into this window: take them away however the run ends.
  struct Unhook {
    ~Unhook() {
      pc98::machine().hooks = {};
      pc98::machine().trace = nullptr;
    }
  } unhook;
  pacer_.rebase(m.clock.now_ns, Clock::now());
  try {
    bmicheck_main();
  } catch (const pc98::ProgramExit& exit) {
    return exit.code;
  } catch (const WindowClosed&) {
    return 0;
  }
}

void Window::frame_due() {
  const Clock::time_point now = Clock::now();
  const Pacer::Step step = pacer_.frame_due(pc98::machine().clock.now_ns, now);
  if (step.present) {
    pump();
    show();
    pacer_.presented(now);
  }
  if (step.sleep_until > now) wait_until(step.sleep_until, false);
}

void Window::idle() {
  delivered_ = false;
  pump();
  if (!delivered_) {
    show();
    wait_until(Clock::now() + Pacer::FRAME, true);
  }
  // The time spent waiting is not to be made up afterwards.
  pacer_.rebase(pc98::machine().clock.now_ns, Clock::now());
}

void Window::pump() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e);
  if (redraw_needed_) redraw();
}

void Window::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      throw WindowClosed{};
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        redraw_needed_ = true;
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      upload_needed_ = redraw_needed_ = true;
      break;
    case SDL_KEYDOWN:
      act(key_action(e.key.keysym.sym, e.key.keysym.mod, e.key.repeat != 0));
      break;
    case SDL_TEXTINPUT:
      for (const std::string& key : text_keys(e.text.text)) act({KeyAction::Kind::type, key, {}});
      break;
    default:
      break;
  }
}

void Window::act(const KeyAction& action) {
  switch (action.kind) {
    case KeyAction::Kind::none:
      return;
    case KeyAction::Kind::type:
      // A full buffer drops the key, as the machine's would.
      pc98::type_key(action.bytes);
      delivered_ = true;
      return;
    case KeyAction::Kind::control:
      pc98::press(action.control);
      delivered_ = true;
      return;
    case KeyAction::Kind::toggle_full_screen:
      toggle_full_screen();
      return;
    case KeyAction::Kind::screenshot:
      save_screenshot_now();
      return;
  }
}

void Window::wait_until(Clock::time_point deadline, bool until_input) {
  for (;;) {
    show();  // a blink phase may have turned, or the window been uncovered
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int ms = static_cast<int>(std::clamp<int64_t>(left, 1, MAX_WAIT_MS));
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, ms)) continue;
    handle(e);
    pump();
    if (until_input && delivered_) return;
  }
}

void Window::show() {
  const pc98::RenderPhase phase = pc98::phase_at(wall_ns(Clock::now()));
  const bool phase_turned =
      phase.blink_shown != phase_.blink_shown || phase.cursor_shown != phase_.cursor_shown;
  if (snapshot_.update(pc98::machine()) || phase_turned) {
    phase_ = phase;
    pc98::render(pc98::machine(), next_, phase);
    if (next_.rgb != shown_.rgb) {
      std::swap(next_, shown_);
      upload_needed_ = true;
    }
  }
  if (upload_needed_) {
    SDL_UpdateTexture(texture_.get(), nullptr, shown_.rgb.data(), pc98::Frame::WIDTH * 3);
    upload_needed_ = false;
    redraw_needed_ = true;
  }
  if (redraw_needed_) redraw();
}

void Window::redraw() {
  redraw_needed_ = false;
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_.get(), &w, &h);
  const ViewRect r = fit_frame(w, h);
  const SDL_Rect place{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
  SDL_RenderClear(renderer_.get());
  SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &place);
  SDL_RenderPresent(renderer_.get());
}

void Window::toggle_full_screen() {
  const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  redraw_needed_ = true;
}

void Window::save_screenshot_now() {
  show();  // what the window shows at this moment
  const std::string path = next_screenshot_path("");
  std::string error;
  if (path.empty())
    std::fprintf(stderr,
                 "bmicheck: no screenshot saved: bmicheck-0001.png to "
                 "bmicheck-9999.png are all taken\n");
  else if (!save_screenshot(shown_, path, error))
    std::fprintf(stderr, "bmicheck: no screenshot saved: %s\n", error.c_str());
  else
    std::fprintf(stderr, "bmicheck: screenshot saved as %s\n", path.c_str());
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
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, std::fclose);
  if (!options.trace_file.empty()) {
    trace.reset(std::fopen(options.trace_file.c_str(), "w"));
    if (!trace) {
      std::fprintf(stderr, "bmicheck: cannot write the trace %s: %s\n", options.trace_file.c_str(),
                   std::strerror(errno));
      return EXIT_BAD_SCRIPT;
    }
  }
  if (!choose_video_driver() || SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "bmicheck: cannot open a window (no display); use --headless\n");
    return 1;
  }
  int code;
  {
    Window window(options, trace.get());
    std::string error;
    if (!window.open(options.scale, error)) {
      std::fprintf(stderr, "bmicheck: cannot open a window: %s\n", error.c_str());
      code = 1;
    } else {
      code = window.run();
    }
  }
  SDL_Quit();
  return code;
}

}  // namespace host
