// The plane output: packing, edge bytes, transparency, the move to page 1, the end of a load
// inside the picture, and bytes that would fall outside the plane window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "piload/pipeline.h"
#include "piload/plane_writer.h"
#include "tests/case_name.h"
#include "tests/piload/loader_fixture.h"

namespace piload_test {
namespace {

inline constexpr int BACKGROUND = 9;

// A picture of these colours (lines of `width`, as many as the groups need).
PiFile literal(uint16_t width, uint16_t height, const std::vector<uint8_t>& colours) {
  PiFile file;
  file.width = width;
  file.height = height;
  file.body = literal_body(colours);
  return file;
}

size_t decoded_lines(uint16_t height) {
  return (height + 3u) / 4 * 4;
}

class Planes : public LoaderTest {
 protected:
  // Every pixel of the lines from `top` on, over the whole screen width: the picture's colour
  // inside it (unless `transparent` and of that colour), the background everywhere else.
  void expect_drawn(int x, int top, uint16_t width, uint16_t height,
                    const std::vector<uint8_t>& colours, int transparent = -1) {
    for (int y = top > 0 ? top - 1 : 0; y < std::min(400, top + height + 1); ++y) {
      for (int sx = 0; sx < 640; ++sx) {
        int expected = BACKGROUND;
        const int line = y - top;
        if (line >= 0 && line < height && sx >= x && sx < x + width) {
          const int colour = colours[line * width + (sx - x)];
          if (colour != transparent) expected = colour;
        }
        ASSERT_EQ(pixel(sx, y), expected) << "pixel " << sx << ", " << y;
      }
    }
  }
};

TEST_F(Planes, PacksEightPixelsIntoTheFourPlanes) {
  std::vector<uint8_t> colours = {1, 2, 3, 4, 5, 6, 7, 15};
  colours.resize(8 * 4, 0);
  ASSERT_EQ(load(literal(8, 4, colours).bytes()), PI_OK);
  const auto& planes = pc98::machine().pages[0].planes;
  EXPECT_EQ(planes[0][0], 0xab);
  EXPECT_EQ(planes[1][0], 0x67);
  EXPECT_EQ(planes[2][0], 0x1f);
  EXPECT_EQ(planes[3][0], 0x01);
}

// Every start bit with widths from 1 to 17 and a few longer ones: the pixels of the picture are
// drawn, and every other pixel of the bytes it touches keeps its colour.
TEST_F(Planes, EdgeBytesKeepThePixelsOutsideThePicture) {
  for (int first_bit = 0; first_bit < 8; ++first_bit) {
    for (uint16_t width :
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 33, 600}) {
      SCOPED_TRACE("x " + std::to_string(8 + first_bit) + ", width " + std::to_string(width));
      pc98::reset();
      fill_page(BACKGROUND);
      const uint16_t height = 3;
      const auto colours = random_colours(width * 8 + first_bit, width * decoded_lines(height));
      ASSERT_EQ(load(literal(width, height, colours).bytes(), 8 + first_bit, 5, 100, 0), PI_OK);
      expect_drawn(8 + first_bit, 5, width, height, colours);
      if (HasFatalFailure()) return;
    }
  }
}

// The charger's mode and tiles around a line: a left edge byte, a full byte and a right edge
// byte each in their form.
TEST_F(Planes, UsesTheChargerOnlyForEdgeBytesWithoutTransparency) {
  struct Case {
    int16_t x;
    uint16_t width;
    std::vector<std::string> ports;  // per line
  };
  const std::vector<std::string> edge = {"out 7c c0", "out 7e", "out 7e",
                                         "out 7e",    "out 7e", "out 7c 00"};
  std::vector<std::string> x3_width20 = edge;
  x3_width20.push_back("out 7c 00");  // after the full byte
  x3_width20.insert(x3_width20.end(), edge.begin(), edge.end());
  std::vector<std::string> narrow = edge;  // one byte masked on both sides
  narrow.push_back("out 7c 00");
  const std::vector<Case> cases = {{0, 640, {"out 7c 00"}}, {3, 20, x3_width20}, {2, 3, narrow}};
  for (const Case& c : cases) {
    pc98::reset();
    restart_trace();
    const uint16_t height = 2;
    ASSERT_EQ(
        load(literal(c.width, height, random_colours(1, c.width * 4)).bytes(), c.x, 0, 100, 0),
        PI_OK);
    std::vector<std::string> expected;
    for (int line = 0; line < height; ++line) {
      expected.insert(expected.end(), c.ports.begin(), c.ports.end());
    }
    std::vector<std::string> ports;
    for (const std::string& line : trace_lines()) {
      if (line.rfind("out 7c", 0) == 0) ports.push_back(line);
      if (line.rfind("out 7e", 0) == 0) ports.push_back("out 7e");
    }
    EXPECT_EQ(ports, expected) << "x " << c.x << ", width " << c.width;
  }
}

struct TransparencyCase {
  const char* what;
  LoadOptions options;
  int file_colour;  // the file's transparent-colour record, -1: none
  int transparent;  // the colour left out, -1: none
};

class Transparency : public Planes, public ::testing::WithParamInterface<TransparencyCase> {};

TEST_P(Transparency, PixelsOfTheTransparentColourKeepTheScreen) {
  const TransparencyCase& c = GetParam();
  for (int16_t x : {0, 3}) {
    for (uint16_t width : {16, 21, 5}) {
      SCOPED_TRACE(std::string(c.what) + ", x " + std::to_string(x) + ", width " +
                   std::to_string(width));
      pc98::reset();
      fill_page(BACKGROUND);
      auto colours = random_colours(width + x, width * 4, 5);
      std::fill(colours.begin(), colours.begin() + width, 5);  // a line all transparent
      PiFile file = literal(width, 4, colours);
      if (c.file_colour >= 0) file.transparent_record(static_cast<uint8_t>(c.file_colour));
      ASSERT_EQ(load(file.bytes(), x, 2, 100, c.options), PI_OK);
      expect_drawn(x, 2, width, 4, colours, c.transparent);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Colours, Transparency,
    ::testing::Values(
        TransparencyCase{"the caller's colour 5", OPT_TRANSPARENT | 0x0500, -1, 5},
        TransparencyCase{"the caller's colour 5 over the file's 7", OPT_TRANSPARENT | 0x0500, 7, 5},
        TransparencyCase{"the file's colour 5", 0x000b, 5, 5},
        TransparencyCase{"the file's colour ignored", 0xff0b, 5, -1},
        TransparencyCase{"only the low four bits count", OPT_TRANSPARENT | 0xf500, -1, 5}),
    test_support::CaseName{});

TEST_F(Planes, TheTransparencyMaskOfOneByte) {
  // Colours 5, 12, 13, 5, 1, 2, 5, 4 with colour 5 transparent: mask 0x6d.
  std::vector<uint8_t> colours = {5, 12, 13, 5, 1, 2, 5, 4};
  colours.resize(32, 5);
  fill_page(0);
  ASSERT_EQ(load(literal(8, 1, colours).bytes(), 0, 0, 100, OPT_TRANSPARENT | 0x0500), PI_OK);
  const auto& planes = pc98::machine().pages[0].planes;
  const uint8_t changed = planes[0][0] | planes[1][0] | planes[2][0] | planes[3][0];
  EXPECT_EQ(changed, 0x6d);
}

TEST_F(Planes, OnlyThePicturesLinesReachTheScreen) {
  fill_page(BACKGROUND);
  const auto colours = random_colours(3, 16 * 8);
  ASSERT_EQ(load(literal(16, 6, colours).bytes(), 0, 0, 100, 0), PI_OK);
  expect_drawn(0, 0, 16, 6, colours);
}

TEST_F(Planes, APictureRunningBelowLine400GoesOnAtTheTopOfPage1) {
  fill_page(BACKGROUND, 0);
  fill_page(BACKGROUND, 1);
  const auto colours = random_colours(4, 16 * 8);
  start_trace();
  ASSERT_EQ(load(literal(16, 8, colours).bytes(), 0, 398, 100, 0), PI_OK);
  // The first group on page 0 at lines 398-401; 400 and 401 lie in the window, not shown.
  const auto& page0 = pc98::machine().pages[0].planes;
  for (int line = 0; line < 4; ++line) {
    for (int x = 0; x < 16; ++x) {
      const int at = (398 + line) * 80 + x / 8;
      int colour = 0;
      for (int p = 0; p < 4; ++p) colour |= ((page0[p][at] >> (7 - x % 8)) & 1) << p;
      EXPECT_EQ(colour, colours[line * 16 + x]) << "line " << line << ", x " << x;
    }
  }
  // The second group at lines 2-5 of page 1.
  for (int line = 4; line < 8; ++line) {
    for (int x = 0; x < 16; ++x) EXPECT_EQ(pixel(x, line - 2, 1), colours[line * 16 + x]);
  }
  EXPECT_EQ(pixel(0, 0, 1), BACKGROUND);
  EXPECT_EQ(pixel(0, 1, 1), BACKGROUND);
  EXPECT_EQ(pixel(0, 6, 1), BACKGROUND);
  EXPECT_TRUE(area().state_flags & pi::FLAG_PAGE1);
  EXPECT_EQ(pc98::machine().display.draw_page, 0);
  const auto lines = trace_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "out a6 00");
  EXPECT_EQ(lines.back().rfind("int 21 3e", 0), 0u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "out a6 01"), 1);
}

TEST_F(Planes, APictureOnPage0AloneLeavesTheDrawingPageAlone) {
  start_trace();
  ASSERT_EQ(load(literal(16, 4, random_colours(5, 64)).bytes(), 0, 396, 100, 0), PI_OK);
  for (const std::string& line : trace_lines()) EXPECT_NE(line.rfind("out a6", 0), 0u) << line;
  EXPECT_FALSE(area().state_flags & pi::FLAG_PAGE1);
}

TEST_F(Planes, AReadFailingAfterTheMoveToPage1SelectsPage0Again) {
  PiFile file;
  file.width = 640;
  file.height = 400;
  file.body = long_body(640 * 400 / 2);
  pc98::fail_read(40, pc98::DOS_ACCESS_DENIED);
  start_trace();
  EXPECT_EQ(load(file.bytes(), 0, 396, 100, 0x000b, 8200), pc98::DOS_ACCESS_DENIED);
  const auto lines = trace_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "out a6 01"), 1);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "out a6 00");
  EXPECT_EQ(lines.back().rfind("int 21 3e", 0), 0u);
  EXPECT_EQ(pc98::machine().display.draw_page, 0);
  EXPECT_EQ(pixel(0, 3, 1), 15) << "lines drawn before the failure stay";
}

