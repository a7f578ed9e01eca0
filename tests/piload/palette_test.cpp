// Display mode, palette and fade: the port writes of each form and their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/piload/loader_fixture.h"

namespace piload_test {
namespace {

// Two digits at least, zero-padded and in lower case, so that the text compares equal to the value
// part of a trace line: 5 gives "05" and 38 gives "26".
std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

// A palette whose colour c has red c, green 15 - c and blue c.
PiFile ramp_picture() {
  // Green runs against red and blue so that a green value sent to another component's port shows
  // up in the comparison.
  PiFile file;
  file.palette.clear();
  // The file holds a level in the high four bits of each byte, hence the shifts: colour 3 is
  // stored as 30 c0 30.
  for (int c = 0; c < 16; ++c) {
    file.palette.insert(file.palette.end(),
                        {uint8_t(c << 4), uint8_t((15 - c) << 4), uint8_t(c << 4)});
  }
  file.body = plain_body();
  return file;
}

// Base of every suite here. It reduces the trace to the palette ports, so that the expected lists
// need not mention the file calls and pixel writes of the same load.
class Palette : public LoaderTest {
 protected:
  // The palette port writes of the trace, in order.
  std::vector<std::string> palette_writes() {
    std::vector<std::string> out;
    for (const std::string& line : trace_lines()) {
      // rfind with start position 0 can match only at the beginning of the line, which makes it a
      // prefix test. The four ports are a8 for the entry number, aa for green, ac for red and ae
      // for blue.
      if (line.rfind("out a8", 0) == 0 || line.rfind("out aa", 0) == 0 ||
          line.rfind("out ac", 0) == 0 || line.rfind("out ae", 0) == 0) {
        out.push_back(line);
      }
    }
    return out;
  }
};

// The table is indexed by the stored level, not by the colour number. Each value is level * stored
// / 100 with the fraction dropped: at fade level 40, stored level 8 gives 320 / 100 = 3.
struct FadeCase {
  int16_t level;
  std::vector<int> written;  // the value written for each stored level 0-15
};

class FadeLevels : public Palette, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(FadeLevels, ScaleEveryComponentByTable) {
  const FadeCase& c = GetParam();
  start_trace();
  ASSERT_EQ(load(ramp_picture().bytes(), 0, 0, c.level, OPT_SET_PALETTE), PI_OK);
  std::vector<std::string> expected;
  // Plain form: entry number, red, green, blue. Colour i has red and blue at level i and green at
  // 15 - i, so at fade level 20 entry 5 sends red 1, green 2, blue 1.
  for (int i = 0; i < 16; ++i) {
    expected.push_back("out a8 " + hex(i));
    expected.push_back("out ac " + hex(c.written[i]));       // red
    expected.push_back("out aa " + hex(c.written[15 - i]));  // green
    expected.push_back("out ae " + hex(c.written[i]));       // blue
  }
  // Comparing whole lists also fixes the count at 64 writes and rules out a second pass over the
  // palette.
  EXPECT_EQ(palette_writes(), expected);
  // The registers keep bits 3-0 of what was written.
  EXPECT_EQ(pc98::machine().display.palette[15].red, c.written[15] & 15);
}

// At 255 a stored 15 goes out as 38, 0x26, of which the register keeps 6.
INSTANTIATE_TEST_SUITE_P(
    Levels, FadeLevels,
    ::testing::Values(FadeCase{0, std::vector<int>(16, 0)},
                      FadeCase{20, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3}},
                      FadeCase{40, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6}},
                      FadeCase{60, {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7, 8, 9}},
                      FadeCase{80, {0, 0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12}},
                      FadeCase{100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                      // Nothing is clamped above 100.
                      FadeCase{120, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 18}},
                      FadeCase{255, {0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 28, 30, 33, 35, 38}}),
    [](const auto& info) { return std::to_string(info.param.level); });

// Stored levels 0-15 go in; the bytes expected at the ports are 0x00 or 0xff. The output fields
// stand in the order the ports are written: blue, red, green.
struct LumaCase {
  int16_t level;
  uint8_t red, green, blue;
  uint8_t blue_out, red_out, green_out;
};
std::string case_what(const LumaCase& c) {
  return "level_" + test_support::number(c.level) + "_levels_" + std::to_string(c.red) + "_" +
         std::to_string(c.green) + "_" + std::to_string(c.blue);
}

class Luminance : public Palette, public ::testing::WithParamInterface<LumaCase> {};

