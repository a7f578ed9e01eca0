// The table of picture cases (tests/pictures/cases.tsv) through pitool: a Pi file read is what
// pitool decode makes of it, a PNG with the header in its chunks, its transparency in tRNS and
// its shape in pHYs; a write is pitool encode, a comment given as text in a UTF-8 locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "files/png_chunks.h"
#include "tests/holds.h"
#include "tests/pictures/cases.h"
#include "tests/pitool/cli_run.h"
#include "tools/picture_convert.h"

namespace pitool_test {
namespace {

using picture_cases::Case;
using picture_cases::Picture;

// Runs each case of the table as a test of its own, choosing the pitool commands by the case's
// action. Whatever the action, a Pi file is judged through read_pi, which decodes it to a PNG and
// gathers the pixels, palette and header fields into a Picture for the shared checks. Files that
// encode writes are read back the same way. Each read_pi call writes the same read.png in the
// test's folder, so a step that needs that PNG must come before the next call.
const std::string TABLE = BMICHECK_CASES_TABLE;
// Built from TABLE, so it must stay below it: globals in one source file are initialised in the
// order they are written.
const std::string FOLDER = picture_cases::folder_of(TABLE);

// What pitool cannot tell of a picture, and why; every other key it checks.
const std::map<std::string, std::string> NOT_TOLD = {};

// pitool's environment for the call: the locale's variables as given, the rest unset.
class Locale {
 public:
  explicit Locale(const char* all) {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. A
      // variable that was not set gets no entry and so stays unset afterwards.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    if (all != nullptr) ::setenv("LC_ALL", all, 1);
  }
  // LC_ALL is the one variable the constructor may set, so it is cleared first; otherwise it would
  // linger when it had no earlier value to restore.
  ~Locale() {
    ::unsetenv("LC_ALL");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

class PitoolCases : public InFolder<testing::TestWithParam<Case>> {
 protected:
  std::string table_file(const std::string& name) const { return FOLDER + "/" + name; }

  // pitool decode of the Pi file: the picture its PNG shows and the header its chunks carry.
  Picture read_pi(const std::string& pi) {
    Picture p;
    const std::string png_path = path("read.png");
    // With --allow-short a body that ends early is still converted, and the message searched for
    // below tells how many lines were real.
    const Result r = run({"decode", pi, png_path, "--allow-short"});
    if (r.code != 0) {
      // The first status word in the message is taken: "PI_NOT_PI (-31)" gives PI_NOT_PI. The
      // early return leaves pixels unassigned, which the refuse_read case relies on.
      const std::string status = first_match(r.err, std::regex("PI_[A-Z_0-9]+"));
      p.status = status.empty() ? "?" : status;
      return p;
    }
    std::smatch lines;
    if (std::regex_search(r.err, lines,
                          std::regex("([0-9]+) of [0-9]+ lines come from the file"))) {
      p.status = "PI_SHORT_BODY";
      // From "120 of 400 lines come from the file" this takes 120; a complete picture gets its
      // full height further down.
      p.lines = static_cast<unsigned>(std::stoul(lines[1].str()));
    } else {
      p.status = "PI_OK";
    }
    const std::vector<uint8_t> png = read(png_path);
    files::PngImage image;
    EXPECT_TRUE(holds(files::decode_png(png), image));
    p.width = static_cast<unsigned>(image.width);
    p.height = static_cast<unsigned>(image.height);
    if (!p.lines) p.lines = p.height;
    p.pixels = image.indices;
    // Counts the distinct indices that occur in the pixels, not the palette's entries: a picture
    // drawn in 0 and 7 alone counts 2.
    p.colours =
        static_cast<unsigned>(std::set<uint8_t>(image.indices.begin(), image.indices.end()).size());
    std::vector<uint8_t> palette;
    for (const files::Rgb8& e : image.palette) {
      // Brings 8-bit channels back to the range 0 to 15, flattened as red, green, blue: 187 / 17
      // is 11 and 255 / 17 is 15.
      for (const uint8_t v : {e.r, e.g, e.b}) palette.push_back(static_cast<uint8_t>(v / 17));
    }
    p.palette = palette;
    // The lambda outlives image, so it owns a shared copy of the RGBA bytes. At width 640 the
    // alpha of pixel (2, 1) is byte (640 + 2) * 4 + 3 = 2571.
    const auto rgba = std::make_shared<std::vector<uint8_t>>(image.rgba);
    const int width = image.width;
    p.alpha_at = [rgba, width](int x, int y) -> std::optional<int> {
      return (*rgba)[(std::size_t(y) * width + std::size_t(x)) * 4 + 3];
    };
    const files::PngExtras extras =
        files::read_extras(png, {pitool::COMMENT_CHUNK, pitool::HEADER_CHUNK, pitool::PHYS_CHUNK});
    pitool::HeaderFields fields;
    EXPECT_TRUE(holds(pitool::fields_from_png(extras), fields));
    p.comment = fields.comment.value_or("");
    p.text = "";
    for (const files::PngText& t : extras.texts) {
      if (t.keyword == pitool::COMMENT_KEYWORD) p.text = t.text;
    }
    p.position = fields.position
                     ? std::optional(std::pair<int, int>{fields.position->x, fields.position->y})
                     : std::nullopt;
    p.transparent = fields.transparent ? int{*fields.transparent} : -1;
    const auto aspect = fields.aspect.value_or(std::array<uint8_t, 2>{0, 0});
    p.aspect = std::pair<int, int>{aspect[0], aspect[1]};
    p.shape = std::pair<int, int>{1, 1};
    for (const files::PngChunk& chunk : extras.chunks) {
      // A pHYs chunk is two big-endian four-byte numbers and a unit byte; the size test keeps
      // word(4) within the data.
      if (chunk.name != pitool::PHYS_CHUNK || chunk.data.size() != 9) continue;
      const auto word = [&](std::size_t at) {
        return int(chunk.data[at]) << 24 | int(chunk.data[at + 1]) << 16 |
               int(chunk.data[at + 2]) << 8 | int(chunk.data[at + 3]);
      };
      // A pixel is 1/across wide and 1/down tall.
      const int across = word(0);
      const int down = word(4);
      const int common = std::gcd(across, down);
      // The numbers are pixels per unit, so the shape swaps them: across 4 and down 2 reduce by 2
      // to a pixel 1 wide and 2 tall. The divisor is 0 only when both are 0, and the shape then
      // stays square.
      if (common != 0) p.shape = std::pair<int, int>{down / common, across / common};
    }
    return p;
  }

  static std::string first_match(const std::string& text, const std::regex& pattern) {
    std::smatch m;
    return std::regex_search(text, m, pattern) ? m.str() : std::string();
  }

  void expect_holds(const Case& c, const picture_cases::Checked& checked) {
    // Failures are added without stopping, so one run shows every key of the case that is wrong.
    for (const std::string& f : picture_cases::failures(c, checked, NOT_TOLD, std::cout)) {
      ADD_FAILURE() << f;
    }
  }
};

TEST_P(PitoolCases, Holds) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.name + ": " + c.what);
  if (c.action == "read" || c.action == "refuse_read") {
    const Picture p = read_pi(table_file(c.file));
    if (c.action == "refuse_read") {
      EXPECT_FALSE(p.pixels) << "a picture from a refused file";
    }
    expect_holds(c, picture_cases::check(c, p));
  } else if (c.action == "round_trip") {
    // Through the PNG and back: decode, then encode what decode wrote.
    const Picture read = read_pi(table_file(c.file));
    // Must run before the second read_pi, which overwrites read.png with the picture decoded from
    // again.pi.
    const Result encoded = run({"encode", path("read.png"), path("again.pi")});
    ASSERT_EQ(encoded.code, 0) << encoded.err;
    const Picture written = read_pi(path("again.pi"));
    expect_holds(c, picture_cases::check(c, read));
    expect_holds(c, picture_cases::check(c, written));
    // Beyond matching the table one by one, the two pictures are compared with each other.
    expect_holds(c, picture_cases::kept_faults(c, read, written));
  } else if (c.action == "write" || c.action == "refuse_write") {
    std::vector<std::string> args = {"encode", table_file(c.file), path("written.pi")};
    std::string text;
    if (c.has("given_text")) {
      text = picture_cases::from_hex(c.value("given_text"));
      args.insert(args.end(), {"--comment", text});
    }
    // Text in a UTF-8 locale, as a user types it.
    const Locale locale(c.has("given_text") ? "C.UTF-8" : nullptr);
    // The locale object is still alive here, so pitool runs under the chosen variables; they are
    // restored when this branch ends.
    const Result r = run(args);
    if (c.action == "write") {
      ASSERT_EQ(r.code, 0) << r.err;
      expect_holds(c, picture_cases::check(c, read_pi(path("written.pi"))));
    } else {
      EXPECT_NE(r.code, 0) << "a file written of a picture to refuse";
      // A refusal must leave no output behind, and its message must contain the words the table
      // gives.
      EXPECT_FALSE(fs::exists(path("written.pi")));
      EXPECT_NE(r.err.find(c.value("says")), std::string::npos) << r.err;
    }
  } else {
    // A misspelt action in the table fails here instead of passing with nothing checked.
    FAIL() << "an action the runner does not know: " << c.action;
  }
}

// The case's name becomes part of the test's name, so names in the table must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PitoolCases, testing::ValuesIn(picture_cases::read_cases(TABLE)),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace pitool_test
