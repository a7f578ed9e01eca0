// Child processes for the window's tests: run one to its end with its output caught, or start
// one and look after it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace window_test {

// The environment with some variables set (a value) or removed (nullopt).
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Finished {
  bool timed_out = false;
  int exit_code = -1;  // -1 when killed by a signal
  std::string out, err;
};

// Runs argv in folder (empty: here) to its end, killed after the time limit.
Finished run_process(const std::vector<std::string>& argv, const EnvChanges& env,
                     std::chrono::milliseconds limit, const std::string& folder = {});

class Child {
 public:
  // Starts argv in folder; its standard output and error go to err_path (if given).
  Child(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& folder,
        const std::string& err_path = {}, int keep_fd = -1);
  ~Child();  // a child still running is ended
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end; the exit code (-1 for a signal), or nullopt after the time limit.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  // The CPU time the child has used so far (user and system), from /proc.
  std::chrono::milliseconds cpu_time() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace window_test