// Lines run on past x 640 into the next line's bytes, as on the machine; bytes past the plane
// window are left out.
TEST_F(Planes, PlacementsOffTheScreen) {
  fill_page(BACKGROUND);
  const auto colours = random_colours(6, 80 * 4);
  ASSERT_EQ(load(literal(80, 1, colours).bytes(), 600, 10, 100, 0), PI_OK);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(pixel(600 + x, 10), colours[x]);
  for (int x = 40; x < 80; ++x) EXPECT_EQ(pixel(x - 40, 11), colours[x]);

  // Line 809 starts at offset 64,720, which page 1 takes as 32,720: 48 bytes of the first line
  // fit the window, the rest of the picture does not.
  pc98::reset();
  fill_page(BACKGROUND, 0);
  fill_page(BACKGROUND, 1);
  const auto wide = random_colours(7, 644 * 4);
  ASSERT_EQ(load(literal(644, 4, wide).bytes(), 4, 809, 100, 0), PI_OK);
  const auto& page1 = pc98::machine().pages[1].planes;
  for (int x = 0; x < 48 * 8; ++x) {
    const int at = 32720 + x / 8;
    int colour = 0;
    for (int p = 0; p < 4; ++p) colour |= ((page1[p][at] >> (7 - x % 8)) & 1) << p;
    ASSERT_EQ(colour, x < 4 ? BACKGROUND : wide[x - 4]) << "x " << x;
  }
  for (int p = 0; p < 4; ++p) {
    const uint8_t background = (BACKGROUND >> p) & 1 ? 0xff : 0x00;
    for (size_t at = 0; at < pc98::PLANE_BYTES; ++at) {
      ASSERT_EQ(pc98::machine().pages[0].planes[p][at], background) << "page 0 at " << at;
      if (at < 32720) {
        ASSERT_EQ(page1[p][at], background) << "page 1 at " << at;
      }
    }
  }
}

