// The other user of the race tests: changes names under a writer's feet, as an attacker sharing
// a sticky world-writable folder would. Run as that user (setpriv); it says "ready" on standard
// output once it watches, and ends by itself after the seconds given.
//
//   race_helper swap FOLDER TARGET SECONDS
//     At the first thing done in FOLDER (inotify: an open, a file made, moved in or changed),
//     FOLDER is renamed FOLDER.real and a link to TARGET takes its name. Exit 0 when it swapped.
//   race_helper toggle NAME TARGET SECONDS
//     NAME is, turn about and as fast as the machine goes, a plain file of this user and a link
//     to TARGET, each put in place by a rename, until the time is up or standard input closes.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int swap(const std::string& folder, const std::string& target, int seconds) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(),
                                       IN_OPEN | IN_CREATE | IN_MOVED_TO | IN_ATTRIB |
                                           IN_CLOSE_WRITE | IN_ACCESS) < 0) {
    std::perror("race_helper: inotify");
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  pollfd p{watch, POLLIN, 0};
  if (::poll(&p, 1, seconds * 1000) <= 0) return 1;
  // At once, before reading what the event was: the writer is between two calls.
  const std::string real = folder + ".real";
  if (::rename(folder.c_str(), real.c_str()) != 0 ||
      ::symlink(target.c_str(), folder.c_str()) != 0) {
    std::perror("race_helper: swap");
    return 2;
  }
  return 0;
}

int toggle(const std::string& name, const std::string& target, int seconds) {
  const std::string as_link = name + ".l", as_file = name + ".f";
  std::printf("ready\n");
  std::fflush(stdout);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  pollfd in{0, POLLIN, 0};
  for (unsigned long turn = 0; Clock::now() < end; ++turn) {
    if ((turn & 255) == 0 && ::poll(&in, 1, 0) > 0) break;  // standard input closed: done
    if (turn % 2 == 0) {
      ::unlink(as_link.c_str());
      if (::symlink(target.c_str(), as_link.c_str()) == 0) ::rename(as_link.c_str(), name.c_str());
    } else {
      FILE* f = std::fopen(as_file.c_str(), "w");
      if (f != nullptr) {
        std::fputs("the other user's file", f);
        std::fclose(f);
        ::rename(as_file.c_str(), name.c_str());
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "swap") == 0)
    return swap(argv[2], argv[3], std::atoi(argv[4]));
  if (argc == 5 && std::strcmp(argv[1], "toggle") == 0) {
    return toggle(argv[2], argv[3], std::atoi(argv[4]));
  }
  std::fprintf(stderr, "usage: race_helper swap|toggle NAME TARGET SECONDS\n");
  return 2;
}
