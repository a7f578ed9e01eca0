// pitool's command line: exit codes and messages, standard input and output, no partial files,
// and the header options as info shows them and decode --screen draws them.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_run.h"
#include "files/png.h"
#include "libpi/encoder.h"
#include "loader_decode.h"
#include "tests/case_name.h"
#include "tests/holds.h"
#include "tools/commands.h"

// In the helpers' namespace, whose run, read and write come before the system's read and write.
namespace pitool_test {
namespace {

// A 16 x 4 picture: colour 3 (red) everywhere but colour 5 (green) at x 2 of every line and
// colour 0 (blue) at x 15.
std::vector<uint8_t> small_png() {
  std::vector<uint8_t> indices(16 * 4, 3);
  for (int y = 0; y < 4; ++y) {
    indices[y * 16 + 2] = 5;
    indices[y * 16 + 15] = 0;
  }
  std::vector<files::Rgb8> palette(16, files::Rgb8{17, 17, 17});
  palette[0] = {0, 0, 255};
  palette[3] = {255, 0, 0};
  palette[5] = {0, 255, 0};
  return files::encode_png_indexed(16, 4, indices.data(), palette, 4);
}

class Cli : public InFolder<> {
 protected:
  void SetUp() override {
    write(dir / "small.png", small_png());
    ASSERT_EQ(run({"encode", path("small.png"), path("small.pi")}).code, 0);
  }
};

struct Case {
  std::vector<std::string> args;  // "@" before a name puts it in the test's folder
  int code;
  std::string message;
};
std::string case_what(const Case& c) {
  return test_support::joined(c.args,
                              [](const std::string& a) { return test_support::spelled(a); });
}

std::ostream& operator<<(std::ostream& o, const Case& c) {
  for (const auto& a : c.args) o << a << " ";
  return o;
}

class Refusals : public Cli, public testing::WithParamInterface<Case> {};

// Every refusal names its cause, leaves no output file and no temporary file behind, and an
// output file that was there before keeps its bytes.
TEST_P(Refusals, ExitCodeMessageAndNoOutput) {
  const Case& c = GetParam();
  write(dir / "not_pi.pi", {'P', 'I', 0x1a, 0, 0, 0, 0, 4});
  auto eight_planes = read(dir / "small.pi");
  eight_planes[7] = 8;  // the plane count: after "Pi", 0x1a, 0x00, the mode and the aspect
  write(dir / "planes8.pi", eight_planes);
  write(dir / "short.pi", {'P', 'i', 'a', 'b', 0x1a, 0, 0, 0, 0});
  // Ends on the first byte of a position record, its extension said to be 19,200 bytes long.
  write(dir / "record_cut.pi",
        {'P', 'i', 0x1a, 0, 0x80, 0, 0, 4, 'B', 'M', 'C', 'K', 0x4b, 0x00, 0x01});
  write(dir / "text.png", {'h', 'e', 'l', 'l', 'o'});
  std::vector<uint8_t> many(17 * 3);
  for (int i = 0; i < 17; ++i)
    many[i * 3 + (i == 16 ? 1 : 0)] = static_cast<uint8_t>(i == 16 ? 255 : i * 17);
  write(dir / "many.png", files::encode_png_rgb(17, 1, many.data()));
  std::vector<uint8_t> wide(1281 * 3, 0);
  write(dir / "wide.png", files::encode_png_rgb(1281, 1, wide.data()));
  write(dir / "kept.out", {'o', 'l', 'd'});
  // Beyond what libpng is let read (65,535 a side): refused by pitool's own size check.
  const std::vector<uint8_t> column(70000, 0);
  write(dir / "tall.png", files::encode_png_indexed(1, 65536, column.data(), {{0, 0, 0}}, 1));
  write(dir / "far.png", files::encode_png_indexed(70000, 1, column.data(), {{0, 0, 0}}, 1));

  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
  const auto files_before = std::distance(fs::directory_iterator(dir), {});
  const Result r = run(args, {});
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), files_before);
  EXPECT_EQ(read(dir / "kept.out"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_TRUE(r.out_bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Usage, Refusals,
    testing::Values(
        Case{{}, 2, "no command given"}, Case{{"frobnicate"}, 2, "unknown command"},
        Case{{"decode"}, 2, "no input file given"}, Case{{"info"}, 2, "one file or more"},
        Case{{"help", "frobnicate"}, 2, "no command 'frobnicate'"},
        Case{{"decode", "@small.pi", "@kept.out", "@x"}, 2, "many inputs and -o DIR"},
        Case{{"decode", "@small.pi", "-", "-o", "@out"}, 2, "standard input"},
        Case{{"decode", "@small.pi", "-o", "@out", "--jobs", "0"}, 2, "--jobs must be"},
        Case{{"decode", "-L", "@small.pi", "@kept.out"}, 2, "-L goes with -r"},
        Case{{"encode", "@a/small.png", "@b/small.png", "-o", "@out"}, 2, "both be written"},
        Case{{"info", "-x", "@small.pi"}, 2, "unknown option -x"},
        Case{{"decode", "@small.pi", "@kept.out", "--colour"}, 2, "unknown option"},
        Case{{"decode", "@small.pi", "@kept.out", "--work-size", "0"},
             2,
             "--work-size must be a whole number from 1 to 65535"},
        Case{{"decode", "@small.pi", "@kept.out", "--screen=yes"}, 2, "takes no value"},
        Case{{"encode", "@small.png", "@kept.out", "--transparent", "16"},
             2,
             "--transparent must be"},
        Case{{"encode", "@small.png", "@kept.out", "--position", "7"}, 2, "two numbers"},
        Case{{"encode", "@small.png", "@kept.out", "--aspect", "2,256"}, 2, "--aspect must be"},
        Case{{"encode", "@small.png", "@kept.out", "--dither"}, 2, "needs --quantize"},
        Case{{"encode", "@small.png", "@kept.out", "--comment", "a\032b"},  // 0x1a inside
             2,
             "0x1a"},
        Case{{"encode", "@small.png", "@kept.out", "--comment"}, 2, "needs a value"}),
    test_support::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    BadFiles, Refusals,
    testing::Values(
        Case{{"decode", "@absent.pi", "@kept.out"}, 1, "absent.pi: No such file"},
        Case{{"decode", "@not_pi.pi", "@kept.out"}, 1, "not_pi.pi: PI_NOT_PI (-31)"},
        Case{{"info", "@planes8.pi"}, 1, "PI_NOT_16_COLOURS (-32)"},
        Case{{"decode", "@planes8.pi", "@kept.out", "--screen"}, 1, "PI_NOT_16_COLOURS (-32)"},
        Case{{"info", "@short.pi"}, 1, "short.pi: PI_SHORT_FILE (-34)"},
        Case{{"info", "@record_cut.pi"}, 1, "record_cut.pi: PI_SHORT_FILE (-34)"},
        Case{{"decode", "@record_cut.pi", "@kept.out"}, 1, "record_cut.pi: PI_SHORT_FILE (-34)"},
        Case{{"decode", "@small.pi", "@kept.out", "--work-size", "8097"},
             1,
             "PI_WORK_TOO_SMALL (-8)"},
        Case{{"encode", "@text.png", "@kept.out"}, 1, "text.png: not a PNG file"},
        Case{{"encode", "@many.png", "@kept.out"}, 1, "has 17 colours"},
        Case{{"encode", "@wide.png", "@kept.out"}, 1, "width 1281 is outside"},
        Case{{"encode", "@tall.png", "@kept.out"},
             1,
             "tall.png: height 65536 is outside 1 to 65535"},
        Case{{"encode", "@far.png", "@kept.out"}, 1, "far.png: width 70000 is outside 1 to 1280"},
        Case{{"encode", "@small.png", "@no/such/dir.pi"}, 1, "no/such/dir.pi"},
        Case{{"decode", "@small.pi", "@planes8.pi", "-o", "@kept.out"},
             1,
             "kept.out: cannot be made a folder"}),
    test_support::CaseName{});

// A picture goes to a terminal only when asked for by name; text and files still go there.
TEST_F(Cli, NoPictureIsWrittenToATerminal) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"decode", path("small.pi"), "-"},
        {"encode", path("small.png"), "-"},
        {"decode", path("small.pi")}}) {
    const Result r = run(args, {}, true);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_NE(r.err.find("not written to a terminal"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out_bytes.empty());
  }
  EXPECT_EQ(run({"info", path("small.pi")}, {}, true).code, 0);
  EXPECT_EQ(run({"decode", path("small.pi"), path("t.png")}, {}, true).code, 0);
}

