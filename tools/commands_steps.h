// What pitool's commands share: reading an input within its bound, writing an output whole, the
// options' numbers, and the run of one conversion or many. Each command (decode, encode, info) is
// a unit of its own on these, and commands.cpp names them in its one table.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/arguments.h"
#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/faults.h"

namespace pitool {

int decode_command(const Arguments& a, const Streams& s);
int encode_command(const Arguments& a, const Streams& s);
int info_command(const Arguments& a, const Streams& s);

using Kind = Fault::Kind;

inline Fault fault_of(Kind kind, const std::string& file, std::string message,
                      Side side = Side::input) {
  return Fault{kind, std::move(message), file, side};
}

// A whole number of an option's value, from low to high; else a usage fault.
Result<long> parse_number(const std::string& text, long low, long high, const std::string& what);
// Two such numbers, A,B, each from 0 to high.
Result<std::pair<long, long>> parse_pair(const std::string& text, long high,
                                         const std::string& what);

// "1 colour", "3 colours".
std::string counted(std::size_t n, const char* one, const char* many);

// The colours a picture uses, of 16.
int colours_used(const std::vector<uint8_t>& pixels);

// A PNG is read up to this many bytes: an uncompressed 8-bit RGBA picture of the largest size
// (1,280 x 65,535) takes 335 MB, and any PNG of it that is compressed at all takes less.
inline constexpr std::size_t PNG_INPUT_LIMIT = std::size_t{512} << 20;
inline constexpr const char* BEYOND_PI = ", more than a Pi file of the largest picture can use";
inline constexpr const char* BEYOND_PNG = ", more than pitool reads as a PNG";

// The longest comment a PNG of pitool's carries: its text chunk, up to three bytes a byte as
// UTF-8, stays within what the PNG reader takes of one chunk (8 MiB), so that pitool encode
// reads back every comment pitool decode writes.
inline constexpr std::size_t MAX_PNG_COMMENT = std::size_t{1} << 20;

// Under --no-clobber, of an output that exists.
inline constexpr const char* SKIPPED = "exists, left as it is (--no-clobber)";

// A step with a lack of memory as the file's fault: memory that runs out anywhere below is a
// std::bad_alloc, and this is where it stops.
template <class Step>
Result<> within_memory(const std::string& in, const Step& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return Fault{Kind::no_memory, "out of memory", in};
  }
}

// One command's files and message lines, through its streams.
class FileSteps {
 public:
  explicit FileSteps(const Streams& s, bool no_clobber = false, bool preserve = false)
      : s_(s), no_clobber_(no_clobber), preserve_(preserve) {}

  // The exit code of a step, its fault reported.
  int finish(const Result<>& done) const;
  void report_fault(const pi::Fault& f) const { report(f, s_.error); }
  // A message line about a file: "pitool: FILE: what".
  void note(const std::string& file, const std::string& what, Side side = Side::input) const;

  // The whole input ("-" standard input), of at most `limit` bytes; beyond names the bound in
  // its message.
  Result<> read(const std::string& path, std::size_t limit, const char* beyond,
                std::vector<uint8_t>& bytes);
  // The same of a conversion's input: one the walk found is opened below its folder's
  // descriptor, a regular file and no link.
  Result<> read(const BatchItem& item, std::size_t limit, const char* beyond,
                std::vector<uint8_t>& bytes);
  // Writes the whole output ("-" standard output) or nothing. Under --no-clobber an output
  // found to exist as it gets its name is left, and skipped() says so. Under preserve a file
  // gets the times of the input read last, by its descriptor before it has its name.
  Result<> write(const std::string& path, const std::vector<uint8_t>& bytes);
  bool skipped() const { return skipped_; }
  // Under verbose: what became of the output.
  void written(const std::string& out, std::size_t size, bool verbose) const;

  const Streams& streams() const { return s_; }

 private:
  const Streams& s_;
  bool no_clobber_ = false;  // outputs are new files only
  bool preserve_ = false;    // outputs get their input's times
  bool skipped_ = false;     // the output was found to exist as it got its name
  struct stat input_ {};     // of the input read last, by its descriptor
  bool have_times_ = false;

  Result<> read_stream(std::FILE* file, const std::string& path, std::size_t limit,
                       const char* beyond, std::vector<uint8_t>& bytes);
};

// One file's conversion, written through the given steps; verbose: it says what it found.
using ConvertStep = std::function<Result<>(const BatchItem&, FileSteps&, bool verbose)>;

// Plans a decode or encode from its arguments and runs every conversion: one in this process,
// many side by side; its exit code, every fault reported. Around each file it does what the
// options every conversion takes ask (-v, -p, -n).
int convert(const Arguments& a, const Direction& direction, const ConvertStep& step,
            const Streams& s);

}  // namespace pitool
