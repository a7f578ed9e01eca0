// Test helpers: pitool run in-process with its streams kept, whole files, and a folder of the
// test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "tests/case_name.h"
#include "tests/holds.h"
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
  s.read_input = [&](std::size_t limit) -> pitool::Result<std::vector<uint8_t>> {
    if (input.size() > limit) {
      return pi::Fault{pi::Fault::Kind::too_large,
                       "larger than " + std::to_string(limit) + " bytes"};
    }
    return input;
  };
  s.write_output = [&](const std::vector<uint8_t>& bytes) -> pitool::Result<> {
    r.out_bytes.insert(r.out_bytes.end(), bytes.begin(), bytes.end());
    return {};
  };
  s.error = [&](const std::string& line) { r.err += line + "\n"; };
  r.code = pitool::run_pitool(args, s);
  r.out.assign(r.out_bytes.begin(), r.out_bytes.end());
  return r;
}

inline std::vector<uint8_t> read(const fs::path& p) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(holds(files::read_file(p.string()), bytes));
  return bytes;
}

inline void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(holds(files::write_file(p.string(), bytes)));
}

// A fixture with a folder of the test's own below the temporary folder, named by the process and
// the test so that tests running at once never share one: empty when the test begins, removed
// with everything in it when the test ends.
template <class Base = testing::Test>
class InFolder : public Base {
 protected:
  InFolder() : dir(fs::temp_directory_path() / folder_name()) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~InFolder() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // NAME in the test's folder.
  std::string path(const std::string& name) const { return (dir / name).string(); }

  const fs::path dir;

 private:
  static std::string folder_name() {
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    return "pitool_test_" + std::to_string(::getpid()) + "_" +
           test_support::case_name(std::string(test.test_suite_name()) + "_" + test.name());
  }
};

}  // namespace pitool_test
