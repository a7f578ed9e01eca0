// pitool's switches over the transparency rule the table holds every surface to: --opaque and
// --strip leave it out, --transparent stands over the alpha, --quantize keeps it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "files/png.h"
#include "tests/holds.h"
#include "tests/pitool/cli_run.h"

namespace pitool_test {
namespace {

using Transparency = InFolder<>;

const std::string TABLE_FOLDER = BMICHECK_CASES_FOLDER;

// The PNG pitool decode makes of a Pi file.
files::PngImage decoded(const std::string& pi, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {"decode", pi, "-"};
  args.insert(args.end(), options.begin(), options.end());
  const Result r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  files::PngImage image;
  EXPECT_TRUE(holds(files::decode_png(r.out_bytes), image));
  return image;
}

std::string record(const std::string& pi) {
  const std::string info = run({"info", pi}).out;
  const std::size_t at = info.find("transparent colour: ");
  return at == std::string::npos ? "" : info.substr(at + 20, info.find('\n', at) - at - 20);
}

TEST_F(Transparency, EachSwitchOverTheSpritesAlpha) {
  const std::string sprite = TABLE_FOLDER + "/sprite.png";
  const struct {
    std::vector<std::string> options;
    std::string record;  // "some": a record, whichever colour
    int corner_alpha;    // of pixel 0,0, clear in the PNG
  } cases[] = {
      {{}, "some", 0},
      {{"--opaque"}, "none", 255},
      {{"--strip"}, "none", 255},
      {{"--transparent", "9"}, "9", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "no option" : c.options[0]);
    std::vector<std::string> args = {"encode", sprite, path("s.pi")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string got = record(path("s.pi"));
    if (c.record == "some") {
      EXPECT_NE(got, "none");
    } else {
      EXPECT_EQ(got, c.record);
    }
    const files::PngImage image = decoded(path("s.pi"));
    EXPECT_EQ(image.rgba[3], c.corner_alpha);
    // The red square stays opaque whatever the switch.
    EXPECT_EQ(image.rgba[(3 * 8 + 3) * 4 + 3], 255);
  }
}

// Of more than 16 colours with transparent pixels, --quantize reduces the opaque ones to 15 and
// keeps the transparent ones as the sixteenth.
TEST_F(Transparency, QuantizeKeepsTheTransparentPixels) {
  const int width = 40;
  const int height = 4;
  std::vector<uint8_t> rgba(std::size_t{width} * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(6 * x);
      p[1] = static_cast<uint8_t>(60 * y);
      p[2] = 200;
      p[3] = x % 5 == 0 ? 0 : 255;
    }
  }
  write(dir / "many.png", files::encode_png_rgba(width, height, rgba.data()));
  const Result r = run({"encode", path("many.png"), path("m.pi"), "--quantize"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(record(path("m.pi")), "none");
  const files::PngImage image = decoded(path("m.pi"));
  std::set<uint8_t> used(image.indices.begin(), image.indices.end());
  EXPECT_LE(used.size(), 16u);
  for (int i = 0; i < width * height; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(image.rgba[std::size_t(i) * 4 + 3], i % width % 5 == 0 ? 0 : 255);
  }
}

TEST_F(Transparency, DecodeOpaqueKeepsTheRecordButShowsNoneClear) {
  const std::string pi = TABLE_FOLDER + "/transparent.pi";
  EXPECT_EQ(decoded(pi).rgba[3], 0);
  const files::PngImage opaque = decoded(pi, {"--opaque"});
  EXPECT_EQ(opaque.rgba[3], 255);
  // The record itself is still in the PNG's header chunk: encode writes it back.
  const Result again = run({"decode", pi, path("o.png"), "--opaque"});
  ASSERT_EQ(again.code, 0) << again.err;
  ASSERT_EQ(run({"encode", path("o.png"), path("o.pi")}).code, 0);
  EXPECT_EQ(record(path("o.pi")), "0");
}

}  // namespace
}  // namespace pitool_test
