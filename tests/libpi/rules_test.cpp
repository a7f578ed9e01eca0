// The rules every surface shares beyond the table's rows: what counts as UTF-8, what a
// read-then-write keeps of a comment, and where the transparent pixels' colour number goes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/picture_colours/comment_text.h"
#include "tools/picture_colours/numbering.h"
#include "tools/picture_colours/picture_colours.h"

namespace {

TEST(CommentRule, Utf8IsWholeShortestSequencesOnly) {
  const struct {
    const char* what;
    std::string bytes;
    bool utf8;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "plain words", true},
      {"two bytes", "caf\xc3\xa9", true},
      {"four bytes", "\xf0\x9f\x98\x80", true},
      {"Shift-JIS", "\x83\x65\x83\x58\x83\x67", false},
      {"overlong", "\xc0\xaf", false},
      {"overlong of three", "\xe0\x80\xaf", false},
      {"a surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut at the end", "ok\xe3\x83", false},
      {"a lone continuation", "\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(picture_colours::is_utf8(c.bytes), c.utf8);
  }
}

TEST(CommentRule, AReadThenWriteKeepsTheBytesUntilTheTextChanges) {
  using picture_colours::comment_as_text;
  using picture_colours::comment_to_write;
  const std::string sjis = "\x83\x65\x83\x58\x83\x67";
  const std::string neither = "\x80\xff\x41\xfd";
  EXPECT_EQ(comment_to_write(comment_as_text(sjis), sjis), sjis);
  EXPECT_EQ(comment_to_write(comment_as_text(neither), neither), neither);
  // Changed: written by the rule for text, Shift-JIS where it can be.
  EXPECT_EQ(comment_to_write(comment_as_text(sjis) + "!", sjis), sjis + "!");
  EXPECT_EQ(comment_to_write("caf\xc3\xa9", sjis), "caf\xc3\xa9");
  // Nothing read: the text alone.
  EXPECT_EQ(comment_to_write("\xe3\x83\x86", ""), "\x83\x65");
  // Undecodable bytes show as U+FFFD, and that text is not taken for the bytes.
  EXPECT_EQ(comment_as_text(neither),
            "\xef\xbf\xbd\xef\xbf\xbd"
            "A\xef\xbf\xbd");
}

std::vector<uint8_t> rgba_of(const std::vector<std::array<uint8_t, 4>>& pixels) {
  std::vector<uint8_t> out;
  for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TransparencyRule, TheTransparentPixelsTakeAColourNumberOfTheirOwn) {
  // Fifteen opaque colours of their own and transparent pixels of two colours: sixteen.
  std::vector<std::array<uint8_t, 4>> pixels;
  for (uint8_t c = 0; c < 15; ++c) {
    pixels.push_back({static_cast<uint8_t>(17 * c), 17, 34, 255});
  }
  pixels.push_back({0, 0, 0, 0});
  pixels.push_back({255, 255, 255, 127});
  const std::vector<uint8_t> rgba = rgba_of(pixels);
  const auto made = picture_colours::from_rgba(17, 1, rgba.data(), 17 * 4);
  ASSERT_TRUE(made) << made.error().message;
  const picture_colours::Numbered& out = *made;
  ASSERT_EQ(out.transparent, 15);
  EXPECT_EQ(out.pixels[15], 15);
  EXPECT_EQ(out.pixels[16], 15);
  EXPECT_EQ(std::set<uint8_t>(out.pixels.begin(), out.pixels.begin() + 15).count(15), 0u);

  // One opaque colour more has no room.
  pixels.push_back({255, 255, 255, 128});
  const std::vector<uint8_t> more = rgba_of(pixels);
  const auto refused = picture_colours::from_rgba(18, 1, more.data(), 18 * 4);
  ASSERT_FALSE(refused);
  const std::string& error = refused.error().message;
  EXPECT_EQ(refused.error().kind, pi::Fault::Kind::bad_file);
  EXPECT_NE(error.find("17 colours, the transparent one included"), std::string::npos) << error;
}

TEST(TransparencyRule, OfDefaultColoursTheTransparentNumberIsOneTheyLeave) {
  // Black and white of the default palette stay at their numbers; the transparent pixels take
  // the first number neither has.
  const std::vector<uint8_t> rgba = rgba_of({{0, 0, 0, 255}, {255, 255, 255, 255}, {9, 9, 9, 0}});
  const auto made = picture_colours::from_rgba(3, 1, rgba.data(), 12);
  ASSERT_TRUE(made) << made.error().message;
  const picture_colours::Numbered& out = *made;
  ASSERT_GE(out.transparent, 0);
  EXPECT_NE(out.pixels[2], out.pixels[0]);
  EXPECT_NE(out.pixels[2], out.pixels[1]);
  EXPECT_EQ(out.pixels[2], out.transparent);
  for (int c = 0; c < out.transparent; ++c) {
    EXPECT_TRUE(c == out.pixels[0] || c == out.pixels[1]) << c << " was free";
  }
}

TEST(TransparencyRule, APalettesTransparentEntriesBecomeOne) {
  const std::vector<picture_colours::Rgb> palette = {{0, 0, 0}, {1, 2, 3}, {255, 0, 0}, {7, 7, 7}};
  // One transparent entry keeps its index, though its colour is no level.
  {
    const uint8_t indices[] = {0, 1, 2};
    const std::vector<picture_colours::Rgb> three(palette.begin(), palette.begin() + 3);
    const auto made = picture_colours::from_indexed(3, 1, indices, 3, three, {255, 0, 255});
    ASSERT_TRUE(made) << made.error().message;
    const picture_colours::Numbered& out = *made;
    EXPECT_EQ(out.transparent, 1);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{0, 1, 2}));
  }
  // Two: their pixels share one number, the picture's transparent colour.
  {
    const uint8_t indices[] = {0, 1, 2, 3};
    const auto made = picture_colours::from_indexed(4, 1, indices, 4, palette, {255, 0, 255, 10});
    ASSERT_TRUE(made) << made.error().message;
    const picture_colours::Numbered& out = *made;
    ASSERT_GE(out.transparent, 0);
    EXPECT_EQ(out.pixels[1], out.transparent);
    EXPECT_EQ(out.pixels[3], out.transparent);
    EXPECT_NE(out.pixels[0], out.transparent);
    EXPECT_NE(out.pixels[2], out.transparent);
  }
}

