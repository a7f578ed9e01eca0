// The call interface: placing and checking the work area, the stored arguments, counted names,
// and loads that fail leaving nothing open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/piload/loader_fixture.h"

namespace piload_test {
namespace {

// A picture of 16 by 4 pixels, enough for tests about the call rather than the drawing. Its width
// is the 16 that WorkPlacement looks for in the work area.
std::vector<uint8_t> small_picture() {
  PiFile file;
  file.width = 16;
  file.height = 4;
  file.body = plain_body();
  return file.bytes();
}

// One buffer handed to pi_load and the status it must give. The size is what the caller passes,
// counted from the misaligned start, so the bytes skipped to reach the boundary come out of it.
struct PlacementCase {
  unsigned misalignment;  // bytes past a 16-byte boundary
  uint16_t size;
  int16_t status;
};
// Letters, digits and underscores only, as gtest allows nothing else in the name of a
// parameterised test.
std::string case_what(const PlacementCase& c) {
  return "misaligned_" + std::to_string(c.misalignment) + "_size_" + std::to_string(c.size);
}

class WorkPlacement : public LoaderTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(WorkPlacement, UsableSizeFromTheFirstBoundaryDecidesTheLoad) {
  const PlacementCase c = GetParam();
  pc98::serve_file("PIC.PI", small_picture());
  void* buffer = work(c.size, c.misalignment);
  // Started after the file is served and the buffer made, so an empty trace means that pi_load
  // itself did nothing.
  start_trace();
  EXPECT_EQ(pi_load("PIC.PI", buffer, c.size, 0, 0, 100, 0x000b), c.status);
  expect_guards_untouched();
  EXPECT_EQ(pc98::open_file_count(), 0u);
  if (c.status == PI_WORK_TOO_SMALL) {
    EXPECT_EQ(trace(), "") << "nothing may happen";
    // The buffer is still filled with the guard byte, so a single field stored before the size
    // check would show here. With size 0 the loop has nothing to look at.
    for (size_t i = 0; i < c.size; ++i) {
      ASSERT_EQ(work_begin_[i], GUARD) << "the work area was written at " << i;
    }
  } else {
    // The fields sit at their offsets from the boundary, and the rest is the input buffer.
    EXPECT_EQ(area().width, 16);
    // The outer % 16 makes an aligned buffer lose 0 bytes and not 16. Misaligned by 1, a buffer of
    // 8113 loses 15 and leaves 8098; taking off the 0x1f60 (8032) bytes of fields leaves reads of
    // 66 bytes.
    const uint16_t usable = static_cast<uint16_t>(c.size - (16 - c.misalignment) % 16);
    EXPECT_EQ(area().read_size, usable - 0x1f60);
    // DOS function 3fh reads from a handle, here 5, and the count asked for must be the whole
    // input buffer.
    EXPECT_NE(trace().find("int 21 3f 5 " + std::to_string(usable - 0x1f60)), std::string::npos);
  }
}

// The limit is 8098 usable bytes, tried from both sides. Size 10 at misalignment 5 is less than
// the 11 bytes lost before the boundary, so a 16-bit subtraction without a check would wrap to
// 65535 and pass for plenty. Size 65535 is the largest the argument can hold.
INSTANTIATE_TEST_SUITE_P(Sizes, WorkPlacement,
                         ::testing::Values(PlacementCase{0, 8098, PI_OK},
                                           PlacementCase{0, 8097, PI_WORK_TOO_SMALL},
                                           PlacementCase{1, 8113, PI_OK},  // 15 lost
                                           PlacementCase{1, 8112, PI_WORK_TOO_SMALL},
                                           PlacementCase{15, 8099, PI_OK},  // 1 lost
                                           PlacementCase{3, 8100, PI_WORK_TOO_SMALL},
                                           PlacementCase{5, 10, PI_WORK_TOO_SMALL},
                                           PlacementCase{0, 0, PI_WORK_TOO_SMALL},
                                           PlacementCase{0, 65535, PI_OK}),
                         test_support::CaseName{});

// pi_fade takes no work area and relies on the one remembered from an earlier load, so a refused
// load must not replace it. Red is 15 at full level, and 15 * 60 / 100 gives the 9 expected.
TEST_F(LoaderTest, ATooSmallBufferLeavesTheLastWorkAreaForTheFade) {
  PiFile file;
  file.palette.assign(48, 0x00);
  file.palette[3 * 4] = 0xf0;  // colour 4 pure red
  file.body = plain_body();
  ASSERT_EQ(load(file.bytes()), PI_OK);
  // An address near the end of the storage, 9000 bytes before the rear guard. The 100 bytes
  // declared for it are too few at any alignment.
  void* small = storage_.data() + storage_.size() - GUARD_BYTES - 9000;
  EXPECT_EQ(pi_load("PIC.PI", small, 100, 0, 0, 100, 0x000b), PI_WORK_TOO_SMALL);
  // The fade still reaches the earlier work area, and its palette.
  pi_fade(60);
  EXPECT_EQ(pc98::machine().display.palette[4].red, 9);
  EXPECT_EQ(area().fade_level, 60);
}

TEST_F(LoaderTest, StoresItsArgumentsAndClearsTheStateFlags) {
  void* buffer = work();
  pc98::serve_file("PIC.PI", small_picture());
  // Set beforehand, so the 0 found after the load must have been written by it.
  area().state_flags = 0xff;
  // The options word carries two things: its high byte, 3, is the transparent colour and its low
  // byte the option bits. The level 356 is 0x164, whose low byte 0x64 is 100.
  ASSERT_EQ(load_again(buffer, 24, 7, 356, 0x0300 | OPT_SET_PALETTE), PI_OK);
  EXPECT_EQ(area().pos_x, 24);
  EXPECT_EQ(area().pos_y, 7);
  EXPECT_EQ(area().fade_level, 100) << "only the low 8 bits of 356 count";
  EXPECT_EQ(area().options, OPT_SET_PALETTE);
  EXPECT_EQ(area().transparent_colour, 3);
  EXPECT_EQ(area().state_flags, 0);
  EXPECT_EQ(area().lines_left, 0);
}

TEST_F(LoaderTest, AFadeLevelOf356ActsAs100) {
  PiFile file;
  file.body = plain_body();
  ASSERT_EQ(load(file.bytes(), 0, 0, 100), PI_OK);
  const auto at_100 = pc98::machine().display.palette;
  // Without the reset the first load's palette would still be on display, and the comparison would
  // hold even if the second load set nothing.
  pc98::reset();
  ASSERT_EQ(load(file.bytes(), 0, 0, 356), PI_OK);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(pc98::machine().display.palette[i].red, at_100[i].red) << i;
    EXPECT_EQ(pc98::machine().display.palette[i].green, at_100[i].green) << i;
    EXPECT_EQ(pc98::machine().display.palette[i].blue, at_100[i].blue) << i;
  }
  // Two palettes that are both black would also be equal; this shows that the level really was
  // full.
  EXPECT_EQ(pc98::machine().display.palette[15].red, 15);
}

TEST_F(LoaderTest, OptionBitsWithoutAnEffectChangeNothing) {
  PiFile file;
  file.width = 24;
  file.height = 8;
  file.aspect[0] = 2;
  file.aspect[1] = 1;
  file.transparent_record(0);
  file.body = plain_body();
  start_trace();
  ASSERT_EQ(load(file.bytes(), 3, 2, 80, OPT_SET_PALETTE | OPT_SET_MODE), PI_OK);
  const std::string plain = trace();
  // Both pages are kept before the reset, to hold the second load's drawing against the first's.
  const auto page0 = pc98::machine().pages[0].planes;
  const auto page1 = pc98::machine().pages[1].planes;
  pc98::reset();
  restart_trace();
  // 0x00a2 adds bits 1, 5 and 7. The high byte stays 0, so the transparent colour is the same in
  // both loads.
  ASSERT_EQ(load(file.bytes(), 3, 2, 80, OPT_SET_PALETTE | OPT_SET_MODE | 0x00a2), PI_OK);
  EXPECT_EQ(trace(), plain);
  EXPECT_TRUE(pc98::machine().pages[0].planes == page0);
  EXPECT_TRUE(pc98::machine().pages[1].planes == page1);
}

TEST_F(LoaderTest, ACountedNameOf255CharactersFillsTheFileName) {
  const std::string name(255, 'N');
  pc98::serve_file(name, {'N', 'O', 'T', ' ', 'P', 'I'});
  // A length byte and then the characters with no terminator, so the loader has to add the zero
  // found at file_name[255].
  std::vector<uint8_t> counted = {255};
  counted.insert(counted.end(), name.begin(), name.end());
  void* buffer = work();
  start_trace();
  // Not a picture, so the colour lists are never built over the copied name.
  EXPECT_EQ(pi_load_counted(counted.data(), buffer, work_size_, 0, 0, 100, 0x000b), PI_NOT_PI);
  EXPECT_EQ(std::string(area().file_name, 255), name);
  EXPECT_EQ(area().file_name[255], '\0');
  // rfind with position 0 matches only at the start, so opening the file under its full name must
  // be the first thing traced.
  EXPECT_EQ(trace().rfind("int 21 3d " + name + " -> ", 0), 0u);
  EXPECT_EQ(pc98::open_file_count(), 0u);
  expect_guards_untouched();
}

TEST_F(LoaderTest, ACountedNameLoadsTheNamedPicture) {
  pc98::serve_file("VOSK.002", small_picture());
  // The X and Y lie past the counted 8 characters. Taking them in would ask for a file that is not
  // served.
  const uint8_t counted[] = {8, 'V', 'O', 'S', 'K', '.', '0', '0', '2', 'X', 'Y'};
  void* buffer = work();
  EXPECT_EQ(pi_load_counted(counted, buffer, work_size_, 0, 0, 100, 0x000b), PI_OK);
  EXPECT_EQ(pixel(1, 0), 15);
  EXPECT_EQ(pc98::open_file_count(), 0u);
}

TEST_F(LoaderTest, ACountedNameOfLengthZeroIsAnEmptyNameThatDosRefuses) {
  const uint8_t counted[] = {0, 'P', 'I', 'C'};
  void* buffer = work();
  // Makes the check for an empty name below mean something: the terminator has to be stored even
  // when there are no characters to copy.
  area().file_name[0] = 'X';
  const int16_t status = pi_load_counted(counted, buffer, work_size_, 0, 0, 100, 0x000b);
  EXPECT_GT(status, 0) << "a DOS error code";
  EXPECT_EQ(status, pc98::DOS_FILE_NOT_FOUND);
  EXPECT_EQ(area().file_name[0], '\0');
  EXPECT_EQ(pc98::open_file_count(), 0u);
}

// Every way a load can fail after the open, a thousand times in a row: each returns its own
// status and gives its handle back, so DOS never runs out of them.
TEST_F(LoaderTest, AThousandFailingLoadsLeaveNoFileOpen) {
  PiFile not_16_colours;
  not_16_colours.planes = 8;
  PiFile bad_size;
  bad_size.width = 0;
  PiFile good;
  good.width = 640;
  good.height = 400;
  good.body = long_body(640 * 400 / 2);
  const std::vector<uint8_t> header = good.header();
  const std::vector<uint8_t> cut_palette(header.begin(), header.end() - 10);

  // failing_read counts reads from 1. For the kinds that use it, status is both the error DOS is
  // made to give and the result expected, so pi_load must hand the DOS code on unchanged.
  struct Failing {
    std::string name;
    std::vector<uint8_t> bytes;
    unsigned failing_read;  // 0: none
    int16_t status;
  };
  const std::vector<Failing> kinds = {
      {"MISSING.PI", {}, 0, pc98::DOS_FILE_NOT_FOUND},
      {"NOTPI.PI", {'P', 'I', 0x1a, 0}, 0, PI_NOT_PI},
      {"PLANES.PI", not_16_colours.bytes(), 0, PI_NOT_16_COLOURS},
      {"SIZE.PI", bad_size.bytes(), 0, PI_BAD_SIZE},
      {"SHORT.PI", cut_palette, 0, PI_SHORT_FILE},
      {"FIRST.PI", good.bytes(), 1, pc98::DOS_ACCESS_DENIED},
      {"LATER.PI", good.bytes(), 4, pc98::DOS_INVALID_HANDLE},
  };
  for (const Failing& kind : kinds) {
    // A kind with no bytes is never served, which is what makes MISSING.PI fail at the open.
    if (!kind.bytes.empty()) pc98::serve_file(kind.name, kind.bytes);
  }
  // At most 8200 - 8032 = 168 bytes are left for input, so the large picture takes many reads and
  // its fourth one can fail.
  void* buffer = work(8200);
  for (int i = 0; i < 1000; ++i) {
    // The seven kinds take turns, so each follows another's failure in the same work area; 1000
    // loads give each at least 142.
    const Failing& kind = kinds[i % kinds.size()];
    if (kind.failing_read != 0) pc98::fail_read(kind.failing_read, kind.status);
    ASSERT_EQ(pi_load(kind.name.c_str(), buffer, work_size_, 0, 0, 100, 0x000b), kind.status)
        << kind.name << " at load " << i;
    ASSERT_EQ(pc98::open_file_count(), 0u) << kind.name << " at load " << i;
  }
  expect_guards_untouched();
  pc98::serve_file("PIC.PI", good.bytes());
  EXPECT_EQ(load_again(buffer), PI_OK) << "DOS still has handles to give";
}

}  // namespace
}  // namespace piload_test
