// The text screen's character tables: Shift-JIS to JIS, JIS and half-width codes to UTF-8, and
// the glyphs made from the font at build time.
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text_codes.h"
#include "tests/case_name.h"

namespace pc98 {
namespace {

std::vector<uint8_t> from_hex(const char* hex) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return bytes;
}

struct SjisCase {
  uint8_t lead, trail;
  uint16_t jis;
};
std::string case_what(const SjisCase& c) {
  return "sjis_" + test_support::hex(c.lead) + test_support::hex(c.trail);
}

class SjisToJis : public ::testing::TestWithParam<SjisCase> {};

TEST_P(SjisToJis, GivesTheJisCode) {
  const SjisCase& c = GetParam();
  EXPECT_EQ(sjis_to_jis(c.lead, c.trail), c.jis);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SjisToJis,
    ::testing::Values(SjisCase{0x81, 0x40, 0x2121},  // first code of all
                      SjisCase{0x81, 0x7e, 0x215f},  // last trail byte below the 0x7f gap
                      SjisCase{0x81, 0x80, 0x2160},  // first trail byte above it
                      SjisCase{0x81, 0x9e, 0x217e},  // last cell of an odd row
                      SjisCase{0x81, 0x9f, 0x2221},  // first cell of the even row
                      SjisCase{0x82, 0xa0, 0x2422},  // HIRAGANA A
                      SjisCase{0x88, 0x9f, 0x3021},  // first kanji
                      SjisCase{0x9f, 0xfc, 0x5e7e},  // last pair below the 0xa0-0xdf gap
                      SjisCase{0xe0, 0x40, 0x5f21},  // first pair above it
                      SjisCase{0xea, 0xa4, 0x7426}),
    test_support::CaseName{});  // last kanji

// Every valid pair against the C library's own conversion.
TEST(SjisToJisAll, AgreesWithIconvForEveryMappedPair) {
  iconv_t cd = iconv_open("EUC-JP", "SHIFT_JIS");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int compared = 0;
  for (int lead = 0x81; lead <= 0xef; ++lead) {
    if (!sjis_lead(static_cast<uint8_t>(lead))) continue;
    for (int trail = 0x40; trail <= 0xfc; ++trail) {
      if (trail == 0x7f) continue;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char out[8];
      char* ip = in;
      char* op = out;
      std::size_t il = 2, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || sizeof out - ol != 2)
        continue;  // no JIS X 0208 character there
      const uint16_t expected = static_cast<uint16_t>(((out[0] & 0x7f) << 8) | (out[1] & 0x7f));
      ASSERT_EQ(sjis_to_jis(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)), expected)
          << std::hex << lead << " " << trail;
      ++compared;
    }
  }
  iconv_close(cd);
  EXPECT_GT(compared, 6000);
}

