// pitool: converts 16-colour Pi pictures to and from PNG and shows their headers.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "tools/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // FileSteps keeps a reference to its streams, so they must outlive the run.
  pitool::Streams streams;
  using Kind = pi::Fault::Kind;
  streams.read_input = [](std::size_t limit) -> pitool::Result<std::vector<uint8_t>> {
    return files::read_all(stdin, limit);
  };
  streams.write_output = [](const std::vector<uint8_t>& bytes) -> pitool::Result<> {
    // fwrite may only fill stdio's buffer, so the flush is part of the test: a full disk that
    // shows up only then still gives the unwritable fault.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
        std::fflush(stdout) == 0) {
      return {};
    }
    return pi::Fault{Kind::unwritable, std::strerror(errno)};
  };
  streams.error = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  // Set only for a terminal, so standard error sent to a file gets no progress text from here.
  if (isatty(STDERR_FILENO)) {
    streams.progress = [](const std::string& text) {
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    };
  }
  streams.output_is_terminal = isatty(STDOUT_FILENO) != 0;
  return pitool::run_pitool(args, streams);
}