// A 12-pixel line is a full byte and a right edge byte. At (0, 812) the first group lies wholly
// past the window on page 1 and the second starts again at page 1's line 16: the first group
// must write nothing and leave the charger off, so that the second is drawn as it is.
TEST_F(Planes, AGroupPastTheWindowLeavesTheChargerOffForTheNext) {
  fill_page(BACKGROUND, 0);
  fill_page(BACKGROUND, 1);
  const auto colours = random_colours(8, 12 * 8);
  start_trace();
  ASSERT_EQ(load(literal(12, 8, colours).bytes(), 0, 812, 100, 0), PI_OK);

  // Page 1 byte for byte: the background, and lines 4-7 of the picture at lines 16-19.
  std::array<pc98::Plane, 4> expected;
  for (int p = 0; p < 4; ++p) expected[p].fill((BACKGROUND >> p) & 1 ? 0xff : 0x00);
  for (int line = 4; line < 8; ++line) {
    for (int x = 0; x < 12; ++x) {
      const size_t at = static_cast<size_t>(line + 12) * 80 + x / 8;
      const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
      for (int p = 0; p < 4; ++p) {
        const bool set = (colours[line * 12 + x] >> p) & 1;
        expected[p][at] =
            static_cast<uint8_t>(set ? expected[p][at] | bit : expected[p][at] & ~bit);
      }
    }
  }
  const auto& pages = pc98::machine().pages;
  for (int p = 0; p < 4; ++p) {
    const pc98::Plane& got = pages[1].planes[p];
    const auto differ = std::mismatch(got.begin(), got.end(), expected[p].begin());
    if (differ.first != got.end()) {
      ADD_FAILURE() << "page 1, plane " << p << ", offset " << (differ.first - got.begin()) << ": "
                    << int(*differ.first) << " in place of " << int(*differ.second);
    }
    EXPECT_TRUE(std::all_of(pages[0].planes[p].begin(), pages[0].planes[p].end(),
                            [&](uint8_t b) { return b == ((BACKGROUND >> p) & 1 ? 0xff : 0x00); }))
        << "page 0, plane " << p;
  }

  // The charger is switched on and given tiles for the four edge bytes inside the window alone.
  const auto lines = trace_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "out 7c c0"), 4);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("out 7e", 0) == 0; }),
            16);
  EXPECT_FALSE(pc98::machine().grcg.on());
}

