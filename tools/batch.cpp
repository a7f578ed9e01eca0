#include "tools/batch.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include "files/host_files.h"
#include "files/png_chunks.h"
#include "tools/pi_decode.h"

namespace pitool {

namespace {

// Streams for a conversion that keeps its message lines; a batch has no standard input or
// output to give it.
Streams collecting(std::string& messages) {
  Streams s;
  s.read_input = [](std::size_t) -> Result<std::vector<uint8_t>> {
    return pi::Fault{pi::Fault::Kind::unreadable, "not open in a batch"};
  };
  s.write_output = [](const std::vector<uint8_t>&) -> Result<> {
    return pi::Fault{pi::Fault::Kind::unwritable, "not open in a batch"};
  };
  s.error = [&messages](const std::string& line) { messages += line + "\n"; };
  return s;
}

// The progress line: files done of how many, and the file begun last.
class Progress {
 public:
  Progress(const Streams& s, bool on, std::size_t total)
      : s_(s), on_(on && s.progress), total_(total) {}

  void show(std::size_t done, const std::string& current) {
    if (!on_) return;
    constexpr std::size_t BAR = 24;
    const std::size_t filled = total_ ? done * BAR / total_ : BAR;
    std::string name = files::printable(current);
    if (name.size() > 40) {
      std::size_t from = name.size() - 37;
      while (from < name.size() && (name[from] & 0xc0) == 0x80) ++from;  // a whole character
      name = "..." + name.substr(from);
    }
    shown_ = true;
    s_.progress("\r\x1b[K[" + std::string(filled, '#') + std::string(BAR - filled, '.') + "] " +
                std::to_string(done) + "/" + std::to_string(total_) + " " + name);
  }

  // Takes the line away, so that a message or the shell's prompt starts on a clean line.
  void clear() {
    if (!on_ || !shown_) return;
    s_.progress("\r\x1b[K");
    shown_ = false;
  }

 private:
  const Streams& s_;
  bool on_;
  std::size_t total_;
  bool shown_ = false;
};

void pass_on(const std::string& messages, const Streams& streams) {
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);) streams.error(line);
}

// What the workers tell the calling thread: a file begun, or a file ended with its exit code and
// message lines.
struct Event {
  std::size_t item = 0;
  bool ended = false;
  int code = EXIT_OK;
  std::string messages;
};

// The memory of the files running, against the batch's budget.
class Budget {
 public:
  explicit Budget(std::size_t total) : total_(total) {}

  // Waits until `need` fits beside what runs, or nothing runs.
  void admit(std::size_t need) {
    if (total_ == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return running_ == 0 || used_ + need <= total_; });
    used_ += need;
    ++running_;
  }

  void release(std::size_t need) {
    if (total_ == 0) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      used_ -= need;
      --running_;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t total_;
  std::size_t used_ = 0;
  std::size_t running_ = 0;
};

// The files not yet begun, handed out one at a time, and the events of the files running.
class Queue {
 public:
  explicit Queue(std::size_t total) : total_(total) {}

  // The next file to convert, or false when every file has been handed out.
  bool take(std::size_t& item) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (next_ == total_) return false;
    item = next_++;
    events_.push_back(Event{item, false, EXIT_OK, {}});
    ready_.notify_one();
    return true;
  }

  void tell(Event event) {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    ready_.notify_one();
  }

  Event wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !events_.empty(); });
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  std::size_t next_ = 0;
  std::size_t total_;
};

// One file's conversion, whatever it throws: memory that runs out or any other fault ends that
// file alone, with a message.
Event convert(const BatchItem& item, std::size_t index, const FileStep& step) {
  Event event{index, true, EXIT_BAD_FILE, {}};
  try {
    event.code = step(item, collecting(event.messages));
  } catch (const std::bad_alloc&) {
    event.messages += "pitool: " + files::printable(item.input) + ": not enough memory\n";
  } catch (const std::exception& e) {
    event.messages +=
        "pitool: " + files::printable(item.input) + ": not converted (" + e.what() + ")\n";
  } catch (...) {
    event.messages += "pitool: " + files::printable(item.input) + ": not converted\n";
  }
  if (event.code != EXIT_OK && event.messages.empty()) {
    event.messages = "pitool: " + files::printable(item.input) + ": not converted\n";
  }
  return event;
}

}  // namespace

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

