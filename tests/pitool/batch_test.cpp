// pitool over many files: each output equal to its single conversion, every fault named once
// and the other files still converted, info's blocks, and the progress line on a terminal only.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <thread>

#include "cli_run.h"
#include "files/png.h"
#include "tests/case_name.h"
#include "tests/holds.h"
#include "tools/batch.h"

// In the helpers' namespace, whose run, read and write come before the system's read and write.
namespace pitool_test {
namespace {

// A w x h palette picture whose colour numbers run in stripes that depend on seed.
std::vector<uint8_t> striped_png(int w, int h, int seed) {
  std::vector<uint8_t> indices(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      indices[y * w + x] = static_cast<uint8_t>((x / (seed + 1) + y) % 16);
  std::vector<files::Rgb8> palette;
  for (int c = 0; c < 16; ++c)
    palette.push_back({static_cast<uint8_t>(c * 17), static_cast<uint8_t>((15 - c) * 17),
                       static_cast<uint8_t>((c * 7 % 16) * 17)});
  return files::encode_png_indexed(w, h, indices.data(), palette, 4);
}

int count_lines_with(const std::string& text, const std::string& what) {
  std::istringstream lines(text);
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += line.find(what) != std::string::npos;
  return n;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class Batch : public InFolder<testing::TestWithParam<std::string>> {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "in");
    const int sizes[][2] = {{16, 4}, {37, 9}, {640, 40}, {1, 1}, {1280, 3}};
    for (int i = 0; i < 5; ++i) {
      const std::string name = "good" + std::to_string(i);
      write(dir / "in" / (name + ".png"), striped_png(sizes[i][0], sizes[i][1], i));
      ASSERT_EQ(run({"encode", path("in/" + name + ".png"), path("in/" + name + ".pi")}).code, 0);
      good.push_back(name);
    }
    write(dir / "in/bad.pi", {'P', 'I', 0x1a, 0, 0, 0, 0, 4});
    auto cut = read(dir / "in/good2.pi");
    cut.resize(12);  // inside the header
    write(dir / "in/cut.pi", cut);
    auto cut_body = read(dir / "in/good2.pi");
    cut_body.resize(cut_body.size() / 2);  // inside the body: refused, unless --allow-short
    write(dir / "in/cut_body.pi", cut_body);
    write(dir / "in/bad.png", {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    std::vector<uint8_t> many(17 * 3);
    for (int i = 0; i < 16; ++i) many[i * 3] = static_cast<uint8_t>(i * 17);
    many[16 * 3 + 1] = 255;
    write(dir / "in/many.png", files::encode_png_rgb(17, 1, many.data()));
  }

  std::vector<std::string> good;
};

struct Conversion {
  std::string command;
  std::string from, to;          // extensions
  std::vector<std::string> bad;  // inputs that must fail, by name
};

// Good, bad, cut and missing files in one run, one job and four: each good output is byte for
// byte the single conversion's, each fault is named on one line, only good outputs are made.
TEST_P(Batch, ConvertsTheGoodAndNamesEachBadOnce) {
  const std::string jobs = GetParam();
  for (const Conversion& c :
       {Conversion{"decode", ".pi", ".png", {"bad.pi", "cut.pi", "cut_body.pi", "gone.pi"}},
        Conversion{"encode", ".png", ".pi", {"bad.png", "many.png"}}}) {
    std::vector<std::string> args = {c.command};
    for (std::size_t i = 0; i < good.size(); ++i) {
      args.push_back(path("in/" + good[i] + c.from));
      if (i == 1) {
        for (const std::string& b : c.bad) args.push_back(path("in/" + b));
      }
    }
    const std::string out = path("out_" + c.command);
    args.insert(args.end(), {"-o", out, "--jobs", jobs});
    const Result r = run(args);
    EXPECT_EQ(r.code, 1) << c.command;
    for (const std::string& b : c.bad) {
      EXPECT_EQ(count_lines_with(r.err, "in/" + b), 1) << c.command << " " << b << "\n" << r.err;
    }
    EXPECT_EQ(count_lines_with(r.err, "pitool: "), static_cast<int>(c.bad.size())) << r.err;
    std::set<std::string> expected;
    for (const std::string& g : good) {
      expected.insert(g + c.to);
      const Result single = run({c.command, path("in/" + g + c.from), "-"});
      ASSERT_EQ(single.code, 0) << single.err;
      EXPECT_EQ(read(fs::path(out) / (g + c.to)), single.out_bytes) << c.command << " " << g;
    }
    EXPECT_EQ(names_in(out), expected);
  }
}

TEST_P(Batch, AllGoodIsExitZeroAndSilent) {
  std::vector<std::string> args = {"decode"};
  for (const std::string& g : good) args.push_back(path("in/" + g + ".pi"));
  args.insert(args.end(), {"-o", path("made/deeper"), "-j", GetParam()});
  const Result r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names_in(path("made/deeper")).size(), good.size());
}

INSTANTIATE_TEST_SUITE_P(Jobs, Batch, testing::Values("1", "4"), test_support::CaseName{});

class BatchInfo : public Batch {};

// info of many files: a block each, begun by its file line, a blank line between; a bad file
// is named on standard error and the others still shown.
TEST_F(BatchInfo, BlocksWithAFileLineEach) {
  const Result r = run({"info", path("in/good0.pi"), path("in/bad.pi"), path("in/good1.pi")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(count_lines_with(r.err, "in/bad.pi"), 1) << r.err;
  const std::string first = run({"info", path("in/good0.pi")}).out;
  const std::string second = run({"info", path("in/good1.pi")}).out;
  EXPECT_EQ(r.out, "file: " + path("in/good0.pi") + "\n" + first +
                       "\nfile: " + path("in/good1.pi") + "\n" + second);
  // One file: its block alone, as it always was.
  EXPECT_EQ(run({"info", path("in/good0.pi")}).out.rfind("comment: ", 0), 0u);
}

// The real executable: the progress line appears on a terminal (a pty made by script) unless
// --quiet, and never when standard error is a file.
TEST_F(BatchInfo, ProgressOnATerminalOnly) {
  const std::string tool = PITOOL_EXECUTABLE;
  auto shell = [](const std::string& command) {
    const int s = std::system(command.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  if (shell("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) here";
  write(dir / "empty", {});
  const std::string inputs = path("in/good0.pi") + " " + path("in/good1.pi") + " " +
                             path("in/good2.pi") + " " + path("in/bad.pi");
  auto typescript = [&](const std::string& extra, const std::string& name) {
    const std::string command = "script -qec '" + tool + " decode " + inputs + " -o " + path(name) +
                                " --jobs 2" + extra + "' " + path(name + ".log") + " < " +
                                path("empty") + " > " + path(name + ".echo");
    EXPECT_EQ(shell(command), 1) << command;  // bad.pi
    const auto bytes = read(path(name + ".log"));
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string shown = typescript("", "tty");
  EXPECT_NE(shown.find("] 4/4 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("] 0/4 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("in/bad.pi: PI_NOT_PI"), std::string::npos) << shown;
  const std::string quiet = typescript(" --quiet", "quiet");
  EXPECT_EQ(quiet.find("/4 "), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("in/bad.pi: PI_NOT_PI"), std::string::npos) << quiet;

  ASSERT_EQ(shell(tool + " decode " + inputs + " -o " + path("piped") + " --jobs 2 2> " +
                  path("piped.err") + " | tee " + path("piped.out")),
            0);  // tee's
  const auto err = read(path("piped.err"));
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "pitool: " + path("in/bad.pi") + ": PI_NOT_PI (-31): not a Pi file\n");
}

// The runner itself, at one job, a few, and more jobs than files: every file is converted once,
// here in this process (the steps share its memory), never more at once than the jobs asked;
// a failing file and one whose step throws are each named on one line, and the rest still run.
TEST(BatchRunner, EveryFileOnceInThisProcessAtMostJobsAtOnce) {
  constexpr std::size_t FILES = 40;
  std::vector<pitool::BatchItem> items;
  for (std::size_t i = 0; i < FILES; ++i) items.push_back({"f" + std::to_string(i), "o"});
  auto fails = [](std::size_t i) { return i % 7 == 3; };
  auto throws = [](std::size_t i) { return i % 11 == 5; };
  for (unsigned jobs : {1u, 3u, 8u, 64u}) {
    std::vector<std::atomic<int>> runs(FILES);
    std::atomic<int> running{0}, most{0}, elsewhere{0};
    const pid_t here = ::getpid();
    const pitool::FileStep step = [&](const pitool::BatchItem& item, const pitool::Streams& s) {
      const std::size_t i = std::stoul(item.input.substr(1));
      ++runs[i];
      if (::getpid() != here) ++elsewhere;
      const int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::yield();
      --running;
      if (throws(i)) throw std::bad_alloc();
      if (fails(i)) {
        s.error("pitool: " + item.input + ": refused");
        return pitool::EXIT_BAD_FILE;
      }
      return pitool::EXIT_OK;
    };
    std::string err;
    pitool::Streams streams;
    streams.error = [&err](const std::string& line) { err += line + "\n"; };
    pitool::BatchOptions options;
    options.jobs = jobs;
    EXPECT_EQ(pitool::run_batch(items, step, options, streams), pitool::EXIT_BAD_FILE) << jobs;
    EXPECT_EQ(elsewhere, 0) << jobs;
    EXPECT_LE(most, static_cast<int>(jobs));
    int failing = 0;
    for (std::size_t i = 0; i < FILES; ++i) {
      EXPECT_EQ(runs[i], 1) << "f" << i << ", " << jobs << " jobs";
      const bool bad = fails(i) || throws(i);
      failing += bad;
      EXPECT_EQ(count_lines_with(err, "pitool: f" + std::to_string(i) + ":"), bad ? 1 : 0)
          << "f" << i << ", " << jobs << " jobs\n"
          << err;
    }
    EXPECT_EQ(count_lines_with(err, "pitool: "), failing) << err;
  }
}

// Within the memory budget: files begin only while their needs fit beside those running, a
// file larger than the whole budget still runs (alone), and every file runs once.
TEST(BatchRunner, NeedsTogetherStayWithinTheBudget) {
  std::vector<pitool::BatchItem> items;
  for (int i = 0; i < 24; ++i) items.push_back({"f" + std::to_string(i), "o"});
  const auto need_of = [](const pitool::BatchItem& item) -> std::size_t {
    const int i = std::stoi(item.input.substr(1));
    return i == 7 ? 500 : 30 + (i % 3) * 10;  // f7 needs more than the budget
  };
  std::atomic<long> used{0}, most{0};
  std::atomic<int> running{0}, alone_for_f7{-1}, done{0};
  const pitool::FileStep step = [&](const pitool::BatchItem& item, const pitool::Streams&) {
    const long now = used += static_cast<long>(need_of(item));
    const int with = ++running;
    if (item.input == "f7") alone_for_f7 = with;
    for (long seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running;
    used -= static_cast<long>(need_of(item));
    ++done;
    return pitool::EXIT_OK;
  };
  pitool::Streams streams;
  streams.error = [](const std::string&) {};
  pitool::BatchOptions options;
  options.jobs = 8;
  options.budget = 100;
  options.need = need_of;
  EXPECT_EQ(pitool::run_batch(items, step, options, streams), pitool::EXIT_OK);
  EXPECT_EQ(done, 24);
  EXPECT_EQ(alone_for_f7, 1) << "the file beyond the budget ran beside others";
  // Only f7, alone, may pass the budget.
  EXPECT_LE(most, 500);
  used = 0;
  most = 0;
  items.erase(items.begin() + 7);
  EXPECT_EQ(pitool::run_batch(items, step, options, streams), pitool::EXIT_OK);
  EXPECT_LE(most, 100);
  EXPECT_GT(most, 50) << "never more than one file at once, where two fit";
}

// A list of names read a name at a time says which fault stopped it: a stream that cannot be
// read, a name longer than a path, one name more than the bound; within them every name is
// taken, empty ones left out, the last without its separator too.
TEST(ListedNames, AreReadWithinTheirBoundsOrRefusedByKind) {
  const auto read_of = [](const std::string& text, bool nul) {
    std::FILE* list = ::fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    pitool::Result<std::vector<std::string>> names = pitool::read_names(list, nul);
    std::fclose(list);
    return names;
  };
  std::vector<std::string> names;
  ASSERT_TRUE(holds(read_of("a b\n\nc\nlast", false), names));
  EXPECT_EQ(names, (std::vector<std::string>{"a b", "c", "last"}));
  ASSERT_TRUE(holds(read_of(std::string("x\ny\0\0z", 6), true), names));
  EXPECT_EQ(names, (std::vector<std::string>{"x\ny", "z"}));
  std::string most;
  for (std::size_t n = 0; n < pitool::MAX_LISTED_NAMES; ++n) most += "n\n";
  ASSERT_TRUE(holds(read_of(most, false), names));
  EXPECT_EQ(names.size(), pitool::MAX_LISTED_NAMES);
  names.clear();

  std::FILE* folder = std::fopen(std::filesystem::temp_directory_path().c_str(), "rb");
  ASSERT_NE(folder, nullptr);
  const pitool::Result<std::vector<std::string>> unreadable = pitool::read_names(folder, false);
  std::fclose(folder);
  const struct {
    const char* what;
    pitool::Result<std::vector<std::string>> read;
    pi::Fault::Kind kind;
    std::string says;
  } cases[] = {
      {"a folder", unreadable, pi::Fault::Kind::unreadable, std::strerror(EISDIR)},
      {"a name as long as a path", read_of("a\n" + std::string(PATH_MAX, 'n'), false),
       pi::Fault::Kind::too_large, "a name of 4096 bytes, longer than a path can be"},
      {"one name more", read_of(most + "n", false), pi::Fault::Kind::too_large,
       "more than 1048576 names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.read);
    EXPECT_EQ(c.read.error().kind, c.kind);
    EXPECT_EQ(c.read.error().message, c.says);
  }
}

}  // namespace
}  // namespace pitool_test