// Every refusal of the shared numbering is a bad_file fault that says what is wrong, so that each
// surface passes it on as it is (Qt's, Pillow's and pitool's words are the same).
TEST(NumberingRule, EachRefusalIsABadFileThatSaysWhy) {
  using picture_colours::Rgb;
  const std::vector<uint8_t> wide(1281 * 3, 0);
  std::vector<uint8_t> ramp;  // 17 colours of levels
  for (int c = 0; c < 17; ++c) ramp.insert(ramp.end(), {static_cast<uint8_t>(c * 17 % 256), 0, 0});
  ramp[16 * 3 + 1] = 17;
  const std::vector<uint8_t> off_level = {0, 0, 0, 1, 2, 3};
  const uint8_t beyond[] = {0, 2};
  const std::vector<Rgb> two = {{0, 0, 0}, {17, 17, 17}};
  const std::vector<Rgb> rounded = {{0, 0, 0}, {1, 2, 3}};
  const std::string not_levels =
      "is not of 4-bit levels (each channel a multiple of 17: 0, 17, "
      "34, ... 255)";
  const struct {
    const char* what;
    pi::Result<picture_colours::Numbered> made;
    std::string says;
  } cases[] = {
      {"too wide", picture_colours::from_colours(1281, 1, wide.data(), wide.size()),
       "width 1281 is outside 1 to 1280"},
      {"no height", picture_colours::from_rgba(1, 0, wide.data(), 4),
       "height 0 is outside 1 to 65535"},
      {"too tall, before any pixel is read",
       picture_colours::from_indexed(1, 65536, beyond, 1, two),
       "height 65536 is outside 1 to 65535"},
      {"17 colours", picture_colours::from_colours(17, 1, ramp.data(), ramp.size()),
       "the picture has 17 colours and a Pi picture holds at most 16"},
      {"a colour off the levels", picture_colours::from_colours(2, 1, off_level.data(), 6),
       "colour #010203 " + not_levels + " at 1,0"},
      {"an index past the palette", picture_colours::from_indexed(2, 1, beyond, 2, two),
       "pixel 1,0 has index 2, past the palette's 2 entries"},
      {"a palette entry off the levels, used or not",
       picture_colours::from_indexed(1, 1, beyond, 1, rounded),
       "palette entry 1, #010203 " + not_levels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.made);
    EXPECT_EQ(c.made.error().kind, pi::Fault::Kind::bad_file);
    EXPECT_EQ(c.made.error().message, c.says);
  }
}

}  // namespace
