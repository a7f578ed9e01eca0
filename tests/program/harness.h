// Runs the real program headless, in-process, from a key script, and keeps what the screen held
// at every shot, the trace, the exit code and what went to standard error.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc98.h"

namespace program_test {

// What the machine showed at a shot.
struct Screen {
  std::vector<std::string> rows;  // the 25 text rows in UTF-8, trailing blanks removed
  std::array<pc98::TextCell, pc98::TEXT_COLUMNS * pc98::TEXT_ROWS> cells{};
  pc98::Page page;  // the displayed graphics page
  pc98::CursorForm form;
  int cursor_row = 0;
  int cursor_column = 0;
  uint64_t bells = 0;

  const pc98::TextCell& cell(int row, int column) const {
    return cells[(row - 1) * pc98::TEXT_COLUMNS + (column - 1)];
  }
  // The palette entry of a pixel (plane p gives bit p).
  int colour_at(int x, int y) const;
};

struct Outcome {
  int exit_code = -1;
  std::map<std::string, Screen> shots;
  std::vector<std::string> trace;  // the trace's lines
  std::string errors;              // standard error
  uint64_t bells = 0;

  const Screen& shot(const std::string& name) const;
  // Trace lines that begin with prefix.
  int count(std::string_view prefix) const;
};

// Parses the script (a test failure if it is malformed) and runs the program on it, with the
// DOS directory an empty folder unless pictures are served (pc98::serve_file).
Outcome run_program(std::string_view script);

// Rows as a row of text: spaces up to the column, then the text.
std::string at_column(int column, std::string_view text);

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A small valid picture of 8 x 4 pixels at the top left, every palette entry at level 15, so a
// load at fade level L sends 15 * L / 100 for every component.
std::vector<uint8_t> white_palette_picture();

}  // namespace program_test
