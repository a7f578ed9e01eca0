// Test helpers: pitool run in-process with its streams kept, and whole files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "tools/commands.h"

namespace pitool_test {

namespace fs = std::filesystem;

struct Result {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<uint8_t> out_bytes;
};

inline Result run(const std::vector<std::string>& args, const std::vector<uint8_t>& input = {},
                  bool terminal_output = false) {
  Result r;
  pitool::Streams s;
  s.output_is_terminal = terminal_output;
  s.read_input = [&](std::vector<uint8_t>& bytes, std::size_t limit, std::string& fault) {
    if (input.size() > limit) {
      fault = "larger than " + std::to_string(limit) + " bytes";
      return pitool::Streams::Input::too_large;
    }
    bytes = input;
    return pitool::Streams::Input::read;
  };
  s.write_output = [&](const std::vector<uint8_t>& bytes, std::string&) {
    r.out_bytes.insert(r.out_bytes.end(), bytes.begin(), bytes.end());
    return true;
  };
  s.error = [&](const std::string& line) { r.err += line + "\n"; };
  r.code = pitool::run_pitool(args, s);
  r.out.assign(r.out_bytes.begin(), r.out_bytes.end());
  return r;
}

inline std::vector<uint8_t> read(const fs::path& p) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(files::read_file(p.string(), bytes, error)) << error;
  return bytes;
}

inline void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::string error;
  ASSERT_TRUE(files::write_file(p.string(), bytes, error)) << error;
}

}  // namespace pitool_test
