// pitool's command line as users of gcc, gzip and netpbm read it: where each output lands for a
// command line (a file, a folder, standard output, a mirrored tree), collisions and
// contradictions refused before anything is written, -n with outputs that exist, -p's times,
// and --files-from with names that hold newlines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "cli_run.h"
#include "files/png.h"
#include "tests/case_name.h"
#include "tests/holds.h"

// In the helpers' namespace, whose run, read and write come before the system's read and write.
namespace pitool_test {
namespace {

std::vector<uint8_t> tiny_png(uint8_t colour) {
  std::vector<uint8_t> indices(8 * 2, colour);
  indices[3] = 1;
  std::vector<files::Rgb8> palette(16, files::Rgb8{0, 0, 0});
  palette[1] = {255, 255, 255};
  palette[colour] = {0, 136, 255};
  return files::encode_png_indexed(8, 2, indices.data(), palette, 4);
}

// Every regular file below folder, by its path below it.
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) found.insert(fs::relative(e.path(), folder).string());
  }
  return found;
}

class CommandLine : public InFolder<> {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "existing");
    fs::create_directories(dir / "tree/sub/deeper");
    fs::create_directories(dir / "pre");
    write(dir / "x.png", tiny_png(2));
    write(dir / "x.gif.png", tiny_png(3));
    ASSERT_EQ(run({"encode", path("x.png"), path("a.pi")}).code, 0);
    ASSERT_EQ(run({"encode", path("x.gif.png"), path("VOSK.001")}).code, 0);
    fs::copy_file(dir / "a.pi", dir / "UP.PI");
    fs::copy_file(dir / "a.pi", dir / "tree/a.pi");
    fs::copy_file(dir / "VOSK.001", dir / "tree/sub/b.pi");
    fs::copy_file(dir / "a.pi", dir / "tree/sub/deeper/c.PI");
    fs::copy_file(dir / "x.png", dir / "tree/sub/x.png");
    write(dir / "tree/notes.txt", {'h', 'i'});
    write(dir / "pre/a.png", {'o', 'l', 'd'});
    fs::copy_file(dir / "a.pi", dir / ".pi");
    fs::copy_file(dir / "x.png", dir / ".png");
    write(dir / "bad.pi", {'P', 'i', 0x1a, 0, 0, 0, 0, 8});
    fs::create_directories(dir / "links");
    fs::create_symlink("gone.png", dir / "links/bad.png");
  }
  std::vector<std::string> in_folder(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const auto& a : args) {
      const auto at = a.find('@');
      out.push_back(at == std::string::npos ? a : a.substr(0, at) + path(a.substr(at + 1)));
    }
    return out;
  }
};

struct Lands {
  std::vector<std::string> args;  // "@NAME" is NAME in the test's folder, also in "-o@NAME"
  int code;
  std::set<std::string> made;  // the new files, below the test's folder
  bool to_standard_output;     // a picture written there
  std::string said;            // found in standard error ("" when it must be empty)
};
std::string case_what(const Lands& c) {
  return test_support::joined(c.args, [](const std::string& a) {
    // A name longer than the system allows is named by its length.
    return a.size() > 64 ? std::to_string(a.size()) + "_characters" : test_support::spelled(a);
  });
}

// A name of one part longer than any the system allows.
const std::string TOO_LONG(300, 'n');

class WhatLandsWhere : public CommandLine, public testing::WithParamInterface<Lands> {};

