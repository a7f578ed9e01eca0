// The program page's front end: the machine's screen on the page's canvas, the page's keys into
// the machine's key buffer, the bell through the page's sound, and the machine's virtual time
// held to the wall clock as in the desktop window at normal speed.
//
// The program runs as it does on the desktop, a loop that waits. Each wait (a key read finding
// no key, the hold on the pause key, a paced load running ahead of the wall clock) is a return
// to the browser's event loop until a key arrives or the wait's time is up, so the page stays
// responsive and an idle program costs nothing but the turns of the cursor's blink.
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "frontend/frame_loop.h"
#include "frontend/pacing.h"
#include "frontend/run.h"
#include "frontend/screen_view.h"
#include "main/classify.h"
#include "main/program.h"
#include "platform/keys.h"
#include "platform/pc98.h"
#include "platform/renderer.h"

// The page's side (program.js). web_wait returns to the event loop: until ms have passed (a
// negative ms: no time limit), or with until_input until the page has an event for the machine.
// clang-format off
EM_JS(void, web_wait, (double ms, int until_input), {
  return Asyncify.handleSleep(function(wake) { Module.bmicheck.wait(ms, until_input !== 0, wake); });
});
// The next event the page has for the machine, as text, into room bytes; its length, 0 for none.
EM_JS(int, web_next_event, (char* text, int room), {
  const event = Module.bmicheck.nextEvent();
  if (event === undefined) return 0;
  return stringToUTF8(event, text, room);
});
// Rows first to first + count - 1 of the frame, as RGBA from rgba (the frame's first row).
EM_JS(void, web_present, (const uint8_t* rgba, int width, int first, int count), {
  const from = rgba + first * width * 4;
  Module.bmicheck.present(HEAPU8.subarray(from, from + count * width * 4), first, count);
});
EM_JS(void, web_bell, (), { Module.bmicheck.bell(); });
// What the program is at, for the page's own words of it (see Page::tell).
EM_JS(void, web_tell, (const char* what), { Module.bmicheck.tell(UTF8ToString(what)); });
// clang-format on

namespace {

using frontend::FramePacer;
using Clock = FramePacer::Clock;

class Page : public frontend::FrameLoop {
 public:
  Page() : FrameLoop(frontend::Speed::normal) {}
  int run();

 private:
  // The frame loop's.
  void pump() override;
  void show() override;
  // Shows the screen until deadline, waking at each turn of the blink; with until_input it
  // ends as soon as an event has reached the machine.
  void wait_until(Clock::time_point deadline, bool until_input) override;

  void act(std::string_view event);
  void pause_started();
  void bell_rung();
  void field_wait();
  Clock::time_point next_blink_turn(Clock::time_point now) const {
    return frontend::next_blink_turn(started_, now);
  }
  uint64_t wall_ns(Clock::time_point t) const { return frontend::blink_clock_ns(started_, t); }

