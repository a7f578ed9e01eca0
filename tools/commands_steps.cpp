/*
 * Holds the steps that a conversion shares whatever its direction: checking option values, reading
 * an input, writing an output and running a batch. convert checks the options, gathers the input
 * names, has them planned, reports what the plan skipped or could not take, and then runs the
 * caller's step on one item directly or on many through run_batch. Each item gets a FileSteps of
 * its own, whose read must come before its write, because the read records the file times that the
 * write may pass on. Faults travel back as Result values and become a message and an exit code in
 * finish.
 */
#include "tools/commands_steps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "files/host_files.h"
#include "files/output.h"

namespace pitool {

namespace {

// A list of names for --files-from.
constexpr std::size_t LIST_LIMIT = std::size_t{64} << 20;
// Begins with a comma because taken appends it to the bound's own message: "larger than 67108864
// bytes, more than pitool reads as a list of names".
constexpr const char* BEYOND_LIST = ", more than pitool reads as a list of names";

// The bytes of an input read whole, or the read's fault on the input's name (a bound's with
// what the bound is for).
Result<> taken(Result<std::vector<uint8_t>> read, const std::string& path, const char* beyond,
               std::vector<uint8_t>& bytes) {
  // On a fault the caller's bytes stay as they were; only a successful read replaces them.
  if (!read) {
    const pi::Fault& f = read.error();
    return fault_of(f.kind, path, f.kind == Kind::too_large ? f.message + beyond : f.message);
  }
  bytes = std::move(read).value();
  return {};
}

}  // namespace

// The whole text must be the number: for "12x" from_chars stops at the x, so ptr is not end and
// the text is refused. Empty text, a leading space or plus sign, and a value too big for long fail
// as well. Both bounds are allowed values.
Result<long> parse_number(const std::string& text, long low, long high, const std::string& what) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) {
    return usage_fault(what + " must be a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not '" + files::printable(text) + "'");
  }
  return value;
}

// Splits at the first comma, so "10,20" gives 10 and 20. In "1,2,3" the second part is "2,3",
// which parse_number refuses at its comma. Each half runs from 0 to high.
Result<std::pair<long, long>> parse_pair(const std::string& text, long high,
                                         const std::string& what) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return usage_fault(what + " must be two numbers: A,B");
  const Result<long> a = parse_number(text.substr(0, comma), 0, high, what);
  if (!a) return a.error();
  const Result<long> b = parse_number(text.substr(comma + 1), 0, high, what);
  if (!b) return b.error();
  return std::pair<long, long>{*a, *b};
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Counts distinct values of the low four bits, so pixels 0, 1 and 17 count as two colours, 17
// falling together with 1.
int colours_used(const std::vector<uint8_t>& pixels) {
  std::array<bool, 16> seen{};
  for (uint8_t p : pixels) seen[p & 15] = true;
  return static_cast<int>(std::count(seen.begin(), seen.end(), true));
}

// Reports the fault as well as giving its code, so a caller returns the result and does not report
// the same fault again.
int FileSteps::finish(const Result<>& done) const {
  if (done) return EXIT_OK;
  report_fault(done.error());
  return exit_code(done.error().kind);
}

void FileSteps::note(const std::string& file, const std::string& what, Side side) const {
  s_.error("pitool: " + shown_name(file, side) + ": " + what);
}