// Each way of asking for help gives the usage on standard output, a command's own or the whole.
TEST_F(Cli, HelpAndVersion) {
  struct Ask {
    std::vector<std::string> args;
    std::string has;
    std::string lacks;  // empty: the whole usage, every command
  };
  for (const Ask& ask : std::vector<Ask>{
           {{"--help"}, "pitool decode IN.pi [OUT.png", ""},
           {{"-h"}, "pitool decode IN.pi [OUT.png", ""},
           {{"help"}, "pitool decode IN.pi [OUT.png", ""},
           {{"help", "encode"}, "pitool encode IN.png [OUT.pi", "pitool decode"},
           {{"decode", "--help"}, "pitool decode IN.pi [OUT.png", "pitool info"},
           {{"info", "x", "-h"}, "pitool info IN.pi", "pitool encode"},
       }) {
    const Result r = run(ask.args);
    EXPECT_EQ(r.code, 0) << ask.args[0];
    EXPECT_NE(r.out.find(ask.has), std::string::npos) << ask.args[0] << "\n" << r.out;
    if (ask.lacks.empty()) {
      for (const char* each : {"pitool decode", "pitool encode", "pitool info", "--jobs"})
        EXPECT_NE(r.out.find(each), std::string::npos) << each;
    } else {
      EXPECT_EQ(r.out.find(ask.lacks), std::string::npos) << ask.args[0];
    }
  }
  // pitool alone: the whole usage on standard error, as a usage error.
  const Result alone = run({});
  EXPECT_EQ(alone.code, 2);
  EXPECT_NE(alone.err.find("pitool encode IN.png [OUT.pi"), std::string::npos) << alone.err;
  EXPECT_TRUE(alone.out.empty());
  // A value that looks like --help is the option's value.
  ASSERT_EQ(run({"encode", path("small.png"), path("c.pi"), "--comment", "--help"}).code, 0);
  EXPECT_NE(run({"info", path("c.pi")}).out.find("comment: --help\n"), std::string::npos);
  const Result v = run({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("pitool ", 0), 0u) << v.out;
}

TEST_F(Cli, StandardInputAndOutputCarryTheFiles) {
  const Result encoded = run({"encode", "-", "-"}, small_png());
  ASSERT_EQ(encoded.code, 0) << encoded.err;
  EXPECT_EQ(encoded.out_bytes, read(dir / "small.pi"));
  const Result decoded = run({"decode", "-", "-"}, encoded.out_bytes);
  ASSERT_EQ(decoded.code, 0) << decoded.err;
  files::PngImage back, original;
  ASSERT_TRUE(holds(files::decode_png(decoded.out_bytes), back));
  ASSERT_TRUE(holds(files::decode_png(small_png()), original));
  EXPECT_TRUE(back.paletted);
  EXPECT_EQ(back.indices, original.indices);
  EXPECT_EQ(back.rgba, original.rgba);
}

// A file cut inside its body is refused: no output, and the message says how much of the picture
// the file holds. --allow-short writes it as the program's load of it would show it, from a
// zeroed work buffer of 10,000 bytes, with a warning.
TEST_F(Cli, AFileCutShortIsRefusedUnlessAllowed) {
  pi::PiPicture picture = pitool_test::make_picture(64, 24, 0, 16, 9);
  std::vector<uint8_t> file = pi::encode_pi(picture);
  file.resize(file.size() - 40);
  const pi::FileLines lines = pitool_test::lines_from_file(file);
  ASSERT_LT(lines.from_file, 24u);
  const std::string counted = std::to_string(lines.from_file) + " of 24 lines come from the file";

  write(dir / "cut.pi", file);
  const Result refused = run({"decode", path("cut.pi"), path("cut.png")});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("cut.pi: the body ends early: " + counted), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir / "cut.png"));
  EXPECT_EQ(run({"decode", path("cut.pi"), path("cut.png"), "--screen"}).code, 1);
  EXPECT_FALSE(fs::exists(dir / "cut.png"));

  const Result r = run({"decode", "-", "-", "--allow-short"}, file);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the body ends early: " + counted), std::string::npos) << r.err;
  files::PngImage image;
  ASSERT_TRUE(holds(files::decode_png(r.out_bytes), image));
  const auto load = pitool_test::decode_with_loader(file, 0);
  EXPECT_EQ(image.indices, load.pixels);
  EXPECT_NE(image.indices, picture.pixels);

  const Result info = run({"info", path("cut.pi")});
  EXPECT_NE(info.out.find("\ncomplete: no (" + std::to_string(lines.from_file) + " of 24 lines)\n"),
            std::string::npos)
      << info.out;
  EXPECT_NE(run({"info", path("small.pi")}).out.find("\ncomplete: yes\n"), std::string::npos);
}