  Clock::time_point started_ = Clock::now();
  frontend::ScreenSnapshot snapshot_;
  pc98::RenderPhase phase_;
  pc98::Frame next_, shown_;  // shown_: the frame on the page
  std::vector<uint8_t> rgba_ = std::vector<uint8_t>(pc98::Frame::WIDTH * pc98::Frame::HEIGHT * 4);
  int pauses_ = 0;     // the program's timed pauses in this run
  int field_row_ = 0;  // the entry field the program last waited in, 0 for none
  std::string told_;   // what the page was last told
};

using program::FIELD_COLUMN;
using program::HEIGHT_ROW;
using program::WEIGHT_ROW;

// The text of a row of the text screen from the field's column on, as the program reads it.
std::string field_text(int row) {
  const std::vector<std::string> rows = pc98::text_rows_utf8(pc98::machine());
  if (row < 1 || row > static_cast<int>(rows.size())) return {};
  const std::string& text = rows[static_cast<std::size_t>(row - 1)];
  // The rows hold no double-byte characters in the fields' columns: a column is a byte there.
  return text.size() < FIELD_COLUMN ? std::string() : text.substr(FIELD_COLUMN - 1);
}

// Whether the category's box is filled: its place is left dark on the entry picture, and the
// box fills it with one colour of its own.
bool box_filled(const pc98::Frame& frame, int category) {
  const program::Box box = program::category_box(category);
  const auto pixel = [&](int x, int y) {
    const uint8_t* p =
        frame.rgb.data() + (static_cast<std::size_t>(y) * pc98::Frame::WIDTH + x) * 3;
    return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  };
  const uint32_t fill = pixel(box.x1, box.y1);
  for (int y = box.y1; y <= box.y2; ++y)
    for (int x = box.x1; x <= box.x2; ++x)
      if (pixel(x, y) != fill) return false;
  return fill != pixel(box.x1 - 2, box.y1 - 2);
}

Page page;

int Page::run() {
  frontend::ProgramRun program = program_run();
  // Besides the loop: the page is told where the program waits, what a pause and a bell mean.
  program.hooks.key_wait = [this] {
    field_wait();
    idle();
  };
  program.hooks.hold = program.hooks.key_wait;
  program.hooks.pause_start = [this] {
    show();
    pause_started();
  };
  program.hooks.bell = [this] {
    bell_rung();
    web_bell();
  };
  program.on_start = [this] {
    pauses_ = 0;
    field_row_ = 0;
    told_.clear();
    snapshot_ = {};
    shown_ = {};
    web_present(rgba_.data(), pc98::Frame::WIDTH, 0, 0);
    rebase();
  };
  const int code = frontend::run_program(program).code;
  show();  // the last screen stays on the page
  return code;
}

// The page says in words what the program asks and what it found; it is told in short lines:
//   "title"                      the title waits for Enter or Q
//   "asks height", "asks weight" the program waits in that field
//   "refused height TEXT"        the field's value was below its least (TEXT as typed)
//   "result H W INDEX CATEGORY"  the category's box is lit for height H and weight W
// (what the fields take and the categories' names, the page has from web_facts)
// The program's flow has three timed pauses a cycle: before the title, before the entry screen,
// and the one with the result's box.
void Page::pause_started() {
  const int kind = pauses_++ % 3;
  field_row_ = 0;
  if (kind == 0) return;
  if (kind == 1) {
    web_tell("entry");
    return;
  }
  const console::LineValue height = console::convert_line(field_text(HEIGHT_ROW));
  const console::LineValue weight = console::convert_line(field_text(WEIGHT_ROW));
  if (height.kind != console::LineValue::Kind::value ||
      weight.kind != console::LineValue::Kind::value || height.value < 1) {
    return;  // the fields hold something else than what the program took (a line asked again)
  }
  const float index = program::body_mass_index(height.value, weight.value);
  const int category = program::category_of(index);
  if (!box_filled(shown_, category)) return;
  char line[96];
  std::snprintf(line, sizeof line, "result %d %d %.9g %d", height.value, weight.value,
                static_cast<double>(index), category);
  web_tell(line);
}

void Page::bell_rung() {
  if (field_row_ == 0) return;
  std::string typed = field_text(field_row_);
  while (!typed.empty() && typed.back() == ' ') typed.pop_back();
  web_tell(((field_row_ == HEIGHT_ROW ? "refused height " : "refused weight ") + typed).c_str());
}

// At each key wait: where the program waits, told to the page when it changes.
void Page::field_wait() {
  const int row = pc98::machine().text.cursor_row;
  if (row == HEIGHT_ROW || row == WEIGHT_ROW) field_row_ = row;
  std::string now = pauses_ % 3 == 1           ? "title"
                    : field_row_ == HEIGHT_ROW ? "asks height"
                    : field_row_ == WEIGHT_ROW ? "asks weight"
                                               : "";
  if (now.empty() || now == told_) return;
  told_ = now;
  web_tell(now.c_str());
}

void Page::wait_until(Clock::time_point deadline, bool until_input) {
  for (;;) {
    show();
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    Clock::time_point wake = deadline;
    if (snapshot_.blinks()) wake = std::min(wake, next_blink_turn(now));
    const double ms = wake == Clock::time_point::max()
                          ? -1.0
                          : std::chrono::duration<double, std::milli>(wake - now).count();
    web_wait(ms, until_input ? 1 : 0);
    pump();
    if (until_input && was_delivered()) return;
  }
}

void Page::pump() {
  char event[64];
  while (web_next_event(event, sizeof event) > 0) act(event);
}

// Events from the page, in the machine's vocabulary of keys (platform/keys.h): "key NAME" (a
// named key: Enter, BS, Esc, ..., STOP), "char N" (a typed character, N its Unicode code point),
// "ctrl N" (CTRL with the letter of code N).
void Page::act(std::string_view event) {
  const auto number = [](std::string_view digits) {
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || n > 0x10ffff) return -1;
      n = n * 10 + (c - '0');
    }
    return digits.empty() ? -1 : n;
  };
  std::optional<pc98::key::Key> key;
  if (event.substr(0, 4) == "key ") {
    key = pc98::key::named(event.substr(4));
  } else if (event.substr(0, 5) == "ctrl ") {
    const int letter = number(event.substr(5));
    if (letter >= 0) key = pc98::key::ctrl_letter(static_cast<char32_t>(letter));
  } else if (event.substr(0, 5) == "char ") {
    const int code = number(event.substr(5));
    if (code < 0) return;
    if (const auto byte = pc98::key::typed_byte(static_cast<char32_t>(code)))
      key = pc98::key::Key{std::string(1, *byte), {}};
  }
  if (!key) return;  // a key the machine does not have
  if (key->control) {
    pc98::press(*key->control);
  } else {
    pc98::type_key(key->bytes);  // a full buffer drops the key, as the machine's would
  }
  delivered();
}

