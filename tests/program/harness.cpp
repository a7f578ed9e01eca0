/*
 * Runs the program headless on a scripted set of keys and gathers what a test checks: exit code,
 * error output, trace lines and named screen copies. The machine is one shared object, so each run
 * points its file directory and trace at temporary ones and puts them back afterwards. The screens
 * are copies, so they can still be read once the run is over.
 */
#include "tests/program/harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/headless.h"
#include "host/key_script.h"
#include "platform/renderer.h"

namespace program_test {

// Each plane gives one bit of the colour, plane 0 the lowest, and the leftmost pixel of a byte is
// its top bit. For x = 482 that is byte 60 of the line and mask 0x20; bits set in planes 0, 1 and
// 3 give 11.
int Screen::colour_at(int x, int y) const {
  const std::size_t offset = static_cast<std::size_t>(y) * pc98::BYTES_PER_LINE + x / 8;
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  int colour = 0;
  for (int p = 0; p < 4; ++p) {
    if (page.planes[p][offset] & bit) colour |= 1 << p;
  }
  return colour;
}

// An unknown name fails the test without stopping it; the static blank screen keeps the returned
// reference valid.
const Screen& Outcome::shot(const std::string& name) const {
  static const Screen none;
  auto it = shots.find(name);
  EXPECT_NE(it, shots.end()) << "no shot " << name;
  return it == shots.end() ? none : it->second;
}

int Outcome::count(std::string_view prefix) const {
  int n = 0;
  for (const std::string& line : trace) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

// Columns count from 1, so column 39 puts 38 spaces before the text; 0 would wrap to a huge
// length.
std::string at_column(int column, std::string_view text) {
  return std::string(static_cast<std::size_t>(column - 1), ' ') + std::string(text);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "program_test.XXXXXX").string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
  // mkdtemp has replaced the X's in place, so the pattern now holds the real path.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Outcome run_program(std::string_view script) {
  Outcome run;
  host::HeadlessRun headless;
  pi::Result<host::KeyScript> parsed = host::parse_key_script(script);
  if (!parsed) {
    ADD_FAILURE() << "script " << parsed.error().message;
    return run;
  }
  headless.script = std::move(parsed).value();
  headless.shot = [&run](const std::string& name) -> pi::Result<void> {
    const pc98::Machine& m = pc98::machine();
    Screen& s = run.shots[name];
    s.rows = pc98::text_rows_utf8(m);
    s.cells = m.text.cells;
    s.page = m.pages[m.display.shown_page & 1];
    s.form = m.text.form;
    s.cursor_row = m.text.cursor_row;
    s.cursor_column = m.text.cursor_column;
    s.bells = m.bells;
    return {};
  };

  TempDir empty;
  pc98::Machine& m = pc98::machine();
  m.files.directory = empty.path();
  char* trace_text = nullptr;
  std::size_t trace_size = 0;
  m.trace = open_memstream(&trace_text, &trace_size);

  testing::internal::CaptureStderr();
  run.exit_code = host::run_script(headless);
  run.errors = testing::internal::GetCapturedStderr();
  run.bells = m.bells;

  // Closing flushes the stream; only then are the text and size final. The buffer remains ours to
  // free.
  std::fclose(m.trace);
  m.trace = nullptr;
  m.files.directory = ".";
  std::string line;
  for (std::size_t i = 0; i < trace_size; ++i) {
    if (trace_text[i] == '\n') {
      run.trace.push_back(line);
      line.clear();
    } else {
      line += trace_text[i];
    }
  }
  std::free(trace_text);
  return run;
}

std::vector<uint8_t> white_palette_picture() {
  std::vector<uint8_t> pi = {'P',  'i',  0x1a, 0x00,   // magic, empty comment and further text
                             0x00, 0x00, 0x00,         // mode (with a palette), aspect
                             0x04,                     // planes
                             0,    0,    0,    0,      // saver code
                             0x00, 0x00,               // no extension
                             0x00, 0x08, 0x00, 0x04};  // 8 x 4
  pi.insert(pi.end(), 48, 0xf0);
  // Lines of 0 15 0 15 ... and 13 13 12 12 12 12 12 12, twice.
  pi.insert(pi.end(), {0xb7, 0x08, 0xbc, 0x25, 0xc0});
  return pi;
}

}  // namespace program_test
