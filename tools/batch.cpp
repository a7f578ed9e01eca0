#include "tools/batch.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "files/host_files.h"

namespace pitool {

namespace {

// A conversion running in a child process, its message lines coming through a pipe.
struct Running {
  std::size_t item = 0;
  pid_t pid = -1;
  int pipe = -1;
  std::string messages;
};

// Streams for a conversion that keeps its message lines; a batch has no standard input or
// output to give it.
Streams collecting(std::string& messages) {
  Streams s;
  s.read_input = [](std::vector<uint8_t>&, std::size_t, std::string& fault) {
    fault = "not open in a batch";
    return false;
  };
  s.write_output = [](const std::vector<uint8_t>&, std::string& fault) {
    fault = "not open in a batch";
    return false;
  };
  s.error = [&messages](const std::string& line) { messages += line + "\n"; };
  return s;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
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
  const unsigned jobs = options.jobs == 0 ? 1 : options.jobs;
  Progress progress(streams, options.progress, items.size());
  std::size_t next = 0;
  std::size_t done = 0;
  bool failed = false;
  std::vector<Running> running;
  std::string current;

  auto finish = [&](int code, const std::string& messages) {
    ++done;
    if (code != EXIT_OK) failed = true;
    if (!messages.empty()) {
      progress.clear();
      pass_on(messages, streams);
    }
    progress.show(done, current);
  };

  while (next < items.size() || !running.empty()) {
    while (next < items.size() && running.size() < jobs) {
      const std::size_t item = next++;
      current = items[item].input;
      progress.show(done, current);
      int fds[2];
      pid_t pid = -1;
      if (::pipe(fds) == 0) {
        pid = ::fork();
        if (pid < 0) {
          ::close(fds[0]);
          ::close(fds[1]);
        }
      }
      if (pid == 0) {
        ::close(fds[0]);
        std::string messages;
        const int code = step(items[item], collecting(messages));
        write_all(fds[1], messages);
        ::_exit(code & 0xff);
      }
      if (pid < 0) {
        // No process to spare: this file is converted here, in its turn.
        std::string messages;
        const int code = step(items[item], collecting(messages));
        finish(code, messages);
        continue;
      }
      ::close(fds[1]);
      running.push_back(Running{item, pid, fds[0], {}});
    }
    if (running.empty()) continue;

    std::vector<pollfd> watched;
    for (const Running& r : running) watched.push_back(pollfd{r.pipe, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    for (std::size_t i = watched.size(); i-- > 0;) {
      if (watched[i].revents == 0) continue;
      Running& r = running[i];
      char block[4096];
      const ssize_t n = ::read(r.pipe, block, sizeof block);
      if (n > 0) {
        r.messages.append(block, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ::close(r.pipe);
      int status = 0;
      while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
      }
      int code = EXIT_BAD_FILE;
      if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        r.messages += "pitool: " + files::printable(items[r.item].input) +
                      ": the conversion ended on signal " + std::to_string(WTERMSIG(status)) +
                      " (" + strsignal(WTERMSIG(status)) + ")\n";
      }
      if (code != EXIT_OK && r.messages.empty()) {
        r.messages = "pitool: " + files::printable(items[r.item].input) + ": not converted\n";
      }
      const Running ended = std::move(r);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      finish(code, ended.messages);
    }
  }
  progress.clear();
  return failed ? EXIT_BAD_FILE : EXIT_OK;
}

}  // namespace pitool
