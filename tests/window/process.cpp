/*
 * Starts programs by fork and exec with a changed environment. run_process gathers a program's
 * output through two pipes until both close or time runs out, while Child leaves it running and
 * polls for its end. Both start through spawn, whose prepare step sets up the descriptors in the
 * child before exec. An exit status can be collected only once, so Child keeps it in status_.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace window_test {
namespace {

using Clock = std::chrono::steady_clock;

// Inherited entries named in changes are dropped first, so a set variable replaces the old one and
// a nullopt simply leaves it out.
std::vector<std::string> make_env(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!changes.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// The pointers borrow the strings' storage, so the strings must stay alive and unchanged until
// exec, which needs the closing null.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Forks argv; in the child, runs prepare (file descriptors, folder) first.
template <typename Prepare>
pid_t spawn(std::vector<std::string> argv, const EnvChanges& changes, const std::string& folder,
            Prepare prepare) {
  std::vector<std::string> env = make_env(changes);
  std::vector<char*> args = pointers(argv), envp = pointers(env);
  const pid_t pid = fork();
  if (pid == 0) {
    prepare();
    // The folder is entered before exec, so a relative program path containing a slash is resolved
    // there. _exit keeps the child from flushing stdio buffers copied from the parent.
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

std::optional<int> decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace

Finished run_process(const std::vector<std::string>& argv, const EnvChanges& env,
                     std::chrono::milliseconds limit, const std::string& folder) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  const pid_t pid = spawn(argv, env, folder, [&] {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
  });
  // Unless the parent closes its write ends, the reads below never meet end of file.
  close(out[1]);
  close(err[1]);
  Finished f;
  const Clock::time_point end = Clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_pipes = 2;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      f.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // Polling both pipes together keeps the child from blocking on a full one while the other is
    // read. A timeout or interruption goes round to the deadline check.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char block[4096];
      const ssize_t got = read(fds[i].fd, block, sizeof block);
      if (got <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors.
        fds[i].fd = -1;
        --open_pipes;
      } else {
        (i == 0 ? f.out : f.err).append(block, static_cast<std::size_t>(got));
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!f.timed_out) f.exit_code = *decode(status);
  return f;
}

Child::Child(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& folder,
             const std::string& err_path, int keep_fd) {
  pid_ = spawn(argv, env, folder, [&] {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    // Opened before spawn changes folder, so a relative err_path starts from the parent's folder.
    const int err =
        err_path.empty() ? null : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 1);
    dup2(err, 2);
    // Everything else is closed, but the one descriptor the child is to write to.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keep_fd) close(fd);
  });
}

Child::~Child() {
  if (pid_ <= 0 || !running()) return;
  // Asked first, so an X server takes its lock file and socket away.
  kill(pid_, SIGTERM);
  if (wait(std::chrono::seconds(3))) return;
  kill(pid_, SIGKILL);
  wait(std::chrono::seconds(5));
}

// Also collects the child once it has ended. The stored status prevents a second waitpid on a
// number the system may have reused.
bool Child::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = decode(status);
  return !status_;
}

// The child is checked before the clock, so even a zero limit notices one that has already ended.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (running()) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

// Needs a child not yet collected, as its /proc entry vanishes then.
std::chrono::milliseconds Child::cpu_time() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  std::getline(in, line);
  // The command name in brackets may hold spaces: count fields after its closing bracket.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  // At 100 ticks a second, 250 user and 50 system ticks give 3000 ms.
  const long ticks = sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((utime + stime) * 1000 / ticks);
}

}  // namespace window_test