TEST_P(Luminance, GivesTheBrightestEntriesTheDarkestColours) {
  const LumaCase& c = GetParam();
  PiFile file = ramp_picture();
  // All sixteen entries get the same colour, so each must produce the same three component bytes.
  // The ramp's own levels are overwritten; only its body and size stay in use.
  for (int i = 0; i < 16; ++i) {
    file.palette[3 * i] = static_cast<uint8_t>(c.red << 4);
    file.palette[3 * i + 1] = static_cast<uint8_t>(c.green << 4);
    file.palette[3 * i + 2] = static_cast<uint8_t>(c.blue << 4);
  }
  start_trace();
  ASSERT_EQ(load(file.bytes(), 0, 0, c.level, OPT_SET_PALETTE | OPT_LUMA_PALETTE), PI_OK);
  const auto writes = palette_writes();
  // Fatal on a mismatch, because the loop below indexes up to writes[63].
  ASSERT_EQ(writes.size(), 64u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(writes[4 * i], "out a8 " + hex(i));
    EXPECT_EQ(writes[4 * i + 1], "out ae " + hex(c.blue_out));
    EXPECT_EQ(writes[4 * i + 2], "out ac " + hex(c.red_out));
    EXPECT_EQ(writes[4 * i + 3], "out aa " + hex(c.green_out));
  }
}

// The fade level takes part in the choice: black turns every component on at 100 but red alone at
// 40.
INSTANTIATE_TEST_SUITE_P(Entries, Luminance,
                         ::testing::Values(LumaCase{100, 0, 0, 0, 0xff, 0xff, 0xff},
                                           LumaCase{100, 15, 15, 15, 0x00, 0x00, 0x00},
                                           LumaCase{100, 15, 0, 0, 0xff, 0x00, 0xff},
                                           LumaCase{100, 7, 7, 7, 0x00, 0x00, 0xff},
                                           LumaCase{100, 0, 15, 0, 0xff, 0xff, 0x00},
                                           LumaCase{40, 0, 0, 0, 0x00, 0xff, 0x00},
                                           LumaCase{40, 15, 15, 0, 0x00, 0x00, 0x00}),
                         test_support::CaseName{});

struct ModeCase {
  uint8_t aspect_first, aspect_second;
  std::vector<std::string> calls;
  bool lines_200;
};
std::string case_what(const ModeCase& c) {
  return "aspect_" + test_support::hex(c.aspect_first) + "_" + test_support::hex(c.aspect_second);
}

class DisplayMode : public Palette, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DisplayMode, FollowsTheAspectBytesBeforeThePaletteAndThePixels) {
  const ModeCase& c = GetParam();
  PiFile file = ramp_picture();
  file.aspect[0] = c.aspect_first;
  file.aspect[1] = c.aspect_second;
  start_trace();
  ASSERT_EQ(load(file.bytes(), 0, 0, 100, OPT_SET_PALETTE | OPT_SET_MODE), PI_OK);
  const auto lines = trace_lines();
  std::vector<std::string> calls;
  // The trace's size stands for "not seen". Without a palette write first_palette keeps that
  // value, and the check that it comes before the pixels fails.
  size_t last_call = 0, first_palette = lines.size(), first_pixels = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("int 18", 0) == 0 || line.rfind("out 68", 0) == 0 ||
        line.rfind("out 6a", 0) == 0) {
      calls.push_back(line);
      last_call = i;
    }
    if (line.rfind("out a8", 0) == 0) first_palette = std::min(first_palette, i);
    if (line.rfind("out 7c", 0) == 0) first_pixels = std::min(first_pixels, i);
  }
  EXPECT_EQ(calls, c.calls);
  EXPECT_LT(last_call, first_palette);
  EXPECT_LT(first_palette, first_pixels);
  EXPECT_EQ((area().state_flags & pi::FLAG_200_LINES) != 0, c.lines_200);
  // Lines are placed as in the 400-line display.
  EXPECT_EQ(pixel(1, 3), 15);
  EXPECT_EQ(pixel(1, 4), 0);
}

// Shared by every aspect pair but 2, 1. The reversed pair 1, 2 shows that the order of the bytes
// counts, not just their being unequal.
const std::vector<std::string> MODE_400 = {"int 18 42 c0", "int 18 40", "out 6a 01"};
INSTANTIATE_TEST_SUITE_P(
    Aspects, DisplayMode,
    ::testing::Values(ModeCase{2, 1, {"int 18 42 80", "out 68 08", "int 18 40", "out 6a 01"}, true},
                      ModeCase{1, 2, MODE_400, false}, ModeCase{2, 2, MODE_400, false},
                      ModeCase{0, 0, MODE_400, false}, ModeCase{1, 1, MODE_400, false}),
    test_support::CaseName{});