int run_batch(const std::vector<BatchItem>& items, const FileStep& step,
              const BatchOptions& options, const Streams& streams) {
  const std::size_t jobs =
      std::min<std::size_t>(options.jobs == 0 ? 1 : options.jobs, items.size());
  Progress progress(streams, options.progress, items.size());
  Queue queue(items.size());
  Budget budget(options.need ? options.budget : 0);
  auto work = [&] {
    for (std::size_t item; queue.take(item);) {
      std::size_t need = 0;
      try {
        need = options.need ? options.need(items[item]) : 0;
      } catch (const std::exception&) {
        need = options.budget;  // not known: as much as may be, so that it runs alone
      }
      budget.admit(need);
      Event event = convert(items[item], item, step);
      budget.release(need);
      queue.tell(std::move(event));
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < jobs; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // no more threads (or memory for one): the ones there convert every file
    }
  }
  // Without a single worker the files are converted here, in turn, their events queued up.
  if (workers.empty()) work();

  std::size_t done = 0;
  bool failed = false;
  std::string current;
  while (done < items.size()) {
    Event event = queue.wait();
    if (!event.ended) {
      current = items[event.item].input;
      progress.show(done, current);
      continue;
    }
    ++done;
    if (event.code != EXIT_OK) failed = true;
    if (!event.messages.empty()) {
      progress.clear();
      pass_on(event.messages, streams);
    }
    progress.show(done, current);
  }
  for (std::thread& worker : workers) worker.join();
  progress.clear();
  return failed ? EXIT_BAD_FILE : EXIT_OK;
}

std::size_t conversion_need(const BatchItem& item, const Direction& direction) {
  constexpr std::size_t LARGEST = std::size_t{1280} * 65535;
  const bool decoding = direction.from == DECODING.from;
  // The first bytes of the file: a PNG's header is in its first 33, a Pi file's in its first
  // few hundred unless its comment is long.
  std::vector<uint8_t> head(decoding ? 4096 : 33);
  files::Descriptor file;
  if (item.root) {
    files::open_below(item.root->get(), item.below, item.dereference, file);
  } else if (item.input != "-") {
    file.reset(::open(item.input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  }
  ssize_t got = file.valid() ? ::read(file.get(), head.data(), head.size()) : -1;
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::size_t pixels = LARGEST;
  bool interlaced = true;
  if (decoding) {
    if (const Result<pi::PiHeader> header = read_picture_header(head)) {
      pixels = std::size_t{header->width} * header->height;
    }
    // The pixels, the PNG's packed rows and the PNG itself, with room for zlib's windows.
    return pixels * 2 + (std::size_t{8} << 20);
  }
  uint32_t width = 0, height = 0;
  if (head.size() >= 33 && files::png_size(head, width, height)) {
    pixels = std::min<std::size_t>(std::size_t{width} * height, LARGEST);
    interlaced = head[28] != 0;
  }
  // An interlaced PNG is held whole as RGBA while its passes are read; every picture as colour
  // numbers, and the encoder's windows.
  return pixels * (interlaced ? 5 : 2) + (std::size_t{32} << 20);
}

std::size_t memory_budget() {
  std::size_t available = 0;
  if (std::FILE* info = std::fopen("/proc/meminfo", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, info) != nullptr) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        available = static_cast<std::size_t>(kb) * 1024;
        break;
      }
    }
    std::fclose(info);
  }
  if (available == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) available = static_cast<std::size_t>(pages) * size / 2;
  }
  std::size_t budget = available / 4 * 3;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t half = static_cast<std::size_t>(limit.rlim_cur) / 2;
    budget = budget == 0 ? half : std::min(budget, half);
  }
  return budget;
}

}  // namespace pitool
