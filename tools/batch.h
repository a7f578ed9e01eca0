// Many conversions side by side, on threads of this process: one file's fault stops no other.
// A step that uses an emulated machine uses one of its own. And the plan before them: which
// input goes to which output name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/faults.h"

namespace pitool {

struct BatchItem {
  std::string input;
  std::string output;
};

// One file's conversion: its exit code; its message lines go to the streams' error.
using FileStep = std::function<int(const BatchItem&, const Streams&)>;

struct BatchOptions {
  unsigned jobs = 1;      // conversions at once
  bool progress = false;  // draw the progress line through Streams::progress
};

// Runs step for every item, at most jobs at once, and passes each file's message lines on as
// that file ends. Returns EXIT_OK when every file was converted, else EXIT_BAD_FILE.
int run_batch(const std::vector<BatchItem>& items, const FileStep& step,
              const BatchOptions& options, const Streams& streams);

// The processors this process may run on.
unsigned available_cores();

// ---- The plan --------------------------------------------------------------------------------

// Which way a conversion goes: the extension its inputs have and the one its outputs get.
struct Direction {
  const char* from;  // ".pi" for decode, ".png" for encode (in any case)
  const char* to;    // ".png" for decode, ".pi" for encode
};
inline constexpr Direction DECODING{".pi", ".png"};
inline constexpr Direction ENCODING{".png", ".pi"};

// The output's file name for an input's: NAME.pi becomes NAME.png (NAME.png becomes NAME.pi
// when encoding); any other name gets the extension appended, so VOSK.001 becomes
// VOSK.001.png and x.gif.png becomes x.gif.pi.
std::string output_name(const std::string& input_name, const Direction& direction);

// The names of a list, one a line (a last line without its newline too), or separated by NUL
// bytes; empty names are left out.
std::vector<std::string> split_names(const std::vector<uint8_t>& list, bool nul_separated);

struct PlanRequest {
  Direction direction;
  std::vector<std::string> inputs;    // as given: files, or folders with recursive
  std::optional<std::string> output;  // -o's value
  bool listed = false;                // some inputs came from a list of names
  bool recursive = false;
  bool no_clobber = false;
};

struct Plan {
  std::vector<BatchItem> items;
  bool many = false;                 // a batch into a folder, not one file in this process
  std::vector<std::string> folders;  // to be made before the conversions
  std::vector<std::string> skipped;  // outputs that exist, left alone under no_clobber
  std::vector<Fault> faults;         // folders that could not be walked
};

// The conversions a command line asks for. One input: its output is -o FILE, or a name in -o's
// folder (a name ending in / or an existing folder), or standard output without -o; two inputs
// and no -o: IN OUT; else every input goes into -o DIR, folders walked under recursive with
// their tree mirrored below DIR. Throws a usage Fault for what cannot be planned: no input,
// many inputs without a folder, standard input among many, a folder without recursive, two
// inputs that would be written to the same output.
Plan plan_conversions(const PlanRequest& request);

}  // namespace pitool