TEST_P(WhatLandsWhere, OnlyTheNamedOutputs) {
  const Lands& c = GetParam();
  const std::set<std::string> before = files_below(dir);
  const Result r = run(in_folder(c.args));
  EXPECT_EQ(r.code, c.code) << r.err;
  std::set<std::string> made;
  for (const std::string& f : files_below(dir)) {
    if (before.count(f) == 0) made.insert(f);
  }
  EXPECT_EQ(made, c.made) << r.err;
  if (c.to_standard_output) {
    files::PngImage png;
    const bool png_out = holds(files::decode_png(r.out_bytes), png);
    const bool pi_out = r.out_bytes.size() > 2 && r.out_bytes[0] == 'P' && r.out_bytes[1] == 'i';
    EXPECT_TRUE(png_out || pi_out) << r.out_bytes.size() << " bytes";
  } else {
    EXPECT_TRUE(r.out_bytes.empty());
  }
  if (c.said.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  EXPECT_EQ(read(dir / "pre/a.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, WhatLandsWhere,
    testing::Values(
        // One input: -o is the file, or a folder when it ends in / or is one; no name at all
        // is standard output.
        Lands{{"decode", "@a.pi", "-o", "@out.png"}, 0, {"out.png"}, false, ""},
        Lands{{"decode", "@a.pi", "-o", "@new/"}, 0, {"new/a.png"}, false, ""},
        Lands{{"decode", "@a.pi", "-o", "@existing"}, 0, {"existing/a.png"}, false, ""},
        Lands{{"decode", "@a.pi"}, 0, {}, true, ""}, Lands{{"encode", "@x.png"}, 0, {}, true, ""},
        Lands{{"encode", "@x.png", "-o", "-"}, 0, {}, true, ""},
        Lands{{"decode", "@a.pi", "@b.png"}, 0, {"b.png"}, false, ""},
        // A name that is the extension alone is a name without it, and gets one appended.
        Lands{{"decode", "@.pi", "-o", "@new/"}, 0, {"new/.pi.png"}, false, ""},
        Lands{{"decode", "@.pi", "@a.pi", "-o", "@d"}, 0, {"d/.pi.png", "d/a.png"}, false, ""},
        Lands{{"encode", "@.png", "-o", "@new/"}, 0, {"new/.png.pi"}, false, ""},
        // Many: NAME.pi and NAME.png swap extensions (in any case), other names get one.
        Lands{{"decode", "@a.pi", "@VOSK.001", "@UP.PI", "-o", "@d"},
              0,
              {"d/a.png", "d/VOSK.001.png", "d/UP.png"},
              false,
              ""},
        Lands{
            {"encode", "@x.png", "@x.gif.png", "-o", "@e"}, 0, {"e/x.pi", "e/x.gif.pi"}, false, ""},
        // Options before the command, clusters, a cluster's last letter taking the next word.
        Lands{{"-j4", "-o", "@d", "decode", "@a.pi", "@VOSK.001"},
              0,
              {"d/a.png", "d/VOSK.001.png"},
              false,
              ""},
        Lands{{"decode", "-qj", "2", "-o@d", "@a.pi", "@VOSK.001"},
              0,
              {"d/a.png", "d/VOSK.001.png"},
              false,
              ""},
        // After --, a name that begins with - is a name.
        Lands{{"--", "decode", "@a.pi", "@-o"}, 0, {"-o"}, false, ""},
        Lands{{"decode", "-qo", "@d", "@a.pi", "@VOSK.001"},
              0,
              {"d/a.png", "d/VOSK.001.png"},
              false,
              ""},
        // -r: the pictures below the folder, the tree mirrored; other files left alone.
        Lands{{"decode", "-r", "@tree", "-o", "@m"},
              0,
              {"m/a.png", "m/sub/b.png", "m/sub/deeper/c.png"},
              false,
              ""},
        Lands{{"encode", "--recursive", "@tree", "-o", "@m/"}, 0, {"m/sub/x.pi"}, false, ""},
        // -n: an output that exists stays, and -v says so; the others are made.
        Lands{{"decode", "-nv", "@a.pi", "@VOSK.001", "-o", "@pre"},
              0,
              {"pre/VOSK.001.png"},
              false,
              "pre/a.png: exists, left as it is (--no-clobber)"},
        Lands{{"decode", "-n", "@a.pi", "@VOSK.001", "-o", "@pre"},
              0,
              {"pre/VOSK.001.png"},
              false,
              ""},
        Lands{{"decode", "-n", "@a.pi", "-o", "@pre/a.png"}, 0, {}, false, ""},
        // A link to nothing has the name: it stays, and its input, a bad one, is not read.
        Lands{{"decode", "-nv", "@bad.pi", "-o", "@links/bad.png"},
              0,
              {},
              false,
              "links/bad.png: exists, left as it is (--no-clobber)"},
        Lands{{"decode", "-n", "@bad.pi", "@a.pi", "-o", "@links"}, 0, {"links/a.png"}, false, ""},
        // -n with a name that cannot be looked at: its fault, not "exists", whether the name's
        // folder or its last part is the one too long.
        Lands{{"decode", "-n", "@a.pi", "-o", "@" + TOO_LONG + "/out.png"},
              1,
              {},
              false,
              "File name too long"},
        Lands{{"decode", "-nv", "@a.pi", "-o", "@" + TOO_LONG + ".png"},
              1,
              {},
              false,
              "File name too long"}),
    test_support::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Refused, WhatLandsWhere,
    testing::Values(
        Lands{{"decode", "@a.pi", "@tree/a.pi", "-o", "@d"},
              2,
              {},
              false,
              "would both be written to"},
        Lands{{"decode", "@tree/sub/b.pi", "@tree/a.pi", "@b.pi", "-o", "@d"},
              2,
              {},
              false,
              "would both be written to"},
        Lands{{"decode", "@a.pi", "@VOSK.001", "@UP.PI"}, 2, {}, false, "many inputs and -o DIR"},
        Lands{{"decode", "@tree", "-o", "@m"}, 2, {}, false, "is a folder (-r converts"},
        Lands{{"decode", "-r", "@tree"}, 2, {}, false, "need -o DIR"},
        Lands{{"decode", "-qv", "@a.pi", "@b.png"}, 2, {}, false, "-q and -v contradict"},
        Lands{{"decode", "-0", "@a.pi", "@b.png"}, 2, {}, false, "-0 goes with --files-from"},
        Lands{{"decode", "--jobs", "0", "@a.pi", "@b.png"}, 2, {}, false, "--jobs must be"},
        Lands{{"decode", "-j0", "@a.pi", "@VOSK.001", "-o", "@d"}, 2, {}, false, "--jobs must be"},
        Lands{{"decode", "-x", "@a.pi"}, 2, {}, false, "unknown option -x"},
        Lands{{"decode", "--comment", "c", "@a.pi"},
              2,
              {},
              false,
              "unknown option --comment for decode"},
        Lands{{"info", "-v", "@a.pi"}, 2, {}, false, "unknown option -v for info"},
        Lands{{"decode", "-j"}, 2, {}, false, "-j needs a value"},
        Lands{{"-v"}, 2, {}, false, "-v needs a command"},
        Lands{{"decode", "-v", "-v", "@a.pi"}, 2, {}, false, "--verbose given twice"},
        Lands{{"encode", "-1", "--best", "@x.png", "-o", "@d/"},
              2,
              {},
              false,
              "more than one of -1 to -9"},
        Lands{{"encode", "-37", "@x.png", "-o", "@d/"}, 2, {}, false, "more than one of -1 to -9"},
        Lands{{"decode", "-5", "@a.pi"}, 2, {}, false, "unknown option -5 for decode"},
        Lands{{"info", "--best", "@a.pi"}, 2, {}, false, "unknown option --best for info"},
        Lands{{"decode", "@a.pi", "@VOSK.001", "-o", "-"}, 2, {}, false, "one file only"},
        Lands{{"decode", "-", "@a.pi", "-o", "@d"}, 2, {}, false, "standard input (-) cannot"}),
    test_support::CaseName{});

// Each spelling of a level gives that level's file: -1 and --fast the quickest, -9 and --best
// the smallest, -5 what no level gives; the quickest and the smallest differ here, and every
// level's file decodes to the same picture.
TEST_F(CommandLine, EncodeLevels) {
  std::vector<uint8_t> indices(96 * 24);
  uint32_t x = 7;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    x = x * 1103515245 + 12345;
    indices[i] = i >= 96 && (x >> 16) % 5 != 0 ? indices[i - 96 + (x >> 20) % 3 - 1 + (i % 96 == 0)]
                                               : static_cast<uint8_t>((x >> 16) % 16);
  }
  std::vector<files::Rgb8> palette(16);
  for (int c = 0; c < 16; ++c) palette[c] = {static_cast<uint8_t>(c * 17), 0, 0};
  write(dir / "levels.png", files::encode_png_indexed(96, 24, indices.data(), palette, 4));
  auto encoded = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = {"encode", path("levels.png"), path("levels.pi")};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(run(args).code, 0) << args[3];
    return read(dir / "levels.pi");
  };
  auto decoded = [&](const std::vector<uint8_t>& pi) {
    write(dir / "level.pi", pi);
    EXPECT_EQ(run({"decode", path("level.pi"), path("level.png")}).code, 0);
    return read(dir / "level.png");
  };
  const std::vector<uint8_t> plain = encoded({});
  EXPECT_EQ(encoded({"-1"}), encoded({"--fast"}));
  EXPECT_EQ(encoded({"-9"}), encoded({"--best"}));
  EXPECT_EQ(encoded({"-5"}), plain);
  EXPECT_NE(encoded({"-1"}), encoded({"-9"}));
  EXPECT_LT(encoded({"-9"}).size(), encoded({"-1"}).size());
  const std::vector<uint8_t> picture = decoded(plain);
  for (const char* level : {"-1", "-2", "-3", "-4", "-6", "-7", "-8", "-9"}) {
    EXPECT_EQ(decoded(encoded({level})), picture) << level;
  }
}

TEST_F(CommandLine, VersionAndHelpByTheirShortNames) {
  const Result v = run({"-V"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("pitool ", 0), 0u) << v.out;
  EXPECT_EQ(run({"decode", "-h"}).out, run({"help", "decode"}).out);
}

// Names from a list, newline- or NUL-separated, from a file or standard input; NUL-separated
// names may hold newlines and spaces.
TEST_F(CommandLine, FilesFromAList) {
  const std::string odd = "new\nline.pi";
  fs::copy_file(dir / "a.pi", dir / odd);
  fs::copy_file(dir / "a.pi", dir / "sp ace.pi");
  std::string nul_list = path(odd) + '\0' + path("sp ace.pi") + '\0';
  const std::vector<uint8_t> nul_bytes(nul_list.begin(), nul_list.end());
  write(dir / "list0", nul_bytes);
  const std::string lines = path("sp ace.pi") + "\n" + path("a.pi") + "\n\n";
  write(dir / "list", std::vector<uint8_t>(lines.begin(), lines.end()));
  // The last name without its newline or NUL.
  const std::string open_lines = path("sp ace.pi") + "\n" + path("a.pi");
  write(dir / "open_list", std::vector<uint8_t>(open_lines.begin(), open_lines.end()));
  const std::vector<uint8_t> open_nul_bytes(nul_bytes.begin(), nul_bytes.end() - 1);

  struct Listed {
    std::vector<std::string> args;
    std::vector<uint8_t> input;
    std::set<std::string> made;
  };
  for (const Listed& c : std::vector<Listed>{
           {{"--files-from", path("list0"), "-0"}, {}, {"new\nline.png", "sp ace.png"}},
           {{"--files-from=-", "--null"}, nul_bytes, {"new\nline.png", "sp ace.png"}},
           {{"--files-from", path("list")}, {}, {"sp ace.png", "a.png"}},
           {{"--files-from", path("open_list")}, {}, {"sp ace.png", "a.png"}},
           {{"--files-from=-", "-0"}, open_nul_bytes, {"new\nline.png", "sp ace.png"}},
           {{"--files-from", path("list"), path("VOSK.001")},
            {},
            {"sp ace.png", "a.png", "VOSK.001.png"}},
       }) {
    fs::remove_all(dir / "d");
    std::vector<std::string> args = {"decode", "-o", path("d")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args, c.input);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(files_below(dir / "d"), c.made) << args[3];
  }
  const Result absent = run({"decode", "-o", path("d"), "--files-from", path("nothing")});
  EXPECT_EQ(absent.code, 1);
  EXPECT_NE(absent.err.find("nothing: No such file"), std::string::npos) << absent.err;
  const Result both = run({"decode", "-o", path("d"), "--files-from", "-", "-"}, nul_bytes);
  EXPECT_EQ(both.code, 2);
  EXPECT_NE(both.err.find("both a list of names and an input"), std::string::npos) << both.err;
}

// -p gives the output the input's modification time, to the nanosecond, of one file and of a
// batch (whose files are converted in processes of their own); without it the time is now's.
TEST_F(CommandLine, PreserveKeepsTheInputsTime) {
  const struct timespec then[2] = {{946684800, 123456789}, {978307200, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("a.pi").c_str(), then, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, path("VOSK.001").c_str(), then, 0), 0);
  auto modified = [](const std::string& p) {
    struct stat s {};
    EXPECT_EQ(::stat(p.c_str(), &s), 0) << p;
    return std::pair<long, long>{s.st_mtim.tv_sec, s.st_mtim.tv_nsec};
  };
  const std::pair<long, long> kept{978307200, 987654321};
  ASSERT_EQ(run({"decode", "-p", path("a.pi"), path("one.png")}).code, 0);
  EXPECT_EQ(modified(path("one.png")), kept);
  ASSERT_EQ(run({"decode", "--preserve", path("a.pi"), path("VOSK.001"), "-o", path("d")}).code, 0);
  EXPECT_EQ(modified(path("d/a.png")), kept);
  EXPECT_EQ(modified(path("d/VOSK.001.png")), kept);
  ASSERT_EQ(run({"decode", path("a.pi"), path("now.png")}).code, 0);
  EXPECT_GT(modified(path("now.png")).first, kept.first + 3600L * 24 * 365);
}

// A name among the folders that is not there is named, and the tree is still converted.
TEST_F(CommandLine, AMissingInputBesideATree) {
  const Result r = run({"decode", "-r", path("tree"), path("gone"), "-o", path("m")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("gone: No such file"), std::string::npos) << r.err;
  EXPECT_EQ(files_below(dir / "m"),
            (std::set<std::string>{"a.png", "sub/b.png", "sub/deeper/c.png"}));
}

// Under -r the pictures below each folder are converted, and told by -v, in the order of their
// paths below it, compared part by part (so the pictures in sub/ come before sub.pi), whatever
// order the folder lists them in; the folders in the order given. Side by side, each file's
// lines stay together.
TEST_F(CommandLine, RecursiveOrder) {
  fs::create_directories(dir / "walk/sub");
  for (const char* name : {"e.pi", "sub.pi", "B.pi", "sub/z.pi", "d.pi", "sub/y.pi", "D.pi"}) {
    fs::copy_file(dir / "a.pi", dir / "walk" / name);
  }
  const std::vector<std::string> in_order = {
      "walk/B.pi",     "walk/D.pi",   "walk/d.pi", "walk/e.pi",     "walk/sub/y.pi",
      "walk/sub/z.pi", "walk/sub.pi", "tree/a.pi", "tree/sub/b.pi", "tree/sub/deeper/c.PI"};
  const auto output_of = [](const std::string& in) {
    return "m/" + in.substr(5, in.size() - 5 - 3) + ".png";
  };
  // Each line's file, below the test's folder, and what it says of it.
  const auto lines_of = [this](const std::string& err) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream text(err);
    const std::string start = "pitool: " + dir.string() + "/";
    for (std::string line; std::getline(text, line);) {
      EXPECT_EQ(line.rfind(start, 0), 0u) << line;
      const auto colon = line.find(": ", start.size());
      lines.emplace_back(line.substr(start.size(), colon - start.size()), line.substr(colon + 2));
    }
    return lines;
  };
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    fs::remove_all(dir / "m");
    const Result r =
        run({"decode", "-rv", "-j", jobs, path("walk"), path("tree"), "-o", path("m")});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2 * in_order.size()) << r.err;
    std::vector<std::string> inputs;
    for (std::size_t k = 0; k < lines.size(); k += 2) {
      inputs.push_back(lines[k].first);
      EXPECT_NE(lines[k].second.find("bytes read"), std::string::npos) << lines[k].second;
      EXPECT_EQ(lines[k + 1].first, output_of(lines[k].first));
      EXPECT_NE(lines[k + 1].second.find("bytes written"), std::string::npos);
    }
    if (std::string(jobs) == "1") {
      EXPECT_EQ(inputs, in_order);
    } else {
      EXPECT_EQ(std::set<std::string>(inputs.begin(), inputs.end()),
                std::set<std::string>(in_order.begin(), in_order.end()));
    }
  }
}

// A picture's name below the tree that cannot be looked at is named with its fault, and the rest
// is still converted; a link to nothing is no picture and passes in silence.
TEST_F(CommandLine, APictureBelowATreeThatCannotBeLookedAt) {
  fs::create_symlink("loop.pi", dir / "tree/sub/loop.pi");
  fs::create_symlink("gone.pi", dir / "tree/sub/dangling.pi");
  const Result r = run({"decode", "-r", path("tree"), "-o", path("m")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("sub/loop.pi: cannot be looked at (Too many levels of symbolic links)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("dangling"), std::string::npos) << r.err;
  EXPECT_EQ(files_below(dir / "m"),
            (std::set<std::string>{"a.png", "sub/b.png", "sub/deeper/c.png"}));
}

}  // namespace
}  // namespace pitool_test