TEST_F(Palette, WithoutItsOptionsTheDisplayIsNotTouched) {
  start_trace();
  ASSERT_EQ(load(ramp_picture().bytes(), 0, 0, 100, 0), PI_OK);
  for (const std::string& line : trace_lines()) {
    EXPECT_NE(line.rfind("int 18", 0), 0u) << line;
    // Port a8 is enough to look for, since both palette forms start each entry with it.
    EXPECT_NE(line.rfind("out a8", 0), 0u) << line;
  }
}

TEST_F(Palette, TheFadeSendsTheLastLoadsPaletteInItsForm) {
  ASSERT_EQ(load(ramp_picture().bytes(), 0, 0, 100, OPT_SET_PALETTE), PI_OK);
  start_trace();
  // 276 is 0x114; its low byte, 20, is the level expected to be kept and used.
  pi_fade(20 + 256);
  EXPECT_EQ(area().fade_level, 20);
  const auto plain = palette_writes();
  ASSERT_EQ(plain.size(), 64u);
  // Entry 15 starts at write 60 and its red follows; 15 * 20 / 100 = 3.
  EXPECT_EQ(plain[4 * 15 + 1], "out ac 03");  // red 15 at level 20
  EXPECT_EQ(trace_lines().size(), 64u) << "no file, no pixel";

  PiFile file = ramp_picture();
  file.palette.assign(48, 0);
  ASSERT_EQ(load(file.bytes(), 0, 0, 100, OPT_SET_PALETTE | OPT_LUMA_PALETTE), PI_OK);
  // Drops the lines of the second load, which sent its own palette, so that the 64 writes counted
  // next are the fade's alone.
  restart_trace();
  pi_fade(40);
  const auto luma = palette_writes();
  ASSERT_EQ(luma.size(), 64u);
  EXPECT_EQ(luma[1], "out ae 00");  // black at 40 gives code 2: red alone
  EXPECT_EQ(luma[2], "out ac ff");
  EXPECT_EQ(luma[3], "out aa 00");
}

// A load refused for its magic leaves the palette bytes as the buffer held them, which need not
// be levels: the fade takes each byte's low four bits.
struct HeldPaletteCase {
  const char* what;
  uint8_t high_bits;  // ORed into every palette byte the buffer holds
  int16_t level;
};

class HeldPalette : public Palette, public ::testing::WithParamInterface<HeldPaletteCase> {};

TEST_P(HeldPalette, AfterALoadRefusedForItsMagicTheFadeSendsWhatTheWorkAreaHolds) {
  const HeldPaletteCase& c = GetParam();
  void* buffer = work();
  // Must come before the refused load, as these are the bytes the fade is expected to find
  // afterwards.
  for (int i = 0; i < 48; ++i) area().palette[i] = static_cast<uint8_t>(c.high_bits | i % 16);
  pc98::serve_file("PIC.PI", {'P', 'I', 0x1a, 0});
  ASSERT_EQ(load_again(buffer), PI_NOT_PI);
  start_trace();
  pi_fade(c.level);
  const auto writes = palette_writes();
  ASSERT_EQ(writes.size(), 64u);
  for (int entry = 0; entry < 16; ++entry) {
    // The byte index modulo 16 is the level stored there, without high_bits. Entry 5 covers bytes
    // 15, 16 and 17, levels 15, 0 and 1, which at 60 go out as 9, 0 and 0.
    const auto scaled = [&](int byte) { return hex(byte % 16 * c.level / 100); };
    EXPECT_EQ(writes[4 * entry], "out a8 " + hex(entry));
    EXPECT_EQ(writes[4 * entry + 1], "out ac " + scaled(3 * entry)) << "entry " << entry;
    EXPECT_EQ(writes[4 * entry + 2], "out aa " + scaled(3 * entry + 1)) << "entry " << entry;
    EXPECT_EQ(writes[4 * entry + 3], "out ae " + scaled(3 * entry + 2)) << "entry " << entry;
  }
}

// The last case tells masking before scaling from no masking: byte 0x1f at 60 must give 15 * 60 /
// 100 = 9, where the whole byte would give 18.
INSTANTIATE_TEST_SUITE_P(Bytes, HeldPalette,
                         ::testing::Values(HeldPaletteCase{"levels", 0x00, 100},
                                           HeldPaletteCase{"high bits set", 0xf0, 100},
                                           HeldPaletteCase{"bit 4 set, faded", 0x10, 60}),
                         test_support::CaseName{});

}  // namespace
}  // namespace piload_test