TEST(SjisLead, TakesExactlyTheTwoLeadRanges) {
  for (int b = 0; b < 256; ++b) {
    const bool lead = (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
    EXPECT_EQ(sjis_lead(static_cast<uint8_t>(b)), lead) << b;
  }
}

struct JisCase {
  uint16_t jis;
  const char* utf8;
};
std::string case_what(const JisCase& c) {
  return "jis_" + test_support::hex(c.jis, 4);
}

class JisToUtf8 : public ::testing::TestWithParam<JisCase> {};

TEST_P(JisToUtf8, GivesTheCharacter) {
  EXPECT_EQ(jis_to_utf8(GetParam().jis), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, JisToUtf8,
    ::testing::Values(JisCase{0x2121, "\u3000"},  // ideographic space
                      JisCase{0x2140, "\uff3c"},  // full-width backslash
                      JisCase{0x215d, "\u2212"},  // minus sign
                      JisCase{0x2422, "\u3042"},  // あ
                      JisCase{0x2576, "\u30f6"},  // last katakana
                      JisCase{0x2821, "\u2500"},  // first box-drawing character
                      JisCase{0x2d21, "\u2460"},  // ①, of the machine's own row
                      JisCase{0x2d62, "\u2116"},  // №
                      JisCase{0x3021, "\u4e9c"},  // 亜
                      JisCase{0x4f53, "\u8155"},  // 腕, last of the first level
                      JisCase{0x7426, "\u7199"},  // 熙, last of all
                      JisCase{0x2230, "?"},       // unassigned cell
                      JisCase{0x7427, "?"},       // past the last character
                      JisCase{0x2020, "?"},       // outside the rows and cells
                      JisCase{0x7f21, "?"}, JisCase{0x217f, "?"}, JisCase{0x0041, "?"}),
    test_support::CaseName{});

struct HalfCase {
  uint8_t code;
  const char* utf8;
};
std::string case_what(const HalfCase& c) {
  return "code_" + test_support::hex(c.code);
}

class HalfToUtf8 : public ::testing::TestWithParam<HalfCase> {};

TEST_P(HalfToUtf8, GivesTheCharacter) {
  EXPECT_EQ(half_to_utf8(GetParam().code), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Codes, HalfToUtf8,
                         ::testing::Values(HalfCase{0x20, " "}, HalfCase{0x41, "A"},
                                           HalfCase{0x5c, "\\"}, HalfCase{0x7e, "~"},
                                           HalfCase{0xa1, "\uff61"}, HalfCase{0xb1, "\uff71"},
                                           HalfCase{0xdf, "\uff9f"}, HalfCase{0x00, "?"},
                                           HalfCase{0x7f, "?"}, HalfCase{0x80, "?"},
                                           HalfCase{0xa0, "?"}, HalfCase{0xe0, "?"}),
                         test_support::CaseName{});

// Glyphs as the font has them (top row first, bit 7 leftmost).
TEST(Glyphs, HalfWidthGlyphsAreTheFontsOwn) {
  const auto a = from_hex("0000000018242442427E424242420000");
  EXPECT_EQ(0, std::memcmp(glyph_half('A'), a.data(), 16));
  const auto ka = from_hex("00007F01090A0A080808081010202000");  // ｱ
  EXPECT_EQ(0, std::memcmp(glyph_half(0xb1), ka.data(), 16));
  const std::array<uint8_t, 16> blank{};
  EXPECT_EQ(0, std::memcmp(glyph_half(' '), blank.data(), 16));
  EXPECT_EQ(0, std::memcmp(glyph_half(0x80), blank.data(), 16)) << "a code without a character";
  EXPECT_EQ(0, std::memcmp(glyph_half(0x01), blank.data(), 16)) << "a control code";
}

TEST(Glyphs, FullWidthGlyphsAreTheFontsOwn) {
  const auto kanji =
      from_hex("00003FFE0220022002201FFC12241224122412241FFC0220022002207FFF0000");  // 亜
  EXPECT_EQ(0, std::memcmp(glyph_full(0x3021), kanji.data(), 32));
  const auto backslash =
      from_hex("0000400020001000080004000200010000800040002000100008000400020000");  // ＼
  EXPECT_EQ(0, std::memcmp(glyph_full(0x2140), backslash.data(), 32));
}

TEST(Glyphs, AHalfWidthOnlyCharacterIsCentred) {
  // The minus sign has only an 8-wide glyph: its row 9 is 0x7e, so 0x07e0 in 16 pixels.
  const uint8_t* g = glyph_full(0x215d);
  for (int row = 0; row < 16; ++row) {
    const unsigned bits = g[row * 2] << 8 | g[row * 2 + 1];
    EXPECT_EQ(bits, row == 9 ? 0x07e0u : 0u) << "row " << row;
  }
}

TEST(Glyphs, ABoxDrawingCharacterReachesBothEdges) {
  const uint8_t* g = glyph_full(0x2821);  // ─
  bool left = false, right = false;
  for (int row = 0; row < 16; ++row) {
    left = left || (g[row * 2] & 0x80);
    right = right || (g[row * 2 + 1] & 0x01);
  }
  EXPECT_TRUE(left && right);
}

TEST(Glyphs, CodesWithoutAGlyphGiveOneNonBlankBox) {
  const uint8_t* box = glyph_full(0x2230);
  int set = 0;
  for (int i = 0; i < 32; ++i) set += __builtin_popcount(box[i]);
  EXPECT_GT(set, 20);
  for (uint16_t jis : {0x7427, 0x2020, 0x7f7f, 0x0000, 0xffff})
    EXPECT_EQ(0, std::memcmp(glyph_full(static_cast<uint16_t>(jis)), box, 32)) << jis;
  EXPECT_NE(0, std::memcmp(glyph_full(0x3021), box, 32));
}

// Every JIS X 0208 character (rows 1-8 and 16-84, and the machine's own row 13) has a glyph.
TEST(Glyphs, EveryKnownCharacterHasItsOwnGlyph) {
  const uint8_t* box = glyph_full(0x2230);
  int characters = 0;
  for (int row = 0x21; row <= 0x7e; ++row) {
    for (int cell = 0x21; cell <= 0x7e; ++cell) {
      const auto jis = static_cast<uint16_t>(row << 8 | cell);
      if (jis_to_utf8(jis) == "?") continue;
      ++characters;
      EXPECT_NE(0, std::memcmp(glyph_full(jis), box, 32)) << std::hex << jis;
    }
  }
  EXPECT_EQ(characters, 6879 + 83);
}

}  // namespace
}  // namespace pc98
