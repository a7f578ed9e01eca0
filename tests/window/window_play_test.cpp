// The window played for real: bmicheck on a virtual X display of its own (Xvfb), keys typed with
// xdotool, the window's pixels read back from the X server and compared with what the machine
// shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "files/host_files.h"
#include "files/png.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"
#include "platform/renderer.h"
#include "process.h"
#include "tests/holds.h"
#include "x_display.h"

namespace window_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::filesystem::path BUILD_DIR = std::filesystem::path(BMICHECK_EXE).parent_path();
constexpr int W = pc98::Frame::WIDTH, H = pc98::Frame::HEIGHT;

bool pictures_present(const std::filesystem::path& folder) {
  return std::filesystem::exists(folder / "VOSK.001") &&
         std::filesystem::exists(folder / "VOSK.002");
}

class WindowPlayTest : public testing::Test {
 public:
  static void SetUpTestSuite() { shared_ = new XDisplay(2048, 1280); }  // room for scale 3
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    if (!x()->up()) GTEST_SKIP() << "no virtual X display: Xvfb is missing or failed to start";
  }

  EnvChanges env() const {
    return {{"DISPLAY", x()->name()},
            {"SDL_VIDEODRIVER", "x11"},
            {"SDL_AUDIODRIVER", "dummy"},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"}};
  }

  // bmicheck started in folder (the build folder, where the pictures lie, by default).
  std::unique_ptr<Child> start(std::vector<std::string> args = {},
                               const std::filesystem::path& folder = BUILD_DIR,
                               const EnvChanges& more = {}) {
    // On the suite's display the window would open at 3; its tests play at 2 unless told.
    if (x() == shared_ && std::find(args.begin(), args.end(), "--scale") == args.end())
      args.insert(args.begin(), {"--scale", "2"});
    args.insert(args.begin(), BMICHECK_EXE);
    EnvChanges changes = env();
    for (const auto& [name, value] : more) changes[name] = value;
    err_path_ = (std::filesystem::temp_directory_path() /
                 ("window_play_" + std::to_string(getpid()) + ".err"))
                    .string();
    return std::make_unique<Child>(args, changes, folder.string(), err_path_);
  }

  // What the last bmicheck started wrote to its standard output and error.
  std::string output() const {
    std::ifstream in(err_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "bmicheck's output:\n" << output();
    if (!err_path_.empty()) std::filesystem::remove(err_path_);
  }

  WindowId find_window(const Child& bmicheck) {
    return x()->find_window("bmicheck", bmicheck.pid(), milliseconds(10000));
  }
  std::pair<int, int> size_of(WindowId w) { return x()->size_of(w); }
  Capture capture(WindowId w) { return x()->capture(w); }

  // Keys by xdotool's names ("Return", "1", "ctrl+c", "shift+q"), to the focused window.
  void keys(std::vector<std::string> names, int delay_ms = 60) {
    names.insert(names.begin(), {"xdotool", "key", "--delay", std::to_string(delay_ms)});
    const Finished f = run_process(names, env(), seconds(20));
    ASSERT_EQ(f.exit_code, 0) << "xdotool: " << f.err;
  }

  // The display the test plays on: the suite's, or one of the test's own.
  virtual XDisplay* x() const { return shared_; }
  static XDisplay* shared_;

 private:
  std::string err_path_;
};

XDisplay* WindowPlayTest::shared_ = nullptr;

// What the machine shows once the entry picture has faded in and the box of category 2 is
// drawn on it: the picture loaded here through the loader (or nothing, on the power-on
// palette, without the pictures) and palette entry 11 in the box.
// The machine with the entry picture loaded at full brightness, as the program loads it.
void load_entry_picture(const std::filesystem::path& folder) {
  pc98::reset();
  pc98::machine().files.directory = folder.string();
  static int16_t work[PROGRAM_WORK_SIZE / 2 + 1];
  pi_load("VOSK.002", work, PROGRAM_WORK_SIZE, 0, 0, 100, OPT_SET_PALETTE | 0x0002 | OPT_SET_MODE);
}

pc98::Frame expected_box_screen(const std::filesystem::path& folder) {
  load_entry_picture(folder);
  for (int y = 379; y <= 385; ++y) {
    for (int x = 482; x <= 510; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * pc98::BYTES_PER_LINE + x / 8;
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      for (int p = 0; p < 4; ++p) {
        uint8_t& b = pc98::machine().pages[0].planes[p][at];
        b = static_cast<uint8_t>((11 >> p) & 1 ? b | bit : b & ~bit);
      }
    }
  }
  pc98::Frame frame;
  pc98::render(pc98::machine(), frame);
  return frame;
}

// Whether every pixel of the frame from (x0, y0) to (x1, y1) shows as a factor x factor square
// at (left, top) of the capture; the first mismatch in why.
bool shows_area(const Capture& c, const pc98::Frame& f, int x0, int y0, int x1, int y1, int left,
                int top, int factor, std::string& why) {
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const uint8_t* want = &f.rgb[(static_cast<std::size_t>(y) * W + x) * 3];
      for (int dy = 0; dy < factor; ++dy) {
        for (int dx = 0; dx < factor; ++dx) {
          const int cx = left + x * factor + dx, cy = top + y * factor + dy;
          if (cx >= c.w || cy >= c.h) {
            why = "the capture is too small";
            return false;
          }
          const uint8_t* got = c.at(cx, cy);
          if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
            std::ostringstream s;
            s << "frame pixel " << x << "," << y << " is " << int(want[0]) << "," << int(want[1])
              << "," << int(want[2]) << " but the window shows " << int(got[0]) << ","
              << int(got[1]) << "," << int(got[2]) << " at " << cx << "," << cy;
            why = s.str();
            return false;
          }
        }
      }
    }
  }
  return true;
}