void Page::show() {
  const pc98::RenderPhase phase = pc98::phase_at(wall_ns(Clock::now()));
  const bool phase_turned =
      phase.blink_shown != phase_.blink_shown || phase.cursor_shown != phase_.cursor_shown;
  if (!snapshot_.update(pc98::machine()) && !(phase_turned && snapshot_.blinks())) return;
  phase_ = phase;
  pc98::render(pc98::machine(), next_, phase);
  // Only the rows that changed go to the page: a blinking cursor costs its own row of cells.
  const frontend::RowSpan changed = frontend::changed_rows(shown_, next_);
  if (changed.empty()) return;
  std::swap(next_, shown_);
  const uint8_t* from = shown_.rgb.data() + changed.first * pc98::Frame::WIDTH * 3;
  uint8_t* to = rgba_.data() + changed.first * pc98::Frame::WIDTH * 4;
  const int pixels = (changed.last - changed.first + 1) * pc98::Frame::WIDTH;
  for (int i = 0; i < pixels; ++i, from += 3, to += 4) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 255;
  }
  web_present(rgba_.data(), pc98::Frame::WIDTH, changed.first, changed.last - changed.first + 1);
}

}  // namespace

extern "C" {

// Serves one of the program's pictures from the page's copy.
EMSCRIPTEN_KEEPALIVE void web_serve_file(const char* name, const uint8_t* bytes, int size) {
  pc98::serve_file(name, std::vector<uint8_t>(bytes, bytes + size));
}

// The text screen's rows as UTF-8, a line each, for the page's copy that screen readers read.
EMSCRIPTEN_KEEPALIVE const char* web_screen_text() {
  static std::string text;
  text.clear();
  for (const std::string& row : pc98::text_rows_utf8(pc98::machine())) text += row + '\n';
  return text.c_str();
}

// What the page says of the program in its own words, as JSON: the categories' names (as the
// entry screen writes them) and the bounds between them, and the least height and weight.
EMSCRIPTEN_KEEPALIVE const char* web_facts() {
  static const std::string facts = [] {
    std::string json = "{\"names\":[";
    for (int c = 0; c < program::CATEGORIES; ++c) {
      json += std::string(c ? "," : "") + "\"" + program::CATEGORY_NAMES[c] + "\"";
    }
    json += "],\"bounds\":[";
    char number[32];
    for (std::size_t b = 0; b < program::CATEGORY_BOUNDS.size(); ++b) {
      std::snprintf(number, sizeof number, "%g", static_cast<double>(program::CATEGORY_BOUNDS[b]));
      json += std::string(b ? "," : "") + number;
    }
    json += "],\"least\":{\"height\":" + std::to_string(program::MIN_HEIGHT) +
            ",\"weight\":" + std::to_string(program::MIN_WEIGHT) + "}}";
    return json;
  }();
  return facts.c_str();
}

// Runs the program from its start to its end; gives its exit code.
EMSCRIPTEN_KEEPALIVE int web_run() {
  return page.run();
}

}  // extern "C"
