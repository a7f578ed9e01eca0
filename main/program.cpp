#include "main/program.h"

#include <cmath>
#include <cstring>

#include "console/console.h"
#include "main/classify.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"

namespace {

using console::step_check;

// The loader's work buffer: 5,001 words, of which the highest index times two is passed as the
// size. It starts on a 16-byte boundary, so the whole size is usable.
constexpr uint16_t WORK_SIZE = PROGRAM_WORK_SIZE;
constexpr int WORK_WORDS = WORK_SIZE / 2 + 1;
alignas(16) int16_t work_buffer[WORK_WORDS];

constexpr uint64_t PAUSE_NS = 1'000'000'000;

using program::FIELD_COLUMN;
using program::HEIGHT_ROW;
using program::MIN_HEIGHT;
using program::MIN_WEIGHT;
using program::WEIGHT_ROW;

char title_name[9];
char entry_name[9];
float fade_level;  // 0, 20, ... 100; every fade-out leaves it at 0
float category;    // 0 before the first check; kept from one cycle to the next

void build_title_name() {
  std::memcpy(title_name, "VOSK.001", sizeof title_name);
}
void build_entry_name() {
  std::memcpy(entry_name, "VOSK.002", sizeof entry_name);
}

// One load of the picture at the fade level, its status printed.
void load_and_print(const char* name) {
  step_check();
  const auto level = static_cast<int16_t>(std::lrint(fade_level));
  const int16_t status = pi_load(name, work_buffer, WORK_SIZE, 0, 0, level, PROGRAM_OPTIONS);
  console::print_number_line(status);
}

// Six loads at 0, 20, ... 100, the text cleared between them.
void fade_in(const char* name) {
  for (;;) {
    load_and_print(name);
    if (fade_level == 100.0f) return;
    fade_level += 20.0f;
    step_check();
    console::clear_text();
  }
}

// Six loads at 100, 80, ... 0, the text cleared between them.
void fade_out(const char* name) {
  step_check();
  fade_level = 100.0f;
  for (;;) {
    load_and_print(name);
    if (fade_level == 0.0f) return;
    fade_level -= 20.0f;
    step_check();
    console::clear_text();
  }
}

// One of the three timed pauses of the flow.
void timed_pause() {
  step_check();
  pc98::pause(PAUSE_NS);
}

// A whole number at the field's place on the row, asked again with a beep while it lies below
// the minimum. Only the field's five columns are blanked.
int16_t read_field(int row, int16_t minimum) {
  for (;;) {
    step_check();
    console::set_cursor(row, FIELD_COLUMN);
    step_check();
    const int16_t value = console::read_integer("");
    if (value >= minimum) return value;
    step_check();
    console::beep();
    step_check();
    console::set_cursor(row, FIELD_COLUMN);
    step_check();
    console::print_text_line("     ");
  }
}

// Height and weight, the index and its category, and the category's box.
void check_body_mass() {
  const int16_t height = read_field(HEIGHT_ROW, MIN_HEIGHT);
  const int16_t weight = read_field(WEIGHT_ROW, MIN_WEIGHT);
  step_check();
  category = static_cast<float>(program::category_of(program::body_mass_index(height, weight)));
  for (int c = 1; c <= 4; ++c) {
    step_check();
    if (category == static_cast<float>(c)) {
      const program::Box box = program::category_box(c);
      console::fill_box(box.x1, box.y1, box.x2, box.y2, program::BOX_COLOUR);
    }
  }
}

[[noreturn]] void quit() {
  fade_out(title_name);
  step_check();
  console::clear_screen();
  step_check();
  console::set_text_colour(7);
  step_check();
  console::set_cursor(1, 1, 0, 0);
  step_check();
  console::end_program();
}

void entry_screen() {
  fade_out(title_name);
  step_check();
  console::clear_screen();
  step_check();
  build_entry_name();
  timed_pause();
  step_check();
  fade_in(entry_name);
  step_check();
  console::clear_text();
  step_check();
  console::set_text_colour(7);
  check_body_mass();
  timed_pause();
  fade_out(entry_name);
  step_check();
  console::clear_screen();
}

}  // namespace

void bmicheck_main() {
  // A fresh run, as the program image would be loaded afresh.
  std::memset(work_buffer, 0, sizeof work_buffer);
  fade_level = 0.0f;
  category = 0.0f;
  console::start();

  step_check();
  console::set_text_colour(0);
  step_check();
  console::set_cursor(std::nullopt, std::nullopt, 0, 15);
  for (;;) {
    step_check();
    build_title_name();
    timed_pause();
    fade_in(title_name);
    step_check();
    console::clear_text();
    for (;;) {
      step_check();
      const std::string key = console::poll_key();
      if (key == "\r") break;
      if (key == "Q") quit();
    }
    entry_screen();
  }
}