bool shows_rows(const Capture& c, const pc98::Frame& f, int first, int last, int left, int top,
                int factor, std::string& why) {
  return shows_area(c, f, 0, first, W - 1, last, left, top, factor, why);
}

bool box_shows(const Capture& c, const uint8_t colour[3]) {
  if (c.w < 2 * W || c.h < 2 * H) return false;
  for (int y = 379 * 2; y <= 385 * 2 + 1; ++y)
    for (int x = 482 * 2; x <= 510 * 2 + 1; ++x)
      if (std::memcmp(c.at(x, y), colour, 3) != 0) return false;
  return true;
}

double mean_level(const Capture& c) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < c.rgb.size(); i += 3 * 7, ++n)
    sum += c.rgb[i] + c.rgb[i + 1] + c.rgb[i + 2];
  return n ? sum / n / 3 : 0;
}

// The title's fade-in watched from the window's first appearance: the moments the screen's
// brightness stepped. Ends once it has been still for a second after the first step.
std::vector<double> brightness_steps(WindowPlayTest& test, WindowId w) {
  std::vector<double> steps;
  const Clock::time_point start = Clock::now();
  double last = -1;
  Clock::time_point last_change = start;
  while (Clock::now() - start < seconds(8)) {
    const double level = mean_level(test.capture(w));
    const Clock::time_point now = Clock::now();
    if (last >= 0 && std::abs(level - last) > 0.5) {
      steps.push_back(std::chrono::duration<double>(now - start).count());
      last_change = now;
    }
    last = level;
    if (!steps.empty() && now - last_change > seconds(1)) break;
  }
  return steps;
}

TEST_F(WindowPlayTest, ChecksABodyMassShowsTheBoxAndQuitsOnQ) {
  const bool pictures = pictures_present(BUILD_DIR);
  if (!pictures) std::cout << "no pictures in " << BUILD_DIR << ": the power-on palette is used\n";
  const pc98::Frame expected = expected_box_screen(BUILD_DIR);
  const uint8_t* box_colour = &expected.rgb[(382 * W + 490) * 3];

  std::unique_ptr<Child> bmicheck = start();
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u) << "no window titled bmicheck";
  EXPECT_EQ(size_of(w), std::make_pair(2 * W, 2 * H));

  // The fade-in of the title, then the key loop.
  const std::vector<double> steps = brightness_steps(*this, w);
  if (pictures && steps.size() >= 2) {
    const double gap = (steps.back() - steps.front()) / static_cast<double>(steps.size() - 1);
    std::cout << "title fade-in: " << steps.size() << " brightness steps, "
              << std::lround(gap * 1000) << " ms apart: a load of the six about "
              << std::lround(gap * 1000) << " ms, the fade about " << std::lround(gap * 6000)
              << " ms\n";
    RecordProperty("fade_load_ms", static_cast<int>(std::lround(gap * 1000)));
  }
  const auto cpu_before = bmicheck->cpu_time();
  std::this_thread::sleep_for(seconds(3));
  const auto cpu_used = bmicheck->cpu_time() - cpu_before;
  std::cout << "idle key loop: " << cpu_used.count() << " ms of CPU in 3 s ("
            << cpu_used.count() / 30.0 << " % of a core)\n";
  RecordProperty("idle_cpu_ms_in_3s", static_cast<int>(cpu_used.count()));

  keys({"Return", "1", "7", "0", "Return", "6", "5", "Return"});
  Capture shot;
  const Clock::time_point end = Clock::now() + seconds(20);
  bool seen = false;
  while (!seen && Clock::now() < end) {
    shot = capture(w);
    seen = box_shows(shot, box_colour);
  }
  ASSERT_TRUE(seen) << "the box of category 2 never showed in colour " << int(box_colour[0]) << ","
                    << int(box_colour[1]) << "," << int(box_colour[2]);
  // The whole band around the box, picture and all, pixel for pixel at twice the size.
  std::string why;
  EXPECT_TRUE(shows_rows(shot, expected, 360, H - 1, 0, 0, 2, why)) << why;
  EXPECT_EQ(std::make_pair(shot.w, shot.h), std::make_pair(2 * W, 2 * H));

  // "Q" typed with shift: the pause, the fade-out and the title come first, then the quit.
  keys({"shift+q"});
  EXPECT_EQ(bmicheck->wait(seconds(20)), std::optional<int>(0));
}

