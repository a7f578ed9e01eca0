// Many conversions side by side, on threads of this process: one file's fault stops no other.
// A step that uses an emulated machine uses one of its own. And the plan before them: which
// input goes to which output name.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/folder.h"
#include "tools/commands.h"
#include "tools/faults.h"

namespace pitool {

struct BatchItem {
  BatchItem() = default;
  BatchItem(std::string in, std::string out) : input(std::move(in)), output(std::move(out)) {}

  std::string input;  // as the user would name it
  std::string output;
  // An input found by -r: read below the folder the walk opened, by its path there, a part at
  // a time without following a link, so that a folder swapped for a link after the walk leads
  // nowhere. None for an input named by the user, which is opened by its name.
  std::shared_ptr<const files::Descriptor> root;
  std::string below;
  bool dereference = false;  // the file itself may be a link (-L)
};

// The folders -r walks below each folder it is given, at most.
inline constexpr int DEPTH_LIMIT = 256;

// One file's conversion: its exit code; its message lines go to the streams' error.
using FileStep = std::function<int(const BatchItem&, const Streams&)>;

struct BatchOptions {
  unsigned jobs = 1;      // conversions at once
  bool progress = false;  // draw the progress line through Streams::progress
  // The memory the conversions running at once may need together, 0 for no bound: a file
  // begins only when its need (from `need`) fits beside those running, or when none runs.
  std::size_t budget = 0;
  std::function<std::size_t(const BatchItem&)> need;
};

// The memory a batch may take: three quarters of what the system has available, within half
// of the process's address-space limit.
std::size_t memory_budget();

// Runs step for every item, at most jobs at once (and within the budget), and passes each file's
// message lines on as that file ends. Returns EXIT_OK when every file was converted, else
// EXIT_BAD_FILE.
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

// The most names a list may give: each costs the plan a few hundred bytes, so that the largest
// list's plan stays within a few hundred megabytes.
inline constexpr std::size_t MAX_LISTED_NAMES = std::size_t{1} << 20;

// A list of more than MAX_LISTED_NAMES names: a too_large fault whose message names no file.
pi::Fault too_many_names();

// The names of a list read from a stream a name at a time, never the whole list; else an
// unreadable fault (the system's reason) or a too_large one (too_many_names, or a name longer
// than a path can be), whose message names no file.
Result<std::vector<std::string>> read_names(std::FILE* list, bool nul_separated);

struct PlanRequest {
  Direction direction;
  std::vector<std::string> inputs;    // as given: files, or folders with recursive
  std::optional<std::string> output;  // -o's value
  bool listed = false;                // some inputs came from a list of names
  bool recursive = false;
  bool no_clobber = false;
  bool dereference = false;  // -L: links to files below the folders are read as their files
};

struct Plan {
  std::vector<BatchItem> items;
  bool many = false;                 // a batch into a folder, not one file in this process
  std::vector<std::string> folders;  // to be made before the conversions
  std::vector<std::string> skipped;  // outputs that exist, left alone under no_clobber
  std::vector<Fault> faults;         // folders that could not be walked
  std::vector<std::string> notes;    // what the walk left out: links to pictures, without -L
};

// The conversions a command line asks for. One input: its output is -o FILE, or a name in -o's
// folder (a name ending in / or an existing folder), or standard output without -o; two inputs
// and no -o: IN OUT; else every input goes into -o DIR, folders walked under recursive with
// their tree mirrored below DIR. A usage fault for what cannot be planned: no input, many
// inputs without a folder, standard input among many, a folder without recursive, two inputs
// that would be written to the same output.
Result<Plan> plan_conversions(const PlanRequest& request);

// Makes the plan's folders a part at a time, each made and opened on the one before under the
// rules of every output (a planted link refused); the first that cannot be made is the fault.
Result<> make_folders(const Plan& plan);

// The bytes a conversion of the item may need at its peak, from its file's header alone (the
// picture's size; the largest picture's when the header cannot be read): decoding, the pixels
// and the PNG made of them; encoding, the PNG's rows (the whole picture of an interlaced one)
// and the colour numbers.
std::size_t conversion_need(const BatchItem& item, const Direction& direction);

}  // namespace pitool