TEST_F(Cli, InfoShowsTheHeaderOptions) {
  ASSERT_EQ(run({"encode", path("small.png"), path("o.pi"), "--comment", "hello there",
                 "--position", "100,50", "--transparent", "5", "--aspect", "2,1"})
                .code,
            0);
  const Result r = run({"info", path("o.pi")});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line :
       {"comment: hello there\n", "aspect: 2,1 (200 lines)\n", "position records: 100,50\n",
        "transparent colour: 5\n", "planes: 4\n", "width: 16\n", "height: 4\n",
        "colour 3: 15,0,0\n", "colour 5: 0,15,0\n", "palette: in the file\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
  }
  const auto size = fs::file_size(dir / "o.pi");
  EXPECT_NE(r.out.find("file size: " + std::to_string(size) + "\n"), std::string::npos);
  // Header: 2 + 11 + 2 + 1 + 2 + 1 + 4 + 2 + two records of 5 + 4 + 48 bytes.
  EXPECT_NE(r.out.find("body size: " + std::to_string(size - 87) + "\n"), std::string::npos)
      << r.out;

  const Result plain = run({"info", path("small.pi")});
  EXPECT_NE(plain.out.find("position records: none\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("transparent colour: none\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("aspect: 0,0 (400 lines)\n"), std::string::npos) << plain.out;
}

struct Screen {
  std::vector<std::string> options;
  // Screen pixels and their expected colours.
  std::vector<std::tuple<int, int, files::Rgb8>> expect;
};
std::string case_what(const Screen& c) {
  return "options_" + test_support::joined(
                          c.options, [](const std::string& a) { return test_support::spelled(a); });
}

class ScreenOptions : public Cli, public testing::WithParamInterface<Screen> {};

constexpr files::Rgb8 RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255};