// Keys typed while the program is busy with the title wait in the machine's buffer, which holds
// 16: Enter and the first 15 digits; the rest are dropped. The whole screen is compared in both
// phases of the cursor's blink, with its bar in column 54, right after the 15th digit, where a
// 16th would stand.
TEST_F(WindowPlayTest, KeysTypedAheadFillTheRoomOfSixteen) {
  load_entry_picture(BUILD_DIR);
  const char* digits = "1234567890123456789";
  for (int i = 0; i < 15; ++i) pc98::text_put(12, 39 + i, digits[i], pc98::ATTR_WHITE);
  pc98::TextScreen& text = pc98::machine().text;
  text.cursor_row = 12;
  text.cursor_column = 54;
  text.form = pc98::CursorForm{15, 15, true, true};  // the program's bar: the cell's last line
  pc98::Frame cursor_off, cursor_on;
  pc98::render(pc98::machine(), cursor_off, {.blink_shown = true, .cursor_shown = false});
  pc98::render(pc98::machine(), cursor_on, {.blink_shown = true, .cursor_shown = true});

  std::unique_ptr<Child> bmicheck = start();
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  std::vector<std::string> names{"Return"};
  for (const char* d = digits; *d; ++d) names.emplace_back(1, *d);
  keys(names, 15);  // all within the title's first pause

  std::string why_off = "never captured", why_on = "never captured";
  bool seen_off = false, seen_on = false;
  const Clock::time_point end = Clock::now() + seconds(15);
  while (!(seen_off && seen_on) && Clock::now() < end) {
    const Capture shot = capture(w);
    seen_off = seen_off || shows_rows(shot, cursor_off, 0, H - 1, 0, 0, 2, why_off);
    seen_on = seen_on || shows_rows(shot, cursor_on, 0, H - 1, 0, 0, 2, why_on);
  }
  EXPECT_TRUE(seen_off) << "the cursor off: " << why_off;
  EXPECT_TRUE(seen_on) << "the cursor on: " << why_on;
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

struct CloseCase {
  const char* name;
  int after_ms;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowCloseTest : public WindowPlayTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(WindowCloseTest, EndsTheProgramWithZero) {
  std::unique_ptr<Child> bmicheck = start();
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  std::this_thread::sleep_for(milliseconds(GetParam().after_ms));
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Moments, WindowCloseTest,
                         testing::Values(CloseCase{"in_the_first_pause", 300},
                                         CloseCase{"during_the_fade_in", 1250},
                                         CloseCase{"in_the_key_loop", 3500}),
                         [](const testing::TestParamInfo<CloseCase>& info) {
                           return std::string(info.param.name);
                         });

struct BreakCase {
  const char* name;
  const char* key;
};
void PrintTo(const BreakCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowBreakTest : public WindowPlayTest, public testing::WithParamInterface<BreakCase> {};

// A break on the title screen, then any key: the program ends by itself, without "Q".
TEST_P(WindowBreakTest, EndsTheProgramAfterAKey) {
  std::unique_ptr<Child> bmicheck = start();
  ASSERT_NE(find_window(*bmicheck), 0u);
  std::this_thread::sleep_for(seconds(3));
  keys({GetParam().key});
  std::this_thread::sleep_for(milliseconds(1500));  // the break's message and its short wait
  ASSERT_TRUE(bmicheck->running());
  keys({"x"});
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowBreakTest,
                         testing::Values(BreakCase{"ctrl_c", "ctrl+c"},
                                         BreakCase{"pause_key_is_stop", "Pause"},
                                         BreakCase{"f11_is_stop", "F11"}),
                         [](const testing::TestParamInfo<BreakCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WindowPlayTest, CtrlSHoldsTheProgramUntilPressedAgain) {
  std::unique_ptr<Child> bmicheck = start();
  ASSERT_NE(find_window(*bmicheck), 0u);
  std::this_thread::sleep_for(seconds(3));
  keys({"ctrl+s", "shift+q"});
  // Held: "Q" waits in the buffer, and the quit's fade (under a second) does not come.
  std::this_thread::sleep_for(seconds(2));
  ASSERT_TRUE(bmicheck->running()) << "the program did not hold on CTRL+S";
  keys({"ctrl+s"});
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

// The trace of a run that the window's close ends: a regular file replaced whole by the run's
// trace; a device that is always full ends the run with 1 and the reason.
struct TraceCase {
  const char* name;
  bool full_device;  // the trace is a full device (mknod c 1 7) rather than an old file
};
void PrintTo(const TraceCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowTraceTest : public WindowPlayTest, public testing::WithParamInterface<TraceCase> {
 public:
  void TearDown() override {
    WindowPlayTest::TearDown();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

 protected:
  std::filesystem::path folder_;
};

TEST_P(WindowTraceTest, IsWrittenWholeOrItsFaultTold) {
  folder_ = std::filesystem::temp_directory_path() / ("window_trace_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  const std::filesystem::path trace = folder_ / (GetParam().full_device ? "full" : "trace");
  if (GetParam().full_device) {
    if (::mknod(trace.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
      GTEST_SKIP() << "cannot make a full device here (mknod: " << std::strerror(errno) << ")";
  } else {
    std::ofstream(trace) << "the old trace, longer than nothing\n";
  }
  std::unique_ptr<Child> bmicheck = start({"--trace", trace.string()});
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  std::this_thread::sleep_for(milliseconds(2500));  // into the title's fade-in
  x()->ask_to_close(w);
  if (GetParam().full_device) {
    EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(1));
    EXPECT_EQ(output(),
              "bmicheck: cannot write the trace " + trace.string() + ": No space left on device\n");
    return;
  }
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
  std::ifstream in(trace);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text.rfind("the old trace", 0), std::string::npos) << "the old trace was kept";
  EXPECT_NE(text.find("int a1 "), std::string::npos) << "no screen set-up in the trace";
  EXPECT_NE(text.find("int 21 3d VOSK.001"), std::string::npos) << "no title load in the trace";
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the trace ends inside a line";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1)
      << "a temporary file was left beside the trace";
}

INSTANTIATE_TEST_SUITE_P(Targets, WindowTraceTest,
                         testing::Values(TraceCase{"regular_file", false},
                                         TraceCase{"full_device", true}),
                         [](const testing::TestParamInfo<TraceCase>& info) {
                           return std::string(info.param.name);
                         });

// Short of memory, anywhere from SDL's start to the program's run, the window ends with 1 and one
// line saying so, never with an abort. Where memory runs out depends on the libraries' own
// needs, so the run is tried under a range of address-space limits around the window's start.
TEST_F(WindowPlayTest, OutOfMemoryEndsWithOneNeverAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run within a small address space";
#else
  EnvChanges changes = env();
  int out_of_memory = 0;
  for (int limit_kb = 90000; limit_kb <= 130000; limit_kb += 2000) {
    const std::string command = "ulimit -v " + std::to_string(limit_kb) + " && exec " +
                                BMICHECK_EXE + " --scale 8 --aspect 4:3";
    const Finished f = run_process({"sh", "-c", command}, changes, milliseconds(1500));
    if (f.timed_out) continue;  // enough memory: the program runs
    EXPECT_EQ(f.exit_code, 1) << "under " << limit_kb << " KB: " << f.err;
    const bool told = f.err == "bmicheck: out of memory\n" ||
                      f.err.rfind("bmicheck: cannot open a window", 0) == 0;
    EXPECT_TRUE(told) << "under " << limit_kb << " KB: " << f.err;
    if (f.err == "bmicheck: out of memory\n") ++out_of_memory;
  }
  // Where no limit falls between the window's start and the program's run, only the start's
  // own faults were seen; say so rather than pass in silence.
  if (out_of_memory == 0) std::cout << "no limit tried ran out of memory past the window's start\n";
#endif
}

// What SDL's disk driver wrote of the sound device: 16-bit samples at 48 kHz, as the window
// opens it; silence between the beeps.
struct Tone {
  double seconds = 0, hertz = 0;
};
std::optional<Tone> first_tone(const std::filesystem::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  std::vector<int16_t> samples;
  int16_t s;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
  std::size_t first = 0;
  while (first < samples.size() && std::abs(samples[first]) < 500) ++first;
  if (first == samples.size()) return std::nullopt;
  std::size_t last = first;
  int sign_changes = 0;
  // The tone ends where a tenth of its length passes in silence.
  for (std::size_t i = first + 1; i < samples.size() && i - last < 480; ++i) {
    if (std::abs(samples[i]) < 500) continue;
    if ((samples[i] < 0) != (samples[last] < 0)) ++sign_changes;
    last = i;
  }
  if (last + 480 > samples.size()) return std::nullopt;  // not all of it written yet
  const double length = static_cast<double>(last - first + 1) / 48000;
  return Tone{length, sign_changes / 2.0 / length};
}

// An empty height is refused with the bell: with a sound device, a tenth of a second of about
// 2 kHz goes to it; without one the program goes on all the same.
TEST_F(WindowPlayTest, TheBellSoundsAShortToneOrNothing) {
  const std::filesystem::path raw =
      std::filesystem::temp_directory_path() / ("window_sound_" + std::to_string(getpid()));
  std::filesystem::remove(raw);
  std::unique_ptr<Child> bmicheck =
      start({}, BUILD_DIR, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw.string()}});
  WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  keys({"Return", "Return"});
  std::optional<Tone> tone;
  for (int tries = 0; tries < 200 && !tone; ++tries) {
    std::this_thread::sleep_for(milliseconds(50));
    tone = first_tone(raw);
  }
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
  std::filesystem::remove(raw);
  ASSERT_TRUE(tone) << "no tone reached the sound device";
  std::cout << "bell: " << std::lround(tone->seconds * 1000) << " ms at "
            << std::lround(tone->hertz) << " Hz\n";
  EXPECT_NEAR(tone->seconds, 0.1, 0.01);
  EXPECT_NEAR(tone->hertz, 2000, 100);

  // No sound system at all: the same bell, and the program takes the next entry.
  bmicheck = start({}, BUILD_DIR, {{"SDL_AUDIODRIVER", "none_such"}});
  w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  keys({"Return", "Return", "1", "7", "0", "Return", "6", "5", "Return"});
  const pc98::Frame expected = expected_box_screen(BUILD_DIR);
  bool seen = false;
  const Clock::time_point end = Clock::now() + seconds(20);
  while (!seen && Clock::now() < end)
    seen = box_shows(capture(w), &expected.rgb[(382 * W + 490) * 3]);
  EXPECT_TRUE(seen) << "the program did not go on after a silent bell";
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

// The sound system left to itself (SDL_AUDIODRIVER unset) on a machine with no sound device:
// no sound server to be found, no sound card. Two rejected heights ring the bell twice, and
// nothing is said of it unless asked with --verbose, and then once.
struct NoSoundCase {
  const char* name;
  std::vector<std::string> args;
  int lines;  // lines on standard error
};
void PrintTo(const NoSoundCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowNoSoundTest : public WindowPlayTest, public testing::WithParamInterface<NoSoundCase> {};

TEST_P(WindowNoSoundTest, TheBellIsSilentWithoutLibraryNoise) {
  const std::filesystem::path runtime =
      std::filesystem::temp_directory_path() / ("window_no_sound_" + std::to_string(getpid()));
  std::filesystem::create_directories(runtime);
  std::unique_ptr<Child> bmicheck = start(GetParam().args, BUILD_DIR,
                                          {{"SDL_AUDIODRIVER", std::nullopt},
                                           {"XDG_RUNTIME_DIR", runtime.string()},
                                           {"PULSE_SERVER", "unix:" + (runtime / "none").string()},
                                           {"PIPEWIRE_REMOTE", (runtime / "none").string()},
                                           {"ALSA_CARD", "no_such_card"}});
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  keys({"Return", "Return"});
  std::this_thread::sleep_for(seconds(4));  // the fades, the pause, the first bell
  keys({"Return"});
  std::this_thread::sleep_for(milliseconds(500));
  ASSERT_TRUE(bmicheck->running());
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
  std::filesystem::remove_all(runtime);
  const std::string err = output();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), GetParam().lines) << err;
  EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
  if (GetParam().lines) {
    EXPECT_EQ(err.rfind("bmicheck: no sound (", 0), 0u) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Options, WindowNoSoundTest,
                         testing::Values(NoSoundCase{"quiet", {}, 0},
                                         NoSoundCase{"verbose", {"--verbose"}, 1}),
                         [](const testing::TestParamInfo<NoSoundCase>& info) {
                           return std::string(info.param.name);
                         });

struct ScaleCase {
  int scale;
  int w, h;
};
void PrintTo(const ScaleCase& c, std::ostream* os) {
  *os << "scale " << c.scale;
}

class WindowScaleTest : public WindowPlayTest, public testing::WithParamInterface<ScaleCase> {};

TEST_P(WindowScaleTest, OpensAtTheScaledSize) {
  std::unique_ptr<Child> bmicheck = start({"--scale", std::to_string(GetParam().scale)});
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(size_of(w), std::make_pair(GetParam().w, GetParam().h));
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowScaleTest,
                         testing::Values(ScaleCase{1, 640, 400}, ScaleCase{3, 1920, 1200}),
                         [](const testing::TestParamInfo<ScaleCase>& info) {
                           return "scale_" + std::to_string(info.param.scale);
                         });

// A capture of the title screen once it has stopped changing.
Capture still_title(WindowPlayTest& test, WindowId w) {
  std::this_thread::sleep_for(seconds(3));
  Capture before = test.capture(w);
  for (int tries = 0; tries < 50; ++tries) {
    std::this_thread::sleep_for(milliseconds(200));
    Capture now = test.capture(w);
    if (now.rgb == before.rgb) return now;
    before = std::move(now);
  }
  return before;
}

// The first F12 shot, bmicheck-0001.png, once it is there: the machine's 640 x 400 frame.
void read_first_shot(const std::filesystem::path& folder, pc98::Frame& frame) {
  const std::filesystem::path saved = folder / "bmicheck-0001.png";
  for (int tries = 0; tries < 100 && !std::filesystem::exists(saved); ++tries)
    std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(saved));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(holds(files::read_file(saved.string()), bytes));
  files::PngImage png;
  ASSERT_TRUE(holds(files::decode_png(bytes), png));
  ASSERT_EQ(std::make_pair(png.width, png.height), std::make_pair(W, H));
  for (std::size_t p = 0; p < static_cast<std::size_t>(W) * H; ++p)
    for (int k = 0; k < 3; ++k) frame.rgb[p * 3 + k] = png.rgba[p * 4 + k];
}

class WindowPictureTest : public WindowPlayTest {
 protected:
  void SetUp() override {
    WindowPlayTest::SetUp();
    if (IsSkipped()) return;
    if (!pictures_present(BUILD_DIR))
      GTEST_SKIP() << "no VOSK.001 and VOSK.002 in " << BUILD_DIR
                   << ": a black screen would show nothing";
    folder_ =
        std::filesystem::temp_directory_path() / ("window_pictures_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    for (const char* name : {"VOSK.001", "VOSK.002"})
      std::filesystem::copy_file(BUILD_DIR / name, folder_ / name);
  }
  void TearDown() override {
    WindowPlayTest::TearDown();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(WindowPictureTest, F12SavesWhatTheWindowShows) {
  std::unique_ptr<Child> bmicheck = start({}, folder_);
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  const Capture title = still_title(*this, w);
  keys({"F12"});
  pc98::Frame frame;
  read_first_shot(folder_, frame);
  if (HasFatalFailure()) return;
  std::string why;
  EXPECT_TRUE(shows_rows(title, frame, 0, H - 1, 0, 0, 2, why)) << why;
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

struct ResizeCase {
  int w, h;
  int left, top, factor;  // where the frame goes, at what whole size (0: smaller than whole)
};
void PrintTo(const ResizeCase& c, std::ostream* os) {
  *os << c.w << "x" << c.h;
}

class WindowResizeTest : public WindowPictureTest,
                         public testing::WithParamInterface<ResizeCase> {};

TEST_P(WindowResizeTest, KeepsTheFrameInShapeWithBlackBars) {
  const ResizeCase& c = GetParam();
  std::unique_ptr<Child> bmicheck = start({}, folder_);
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  const Capture before = still_title(*this, w);
  pc98::Frame frame;  // the frame as the window showed it at twice the size
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      std::memcpy(&frame.rgb[(y * W + x) * 3], before.at(2 * x, 2 * y), 3);

  x()->place(w, 0, 0, c.w, c.h);
  for (int tries = 0; tries < 100 && size_of(w) != std::make_pair(c.w, c.h); ++tries)
    std::this_thread::sleep_for(milliseconds(20));
  const Capture after = still_title(*this, w);
  ASSERT_EQ(std::make_pair(after.w, after.h), std::make_pair(c.w, c.h));
  const int fw = c.factor ? W * c.factor : c.w - 2 * c.left;
  const int fh = c.factor ? H * c.factor : c.h - 2 * c.top;
  // Outside the frame: black.
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      if (x >= c.left && x < c.left + fw && y >= c.top && y < c.top + fh) continue;
      const uint8_t* p = after.at(x, y);
      ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "not black at " << x << "," << y;
    }
  }
  if (c.factor) {
    std::string why;
    EXPECT_TRUE(shows_rows(after, frame, 0, H - 1, c.left, c.top, c.factor, why)) << why;
  } else {
    // Smaller than the frame: something of the picture fills the place, not bars.
    EXPECT_GT(mean_level(after), 0.5 * mean_level(before) * fw * fh / (c.w * c.h));
  }
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowResizeTest,
                         testing::Values(ResizeCase{1000, 900, 180, 250, 1},
                                         ResizeCase{2000, 1250, 40, 25, 3},
                                         ResizeCase{500, 500, 0, 94, 0}),
                         [](const testing::TestParamInfo<ResizeCase>& info) {
                           return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

// ---- On desktops of their own: screen sizes, with and without a window manager ---------------

struct Desktop {
  int w, h;
  bool manager;
};
std::string desktop_name(const Desktop& d) {
  return std::to_string(d.w) + "x" + std::to_string(d.h) + (d.manager ? "_openbox" : "_bare");
}

// A test on a display of its own, of the case's size, with or without openbox.
template <typename Case>
class WindowDesktopTest : public WindowPictureTest, public testing::WithParamInterface<Case> {
 public:
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}
  void SetUp() override {
    const Desktop& d = this->GetParam().desktop;
    own_ = std::make_unique<XDisplay>(d.w, d.h, d.manager);
    if (!own_->up())
      GTEST_SKIP() << "no " << desktop_name(d) << " display: Xvfb"
                   << (d.manager ? " or openbox" : "") << " is missing or failed to start";
    WindowPictureTest::SetUp();
  }
  void TearDown() override {
    WindowPictureTest::TearDown();
    own_.reset();
  }
  XDisplay* x() const override { return own_.get(); }

  // Whether the window, with its frame, lies wholly on the screen (whole), or has at least its
  // title bar on it.
  void expect_on_screen(WindowId w, bool whole) {
    const Desktop& d = this->GetParam().desktop;
    const auto [x0, y0] = x()->position_of(w);
    const auto [cw, ch] = size_of(w);
    const std::vector<long> f = x()->frame_of(w);  // left, right, top, bottom
    if (d.manager) {
      EXPECT_GT(f[2], 0) << "no title bar: openbox did not frame the window";
    }
    EXPECT_GE(x0 - f[0], 0);
    EXPECT_GE(y0 - f[2], 0) << "the title bar is off the screen";
    if (!whole) return;
    EXPECT_LE(x0 + cw + f[1], d.w);
    EXPECT_LE(y0 + ch + f[3], d.h) << "the bottom rows are off the screen";
  }

 private:
  std::unique_ptr<XDisplay> own_;
};

struct FitCase {
  Desktop desktop;
  std::vector<std::string> args;
  int w, h;  // the window that opens
  bool fits = true;
};
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << desktop_name(c.desktop);
  for (const std::string& a : c.args) *os << " " << a;
}

using WindowFitTest = WindowDesktopTest<FitCase>;

TEST_P(WindowFitTest, OpensAtTheLargestWholeScaleThatFits) {
  std::unique_ptr<Child> bmicheck = start(GetParam().args, folder_);
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  // Placed once the frame is known: wait for the window to settle.
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(size_of(w), std::make_pair(GetParam().w, GetParam().h));
  expect_on_screen(w, GetParam().fits);
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, WindowFitTest,
    testing::Values(
        FitCase{{1366, 768, false}, {}, 640, 400}, FitCase{{1366, 768, true}, {}, 640, 400},
        FitCase{{1920, 1080, false}, {}, 1280, 800}, FitCase{{1920, 1080, true}, {}, 1280, 800},
        // 800 rows fit, but not with a title bar above them.
        FitCase{{1280, 820, false}, {}, 1280, 800}, FitCase{{1280, 820, true}, {}, 640, 400},
        FitCase{{1366, 768, true}, {"--aspect", "4:3"}, 640, 480},
        FitCase{{1920, 1080, true}, {"--aspect", "4:3"}, 1280, 960},
        // Asked for: larger than the screen is allowed, but the title bar stays on it.
        FitCase{{1366, 768, true}, {"--scale", "2"}, 1280, 800, false}),
    [](const testing::TestParamInfo<FitCase>& info) {
      std::string name = desktop_name(info.param.desktop);
      for (const std::string& a : info.param.args)
        for (char c : a)
          if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

// The title at whole scale factor, black bars around it, in a capture of size w x h.
void expect_title_fitted(const Capture& c, const pc98::Frame& title, int factor) {
  const int fw = W * factor, fh = H * factor;
  const int left = (c.w - fw) / 2, top = (c.h - fh) / 2;
  std::string why;
  EXPECT_TRUE(shows_rows(c, title, 0, H - 1, left, top, factor, why)) << why;
  for (int y = 0; y < c.h; y += 3)
    for (int x = 0; x < c.w; x += 3) {
      if (x >= left && x < left + fw && y >= top && y < top + fh) continue;
      const uint8_t* p = c.at(x, y);
      ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "not black at " << x << "," << y;
    }
}

struct FullScreenCase {
  Desktop desktop;
  int factor;  // the whole scale of the picture at full screen
};
void PrintTo(const FullScreenCase& c, std::ostream* os) {
  *os << desktop_name(c.desktop);
}

using WindowFullScreenTest = WindowDesktopTest<FullScreenCase>;

// Alt+Enter covers the screen with the picture at the largest whole scale that fits, between
// black bars, whether a window manager does it or the window itself; Alt+Enter again brings
// the window back, whole.
TEST_P(WindowFullScreenTest, AltEnterShowsTheWholePictureAndComesBack) {
  const Desktop& d = GetParam().desktop;
  std::unique_ptr<Child> bmicheck = start({"--scale", "1"}, folder_);
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  const Capture before = still_title(*this, w);
  ASSERT_EQ(std::make_pair(before.w, before.h), std::make_pair(W, H));
  pc98::Frame title;
  title.rgb = before.rgb;

  keys({"alt+Return"});
  for (int tries = 0; tries < 100 && size_of(w) != std::make_pair(d.w, d.h); ++tries)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(size_of(w), std::make_pair(d.w, d.h)) << "not full screen";
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(x()->position_of(w), std::make_pair(0, 0));
  expect_title_fitted(capture(w), title, GetParam().factor);

  keys({"alt+Return"});
  for (int tries = 0; tries < 100 && size_of(w) != std::make_pair(W, H); ++tries)
    std::this_thread::sleep_for(milliseconds(20));
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_EQ(size_of(w), std::make_pair(W, H)) << "not back in a window";
  expect_title_fitted(capture(w), title, 1);
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowFullScreenTest,
                         testing::Values(FullScreenCase{{1366, 768, false}, 1},
                                         FullScreenCase{{1366, 768, true}, 1},
                                         FullScreenCase{{1920, 1080, false}, 2},
                                         FullScreenCase{{1920, 1080, true}, 2}),
                         [](const testing::TestParamInfo<FullScreenCase>& info) {
                           return desktop_name(info.param.desktop);
                         });

// The frame as a 4:3 window at a whole scale shows it: every column factor times, and every row
// the mean of the source rows it covers, each weighed by how much of the row it covers.
Capture stretched_4_3(const pc98::Frame& f, int factor) {
  Capture c;
  c.w = W * factor;
  c.h = W * 3 / 4 * factor;
  c.rgb.resize(static_cast<std::size_t>(c.w) * c.h * 3);
  for (int y = 0; y < c.h; ++y) {
    const double top = y * static_cast<double>(H) / c.h,
                 bottom = (y + 1) * static_cast<double>(H) / c.h;
    for (int x = 0; x < c.w; ++x) {
      for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (int r = static_cast<int>(top); r < bottom && r < H; ++r)
          sum += (std::min(bottom, r + 1.0) - std::max(top, static_cast<double>(r))) *
                 f.rgb[(static_cast<std::size_t>(r) * W + x / factor) * 3 + k];
        c.rgb[(static_cast<std::size_t>(y) * c.w + x) * 3 + k] =
            static_cast<uint8_t>(std::lround(sum / (bottom - top)));
      }
    }
  }
  return c;
}

// Whether rows first to last of got match want, each channel within one step of rounding.
bool matches_rows(const Capture& got, const Capture& want, int first, int last, std::string& why) {
  if (got.w != want.w || got.h != want.h) {
    why = "the window is " + std::to_string(got.w) + "x" + std::to_string(got.h) + ", not " +
          std::to_string(want.w) + "x" + std::to_string(want.h);
    return false;
  }
  for (int y = first; y <= last; ++y)
    for (int x = 0; x < got.w; ++x)
      for (int k = 0; k < 3; ++k)
        if (std::abs(got.at(x, y)[k] - want.at(x, y)[k]) > 1) {
          why = "at " + std::to_string(x) + "," + std::to_string(y) + " the window shows " +
                std::to_string(got.at(x, y)[k]) + " where a 4:3 stretch gives " +
                std::to_string(want.at(x, y)[k]);
          return false;
        }
  return true;
}

struct AspectCase {
  Desktop desktop;
};
void PrintTo(const AspectCase& c, std::ostream* os) {
  *os << desktop_name(c.desktop);
}

using WindowAspectTest = WindowDesktopTest<AspectCase>;

// --aspect 4:3: a 1280 x 960 window, the box of category 2 in its place on the stretched picture.
TEST_P(WindowAspectTest, ShowsTheBoxOnTheStretchedPicture) {
  std::unique_ptr<Child> bmicheck = start({"--aspect", "4:3"}, folder_);
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  std::this_thread::sleep_for(milliseconds(700));
  ASSERT_EQ(size_of(w), std::make_pair(1280, 960));
  const Capture want = stretched_4_3(expected_box_screen(folder_), 2);
  keys({"Return", "1", "7", "0", "Return", "6", "5", "Return"});
  // The band of the stretched picture from source row 360 down, the box in it.
  std::string why;
  bool seen = false;
  const Clock::time_point end = Clock::now() + seconds(20);
  while (!seen && Clock::now() < end) seen = matches_rows(capture(w), want, 864, 959, why);
  EXPECT_TRUE(seen) << why;
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

// F12 at 4:3 saves the machine's 640 x 400; the window shows that frame stretched, Alt+A takes
// it back to square pixels in a window of that shape, and again to 4:3.
TEST_P(WindowAspectTest, AltATogglesTheShapeAndShotsStayExact) {
  std::unique_ptr<Child> bmicheck = start({"--aspect", "4:3"}, folder_);
  const WindowId w = find_window(*bmicheck);
  ASSERT_NE(w, 0u);
  const Capture stretched = still_title(*this, w);
  keys({"F12"});
  pc98::Frame frame;
  read_first_shot(folder_, frame);
  if (HasFatalFailure()) return;
  std::string why;
  EXPECT_TRUE(matches_rows(stretched, stretched_4_3(frame, 2), 0, 959, why)) << why;

  keys({"alt+a"});
  for (int tries = 0; tries < 100 && size_of(w) != std::make_pair(2 * W, 2 * H); ++tries)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(size_of(w), std::make_pair(2 * W, 2 * H));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(shows_rows(capture(w), frame, 0, H - 1, 0, 0, 2, why)) << why;

  keys({"alt+a"});
  for (int tries = 0; tries < 100 && size_of(w) != std::make_pair(1280, 960); ++tries)
    std::this_thread::sleep_for(milliseconds(20));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(matches_rows(capture(w), stretched_4_3(frame, 2), 0, 959, why)) << why;
  x()->ask_to_close(w);
  EXPECT_EQ(bmicheck->wait(seconds(5)), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowAspectTest,
                         testing::Values(AspectCase{{1920, 1080, false}},
                                         AspectCase{{1920, 1080, true}}),
                         [](const testing::TestParamInfo<AspectCase>& info) {
                           return desktop_name(info.param.desktop);
                         });

}  // namespace
}  // namespace window_test