Result<> FileSteps::read(const std::string& path, std::size_t limit, const char* beyond,
                         std::vector<uint8_t>& bytes) {
  if (path == "-") {
    // An unset std::function throws when called, so a missing reader is turned into a fault first.
    if (!s_.read_input) return fault_of(Kind::unreadable, path, "not open");
    return taken(s_.read_input(limit), path, beyond, bytes);
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fault_of(Kind::unreadable, path, std::strerror(errno));
  return read_stream(file, path, limit, beyond, bytes);
}

Result<> FileSteps::read(const BatchItem& item, std::size_t limit, const char* beyond,
                         std::vector<uint8_t>& bytes) {
  // An item with a root is opened relative to that folder's descriptor, not by its full path, so
  // that a file changed into a symlink since the walk is noticed here.
  if (!item.root) return read(item.input, limit, beyond, bytes);
  files::Descriptor opened;
  if (const int fault = files::open_below(item.root->get(), item.below, item.dereference, opened)) {
    return fault_of(Kind::unreadable, item.input,
                    fault == ELOOP    ? "a symlink since the folder was walked, not read"
                    : fault == EINVAL ? "not a regular file, not read"
                                      : std::strerror(fault));
  }
  std::FILE* file = ::fdopen(opened.get(), "rb");
  if (file == nullptr) return fault_of(Kind::unreadable, item.input, std::strerror(errno));
  // The stream owns the descriptor from here on and its fclose closes it; without the release it
  // would be closed twice. Had fdopen failed, opened would still close it.
  opened.release();
  return read_stream(file, item.input, limit, beyond, bytes);
}

// Reads and closes the stream; its times are kept for preserve.
Result<> FileSteps::read_stream(std::FILE* file, const std::string& path, std::size_t limit,
                                const char* beyond, std::vector<uint8_t>& bytes) {
  // Taken from the open stream, not from the path, so the times belong to the very file being
  // read. If fstat fails, write gets no times to set.
  have_times_ = ::fstat(::fileno(file), &input_) == 0;
  Result<std::vector<uint8_t>> read = files::read_all(file, limit);
  // The stream is already closed here, whether the read succeeded or not.
  std::fclose(file);
  return taken(std::move(read), path, beyond, bytes);
}

Result<> FileSteps::write(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (path == "-") {
    Result<> written = s_.write_output(bytes);
    if (!written) return fault_of(Kind::unwritable, path, written.error().message, Side::output);
    return {};
  }
  // The message names the file. Under --no-clobber the plan has left out the outputs that
  // existed then; one made since is found as the file gets its name, and skipped alike.
  const struct stat* times = preserve_ && have_times_ ? &input_ : nullptr;
  if (!no_clobber_) return files::write_file(path, bytes, times);
  const Result<bool> written = files::write_new_file(path, bytes, times);
  // A skipped output is a success, not a fault: the flag only changes what written says
  // afterwards.
  skipped_ = written && !*written;
  if (!written) return written.error();
  return {};
}

void FileSteps::written(const std::string& out, std::size_t size, bool verbose) const {
  if (!verbose) return;
  note(out, skipped_ ? std::string(SKIPPED) : counted(size, "byte", "bytes") + " written",
       Side::output);
}

// Usage faults return before anything is planned. The step is called once for each planned item,
// with streams that run_batch may supply in place of the caller's.
int convert(const Arguments& a, const Direction& direction, const ConvertStep& step,
            const Streams& s) {
  // What every conversion does around its file.
  struct {
    bool verbose, preserve, no_clobber;
  } const options{a.has("verbose"), a.has("preserve"), a.has("no-clobber")};
  FileSteps here(s);
  if (a.has("quiet") && a.has("verbose")) {
    return here.finish(usage_fault("-q and -v contradict each other"));
  }
  if (a.has("null") && !a.has("files-from")) {
    return here.finish(usage_fault("-0 goes with --files-from"));
  }
  unsigned jobs = available_cores();
  if (a.has("jobs")) {
    const Result<long> n = parse_number(a.value("jobs"), 1, 1024, "--jobs");
    if (!n) return here.finish(n.error());
    jobs = static_cast<unsigned>(*n);
  }
  PlanRequest request{direction, a.positional,       std::nullopt,
                      false,     a.has("recursive"), a.has("no-clobber")};
  if (a.has("output")) request.output = a.value("output");
  if (a.has("dereference") && !a.has("recursive")) {
    return here.finish(usage_fault("-L goes with -r"));
  }
  request.dereference = a.has("dereference");
  if (a.has("files-from")) {
    const std::string& list = a.value("files-from");
    if (list == "-" &&
        std::find(a.positional.begin(), a.positional.end(), "-") != a.positional.end()) {
      return here.finish(usage_fault("standard input cannot be both a list of names and an input"));
    }
    // A file is read a name at a time; standard input comes whole through the streams, within
    // the list's bound.
    std::vector<std::string> names;
    if (list == "-") {
      std::vector<uint8_t> bytes;
      if (Result<> r = here.read(list, LIST_LIMIT, BEYOND_LIST, bytes); !r) return here.finish(r);
      names = split_names(bytes, a.has("null"));
      // Names from standard input are counted after splitting; for a file, read_names returns its
      // own fault.
      if (names.size() > MAX_LISTED_NAMES) {
        return here.finish(fault_of(Kind::too_large, list, too_many_names().message));
      }
    } else {
      std::FILE* file = std::fopen(list.c_str(), "rb");
      if (file == nullptr)
        return here.finish(fault_of(Kind::unreadable, list, std::strerror(errno)));
      Result<std::vector<std::string>> read = read_names(file, a.has("null"));
      std::fclose(file);
      if (!read) return here.finish(fault_of(read.error().kind, list, read.error().message));
      names = std::move(read).value();
    }
    // Listed names follow the positional ones, in the list's order.
    for (std::string& name : names) request.inputs.push_back(std::move(name));
    request.listed = true;
  }
  const Result<Plan> planned = plan_conversions(request);
  std::vector<std::string>().swap(request.inputs);  // the plan holds what it needs of them
  if (!planned) return here.finish(planned.error());
  const Plan& plan = *planned;
  files::InputGuard inputs;  // no output of the run replaces any of its inputs
  for (const BatchItem& item : plan.items) {
    // Standard input has no path to go by, so it is registered as descriptor 0.
    item.input == "-" ? inputs.add_descriptor(0) : inputs.add(item.input);
  }

  for (const std::string& out : plan.skipped) {
    if (options.verbose) here.note(out, SKIPPED, Side::output);
  }
  if (a.has("files-from")) {  // the list of names is an input too
    const std::string& list = a.value("files-from");
    list == "-" ? inputs.add_descriptor(0) : inputs.add(list);
  }
  if (Result<> made = make_folders(plan); !made) return here.finish(made);
  for (const std::string& link : plan.notes) {
    if (!a.has("quiet")) here.note(link, "a symlink, left out (-L reads the file it leads to)");
  }
  for (const Fault& f : plan.faults) here.report_fault(f);
  // Faults from planning do not stop the items that could be planned.
  const int walked = plan.faults.empty() ? EXIT_OK : EXIT_BAD_FILE;
  if (plan.items.empty()) return walked;

  const FileStep run_one = [step, options](const BatchItem& item, const Streams& streams) {
    // A fresh FileSteps keeps one file's times and skipped flag from reaching another. Standard
    // input is read without recording times, so preserve is turned off for it.
    FileSteps steps(streams, options.no_clobber, options.preserve && item.input != "-");
    return steps.finish(within_memory(
        item.input, [&]() -> Result<> { return step(item, steps, options.verbose); }));
  };
  if (!plan.many) {
    const BatchItem& item = plan.items[0];
    // Checked before the input is read, so nothing is converted in vain.
    if (item.output == "-" && s.output_is_terminal) {
      return here.finish(
          usage_fault("a picture is not written to a terminal: redirect standard output "
                      "(pitool ... > FILE) or give an output file"));
    }
    return run_one(item, s);
  }
  BatchOptions batch;
  batch.jobs = jobs;
  batch.progress = !a.has("quiet");
  // Within memory as well as processors: each file's need from its header, before it begins.
  batch.budget = memory_budget();
  batch.need = [direction](const BatchItem& item) { return conversion_need(item, direction); };
  // The higher code wins, so a planning fault still shows in the exit code when every item
  // converts.
  return std::max(walked, run_batch(plan.items, run_one, batch, s));
}

}  // namespace pitool