// The screen is cleared to colour 0 (blue in this palette) before the load.
TEST_P(ScreenOptions, TakeEffect) {
  std::vector<std::string> args = {"encode", path("small.png"), path("s.pi")};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  ASSERT_EQ(run(args).code, 0);
  const Result r = run({"decode", path("s.pi"), "-", "--screen"});
  ASSERT_EQ(r.code, 0) << r.err;
  files::PngImage screen;
  ASSERT_TRUE(holds(files::decode_png(r.out_bytes), screen));
  ASSERT_EQ(screen.width, 640);
  ASSERT_EQ(screen.height, 400);
  for (const auto& [x, y, c] : GetParam().expect) {
    const uint8_t* p = &screen.rgba[(y * 640 + x) * 4];
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{c.r, c.g, c.b}))
        << "pixel " << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Header, ScreenOptions,
    testing::Values(
        Screen{{}, {{0, 0, RED}, {2, 0, GREEN}, {15, 3, BLUE}, {0, 4, BLUE}, {16, 0, BLUE}}},
        Screen{{"--position", "101,50"},
               {{101, 50, RED}, {100, 50, BLUE}, {103, 53, GREEN}, {101, 54, BLUE}, {0, 0, BLUE}}},
        Screen{{"--transparent", "5"}, {{2, 0, BLUE}, {3, 0, RED}, {2, 3, BLUE}}},
        Screen{{"--position", "8,10", "--transparent", "3", "--aspect", "2,1"},
               // Line 10 of the planes shows on screen rows 20 and 21.
               {{8, 20, BLUE},
                {10, 20, GREEN},
                {10, 21, GREEN},
                {10, 27, GREEN},
                {10, 28, BLUE},
                {10, 10, BLUE}}}),
    test_support::CaseName{});

