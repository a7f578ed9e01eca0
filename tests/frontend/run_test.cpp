// The program's run as every front end starts and ends it: the machine reset and hooked for the
// run and unhooked however it ends, the run's own key room and trace, and the run's exit code.
#include "frontend/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/program/harness.h"

namespace frontend {
namespace {

struct RunCase {
  const char* what;
  // Typed or thrown when the run starts and when the program waits for a key.
  std::function<void()> on_start;
  std::function<void()> on_key_wait;
  RunEnd expected;
};

class RunProgramTest : public testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    pc98::Machine& m = pc98::machine();
    m.files.directory = folder_.path();  // no pictures: the program shows its screens all the same
    m.files.served.clear();
    m.keyboard.capacity = pc98::KEY_ROOM;
    m.keyboard.keys.push_back("left over");  // a key from before the run is not the run's
  }
  void TearDown() override { pc98::machine().files.directory = "."; }
  program_test::TempDir folder_;
};

TEST_P(RunProgramTest, EndsWithItsCodeAndTakesItsHooksAway) {
  const RunCase& c = GetParam();
  pc98::Machine& m = pc98::machine();
  std::FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  int waits = 0;
  std::size_t room_in_run = 0;
  ProgramRun run;
  run.key_room = 3;
  run.trace = trace;
  run.on_start = [&] {
    room_in_run = m.keyboard.capacity;
    EXPECT_EQ(m.trace, trace);
    EXPECT_TRUE(m.keyboard.keys.empty()) << "the machine is reset before the start";
    if (c.on_start) c.on_start();
  };
  run.hooks.key_wait = [&] {
    ++waits;
    c.on_key_wait();
  };
  const RunEnd end = run_program(run);
  EXPECT_EQ(end.code, c.expected.code);
  EXPECT_EQ(end.by_program, c.expected.by_program);
  EXPECT_EQ(room_in_run, 3u);
  // Afterwards the machine is as the front end had it.
  EXPECT_FALSE(m.hooks.key_wait);
  EXPECT_EQ(m.keyboard.capacity, pc98::KEY_ROOM);
  EXPECT_EQ(m.trace, nullptr);
  // The run's trace is in the file as soon as the run returns, not only once the stream is
  // flushed or closed.
  const auto in_file = [trace] {
    std::string bytes(1 << 20, '\0');
    const ssize_t n = ::pread(fileno(trace), bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  };
  const std::string at_return = in_file();
  std::fflush(trace);
  EXPECT_EQ(at_return, in_file());
  std::fclose(trace);
}

[[noreturn]] void end_run(int code) {
  throw EndRun{code};
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunProgramTest,
    testing::Values(
        // Q typed at the start is still in the buffer when the title reads its key: the machine
        // was reset before on_start, and the program quits without waiting.
        RunCase{"a_key_typed_at_the_start_is_the_programs", [] { pc98::type_key("Q"); },
                [] { end_run(99); }, RunEnd{0, true}},
        RunCase{"the_program_ends_itself", {}, [] { pc98::type_key("Q"); }, RunEnd{0, true}},
        RunCase{"a_front_end_ends_the_run",
                {},
                [] { end_run(EXIT_SCRIPT_ENDED); },
                RunEnd{EXIT_SCRIPT_ENDED, false}},
        RunCase{"a_front_end_ends_before_the_program_starts", [] { end_run(EXIT_OUTPUT_FAILED); },
                [] { end_run(99); }, RunEnd{EXIT_OUTPUT_FAILED, false}}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.what); });

// Any other end of a run passes through, and the machine is unhooked all the same.
TEST(RunProgramFaultTest, PassesThroughAndTakesTheHooksAway) {
  pc98::Machine& m = pc98::machine();
  program_test::TempDir folder;
  m.files.directory = folder.path();
  ProgramRun run;
  run.key_room = 5;
  run.hooks.key_wait = [] { throw std::runtime_error("the front end's own fault"); };
  EXPECT_THROW(run_program(run), std::runtime_error);
  EXPECT_FALSE(m.hooks.key_wait);
  EXPECT_EQ(m.keyboard.capacity, pc98::KEY_ROOM);
  m.files.directory = ".";
}

}  // namespace
}  // namespace frontend