// The writer's string moves against its byte writes, the machine's plainest form: the same
// planes on both pages and the same trace, port by port, for every bit position of the start,
// with and without transparency, across the move to page 1 and past the window's end.
struct PlacementCase {
  int16_t x;
  int16_t y;
  uint16_t width;
  uint16_t height;
};

class RunsAndBytes : public Planes,
                     public ::testing::WithParamInterface<std::tuple<PlacementCase, bool>> {
 protected:
  struct Outcome {
    int16_t status;
    std::array<pc98::Page, 2> pages;
    std::string trace;
  };
  Outcome load_with(piload::PlaneWriter::Writes writes, const std::vector<uint8_t>& file,
                    const PlacementCase& c, LoadOptions options) {
    pc98::reset();
    std::mt19937 random(7);
    for (pc98::Page& page : pc98::machine().pages) {
      for (pc98::Plane& plane : page.planes) {
        for (uint8_t& b : plane) b = static_cast<uint8_t>(random());
      }
    }
    pc98::serve_file("PIC.PI", file);
    restart_trace();
    piload::PlaneWriter writer(writes);
    const pi::LoadRequest request{.name = "PIC.PI",
                                  .work = work(),
                                  .work_size = work_size_,
                                  .x = c.x,
                                  .y = c.y,
                                  .fade_level = 100,
                                  .options = options};
    const int16_t status = piload::run_load(request, writer);
    return Outcome{status, pc98::machine().pages, trace()};
  }
};

TEST_P(RunsAndBytes, GiveTheSamePlanesAndTrace) {
  const auto& [c, transparent] = GetParam();
  const auto colours = random_colours(c.x + c.width, c.width * decoded_lines(c.height), 5);
  const auto file = literal(c.width, c.height, colours).bytes();
  const LoadOptions options = transparent ? OPT_TRANSPARENT | 0x0500 : 0;
  const Outcome bytes = load_with(piload::PlaneWriter::Writes::bytes, file, c, options);
  const Outcome runs = load_with(piload::PlaneWriter::Writes::runs, file, c, options);
  ASSERT_EQ(bytes.status, PI_OK);
  EXPECT_EQ(runs.status, PI_OK);
  EXPECT_EQ(runs.trace, bytes.trace);
  for (int page = 0; page < 2; ++page) {
    for (int p = 0; p < 4; ++p) {
      const pc98::Plane& got = runs.pages[page].planes[p];
      const pc98::Plane& want = bytes.pages[page].planes[p];
      const auto differ = std::mismatch(got.begin(), got.end(), want.begin());
      EXPECT_EQ(differ.first, got.end())
          << "page " << page << ", plane " << p << ", offset " << (differ.first - got.begin());
    }
  }
}

std::vector<PlacementCase> placements() {
  std::vector<PlacementCase> cases;
  for (int16_t r = 0; r < 8; ++r) {
    cases.push_back({r, 5, static_cast<uint16_t>(640 - r), 6});  // to the screen's right edge
    cases.push_back({static_cast<int16_t>(40 + r), 5, 21, 6});   // a byte or two of full bytes
  }
  cases.push_back({3, 398, 600, 8});  // on at the top of page 1
  cases.push_back({0, 809, 640, 4});  // page 1 from offset 32,720: the window ends in the line
  cases.push_back({4, 809, 644, 4});
  cases.push_back({7, 805, 633, 8});  // a second move to page 1's top
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Placements, RunsAndBytes,
                         ::testing::Combine(::testing::ValuesIn(placements()), ::testing::Bool()),
                         [](const auto& info) {
                           const PlacementCase& c = std::get<0>(info.param);
                           return "x" + std::to_string(c.x) + "_y" + std::to_string(c.y) +
                                  "_width" + std::to_string(c.width) +
                                  (std::get<1>(info.param) ? "_transparent" : "");
                         });

}  // namespace
}  // namespace piload_test