// The real executable, through a shell: exit codes and pipes.
TEST_F(Cli, TheExecutableWorksInPipes) {
  const std::string tool = PITOOL_EXECUTABLE;
  auto status = [](const std::string& command) {
    const int s = std::system(command.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  EXPECT_EQ(status(tool + " 2>/dev/null"), 2);
  EXPECT_EQ(status(tool + " info " + path("absent.pi") + " 2>/dev/null"), 1);
  const std::string out = path("piped.txt");
  ASSERT_EQ(status(tool + " encode - - < " + path("small.png") + " | " + tool + " info - > " + out),
            0);
  std::ifstream text(out);
  std::stringstream all;
  all << text.rdbuf();
  EXPECT_NE(all.str().find("width: 16\n"), std::string::npos) << all.str();
}

}  // namespace

namespace {

// What is lost on the way into a Pi file is said once, unless --quiet; --verbose says what each
// step found.
TEST_F(Cli, NotesAndVerboseLines) {
  std::vector<uint8_t> rgba_like(4 * 2 * 3, 0);
  rgba_like[0] = 200;  // not a level: rounded
  write(dir / "rounded.png", files::encode_png_rgb(4, 2, rgba_like.data()));
  // Levels only, one pixel half transparent.
  std::vector<uint8_t> rgba(4 * 2 * 4, 255);
  rgba[3] = 128;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 4;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<uint8_t> alpha_png(size);
  ASSERT_TRUE(
      png_image_write_to_memory(&image, alpha_png.data(), &size, 0, rgba.data(), 0, nullptr));
  alpha_png.resize(size);
  write(dir / "alpha.png", alpha_png);
  const uint8_t only = 0;
  write(dir / "one.png", files::encode_png_indexed(1, 1, &only, {{255, 255, 255}}, 1));
  struct Say {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each found on exactly one line
    std::vector<std::string> absent;
  };
  for (const Say& say : std::vector<Say>{
           {{"encode", path("rounded.png"), path("r.pi")},
            {"rounded.png: note: colours rounded"},
            {"alpha", "bytes"}},
           {{"encode", path("rounded.png"), path("r.pi"), "--quiet"}, {}, {"note"}},
           {{"encode", path("alpha.png"), path("a.pi")},
            {"alpha.png: note: partly transparent pixels taken as transparent below alpha 128"},
            {"rounded", "dropped"}},
           {{"encode", path("alpha.png"), path("a.pi"), "--opaque"},
            {"alpha.png: note: the alpha channel is dropped"},
            {"partly"}},
           {{"encode", path("small.png"), path("s.pi")}, {}, {"note"}},
           // One of a thing is not "1 things".
           {{"encode", path("one.png"), path("o.pi"), "-v"},
            {"one.png: " + std::to_string(read(dir / "one.png").size()) +
             " bytes read; 1 x 1, a palette PNG of 1 entry, 1 colour used"},
            {"colours", "entries"}},
           {{"encode", path("small.png"), path("s.pi"), "-v"},
            {"small.png: " + std::to_string(read(dir / "small.png").size()) +
                 " bytes read; 16 x 4, a palette PNG of 16 entries, 3 colours used, palette kept",
             "s.pi: " + std::to_string(read(dir / "small.pi").size()) + " bytes written"},
            {"note"}},
           {{"decode", path("small.pi"), path("d.png"), "--verbose"},
            {"small.pi: " + std::to_string(read(dir / "small.pi").size()) +
                 " bytes read; 16 x 4, 3 colours used, palette in the file",
             "d.png: "},
            {}},
       }) {
    const Result r = run(say.args);
    EXPECT_EQ(r.code, 0) << r.err;
    for (const std::string& line : say.lines) {
      std::istringstream lines(r.err);
      int n = 0;
      for (std::string l; std::getline(lines, l);) n += l.find(line) != std::string::npos;
      EXPECT_EQ(n, 1) << line << "\n" << r.err;
    }
    for (const std::string& word : say.absent)
      EXPECT_EQ(r.err.find(word), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// Help and version that cannot be written are a failure with the reason, not a success.
TEST(CliOutput, HelpAndVersionThatCannotBeWrittenFail) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--version"}, {"help", "decode"}}) {
    std::string err;
    pitool::Streams s;
    s.read_input = [](std::size_t) -> pitool::Result<std::vector<uint8_t>> {
      return pi::Fault{pi::Fault::Kind::unreadable, "unused"};
    };
    s.write_output = [](const std::vector<uint8_t>&) -> pitool::Result<> {
      return pi::Fault{pi::Fault::Kind::unwritable, "No space left on device"};
    };
    s.error = [&](const std::string& line) { err += line + "\n"; };
    EXPECT_EQ(pitool::run_pitool(args, s), 1) << args[0];
    EXPECT_NE(err.find("(standard output): No space left on device"), std::string::npos) << err;
  }
}

}  // namespace

namespace {

// A picture refused for its colours gets no note on how they were rounded first.
TEST_F(Cli, NoNoteBeforeARefusal) {
  std::vector<uint8_t> rgb(40 * 3);
  for (int i = 0; i < 40; ++i) {  // 40 colours after the rounding, no channel on a level
    rgb[i * 3] = static_cast<uint8_t>(i % 5 * 60 + 5);
    rgb[i * 3 + 1] = static_cast<uint8_t>(i / 5 * 30 + 5);
    rgb[i * 3 + 2] = 5;
  }
  write(dir / "many_odd.png", files::encode_png_rgb(40, 1, rgb.data()));
  const Result r = run({"encode", path("many_odd.png"), path("r.pi")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("many_odd.png: the picture has 40 colours"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("note"), std::string::npos) << r.err;
  // With --quantize it is converted, and the rounding is said.
  const Result q = run({"encode", path("many_odd.png"), path("r.pi"), "--quantize"});
  EXPECT_EQ(q.code, 0) << q.err;
  EXPECT_NE(q.err.find("note: colours rounded"), std::string::npos) << q.err;
}

}  // namespace
}  // namespace pitool_test
