// The header: its checks and their order, the comment, placement, the extension's records, the
// derived geometry, the palette, and headers longer than one block.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/piload/decode_file.h"
#include "tests/piload/loader_fixture.h"

namespace piload_test {
namespace {

// The base file the cases alter: no comment, no text, no extension, so its header is 2 + 1 + 1 + 4
// + 4 + 2 + 4 + 48 = 66 bytes. The plane count is then at offset 7, the extension at 14, the width
// at 14, the height at 16 and the palette at 18; the cuts below count on these offsets. The body
// gives colour 0 in the even columns of the picture and 15 in the odd ones.
PiFile picture(uint16_t width = 16, uint16_t height = 4) {
  PiFile file;
  file.width = width;
  file.height = height;
  file.body = plain_body();
  return file;
}

// Works on its own copy, so the caller's bytes stay whole. `keep` must not exceed the size: resize
// would then append zero bytes instead of cutting.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// The characters written through DOS function 0x02, from the trace.
std::string echoed(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (line.rfind("int 21 02 ", 0) == 0) {
      // The prefix is ten characters long, so the number starts at index 10. It is read as
      // hexadecimal: "41" gives 'A'.
      out.push_back(static_cast<char>(std::stoi(line.substr(10), nullptr, 16)));
    }
  }
  return out;
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    // A backward search from position 0 can match only at the start of the line, which makes this
    // a prefix test.
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

// One file and the way its load must end. The file is a function, so its bytes are built when the
// test runs and each case can change a PiFile of its own.
struct StatusCase {
  const char* what;
  std::function<std::vector<uint8_t>()> file;
  int16_t status;
  bool mode_set;  // with OPT_SET_MODE the display mode had been set when the load ended
};

// Plain TEST_F tests use LoaderTest too, so the fixture itself has no parameter and each
// parameterised suite adds one through WithParamInterface.
class HeaderStatus : public LoaderTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HeaderStatus, EndsTheLoadAtTheFirstFailingCheck) {
  const StatusCase& c = GetParam();
  // Colour 9 is neither 0 nor 15, the two colours the body draws, so a single drawn pixel at the
  // corners checked below would show.
  fill_page(9);
  start_trace();
  EXPECT_EQ(load(c.file(), 0, 0, 100, OPT_SET_PALETTE | OPT_SET_MODE), c.status);
  const auto lines = trace_lines();
  // The expected values place the mode change after the plane count check and before the extension
  // is read: "eight planes" ends without it, "a cut extension" ends with it.
  EXPECT_EQ(has_line_starting(lines, "int 18 42"), c.mode_set);
  // A load that fails must leave the palette and the picture as they were, even where the mode has
  // already been set, and its last traced call must be the closing of the file.
  if (c.status != PI_OK) {
    EXPECT_FALSE(has_line_starting(lines, "out a8")) << "the palette was sent";
    EXPECT_EQ(pixel(0, 0), 9) << "a pixel was drawn";
    EXPECT_EQ(pixel(15, 3), 9) << "a pixel was drawn";
    EXPECT_EQ(lines.back().rfind("int 21 3e", 0), 0u) << "the load ends with the close";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, HeaderStatus,
    ::testing::Values(
        StatusCase{"magic with a capital I",
                   [] {
                     // The second letter is compared with its case: only a small i passes.
                     auto bytes = picture().bytes();
                     bytes[1] = 0x49;
                     return bytes;
                   },
                   PI_NOT_PI, false},
        StatusCase{"one byte, not P", [] { return std::vector<uint8_t>{'X'}; }, PI_NOT_PI, false},
        StatusCase{"eight planes",
                   [] {
                     // The file is complete apart from the count, so the status can come only from
                     // the plane check, which runs before the display mode is touched.
                     PiFile file = picture();
                     file.planes = 8;
                     return file.bytes();
                   },
                   PI_NOT_16_COLOURS, false},
        StatusCase{"width 0",
                   [] {
                     PiFile file = picture();
                     file.width = 0;
                     return file.bytes();
                   },
                   PI_BAD_SIZE, true},
        StatusCase{"width 1,281",
                   [] {
                     // One more than the widest picture accepted; the next case loads with 1,280.
                     PiFile file = picture();
                     file.width = 1281;
                     return file.bytes();
                   },
                   PI_BAD_SIZE, true},
        StatusCase{"width 1,280", [] { return picture(1280, 4).bytes(); }, PI_OK, true},
        StatusCase{"height 0",
                   [] {
                     PiFile file = picture();
                     file.height = 0;
                     return file.bytes();
                   },
                   PI_BAD_SIZE, true},
        // Each size check decides as soon as its word is read, before the file may end.
        StatusCase{"width 0 and no height",
                   [] {
                     // 16 bytes end just after the width, so a loader that read the height before
                     // judging the width would report PI_SHORT_FILE here.
                     PiFile file = picture();
                     file.width = 0;
                     return cut(file.header(), 16);
                   },
                   PI_BAD_SIZE, true},
        StatusCase{"height 0 and a cut palette",
                   [] {
                     // Leaves 65 of the 66 bytes. The height is complete and is judged before the
                     // missing palette byte is noticed.
                     PiFile file = picture();
                     file.height = 0;
                     return cut(file.header(), file.header().size() - 1);
                   },
                   PI_BAD_SIZE, true},
        StatusCase{"width 0 and a cut palette",
                   [] {
                     PiFile file = picture();
                     file.width = 0;
                     return cut(file.header(), file.header().size() - 1);
                   },
                   PI_BAD_SIZE, true},
        StatusCase{"an empty file", [] { return std::vector<uint8_t>{}; }, PI_SHORT_FILE, false},
        StatusCase{"only P", [] { return std::vector<uint8_t>{'P'}; }, PI_SHORT_FILE, false},
        StatusCase{"a comment without its end",
                   [] {
                     // The comment ends at a 0x1a byte, so without one the search runs into the
                     // end of the file.
                     return std::vector<uint8_t>{'P', 'i', 'a', 'b', 'c'};
                   },
                   PI_SHORT_FILE, false},
        StatusCase{"a text without its zero byte",
                   [] {
                     // The comment does end here, but the text after 0x1a needs a zero byte of its
                     // own.
                     return std::vector<uint8_t>{'P', 'i', 'a', 0x1a, 'b'};
                   },
                   PI_SHORT_FILE, false},
        StatusCase{"no plane count", [] { return cut(picture().header(), 7); }, PI_SHORT_FILE,
                   false},
        StatusCase{"a cut extension",
                   [] {
                     // The extension announces 10 bytes from offset 14, and the cut at 20 leaves 6
                     // of them: the first record and the type byte of the second.
                     PiFile file = picture();
                     file.position_record(1, 2).position_record(3, 4);
                     return cut(file.header(), 20);
                   },
                   PI_SHORT_FILE, true},
        StatusCase{"no height",
                   [] {
                     // The same cut as for "width 0 and no height", but with a valid width, so now
                     // the missing height decides.
                     PiFile file = picture();
                     return cut(file.header(), 16);
                   },
                   PI_SHORT_FILE, true},
        StatusCase{"a cut palette",
                   [] {
                     PiFile file = picture();
                     return cut(file.header(), file.header().size() - 1);
                   },
                   PI_SHORT_FILE, true},
        StatusCase{"an end right after the palette", [] { return picture().header(); }, PI_OK,
                   true}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "width 1,281" becomes
      // "width_1_281". Two texts that differ only in punctuation would give the same name, which
      // is not allowed within a suite.
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST_F(LoaderTest, AFileEndingWithItsHeaderOnTheBlocksLastByteIsWhole) {
  // At the smallest work size the block is 66 bytes, the length of this header: the refill
  // after its last byte delivers nothing, and the picture is decoded from what the block held.
  const std::vector<uint8_t> header = picture().header();
  // The case depends on header and block having the same length. If a default field of PiFile
  // changes, this stops the test before it checks something else.
  ASSERT_EQ(header.size(), 66u);
  start_trace();
  // 8098 is the smallest work size accepted; 8097 already gives PI_WORK_TOO_SMALL.
  EXPECT_EQ(load(header, 0, 0, 100, 0x000b, 8098), PI_OK);
  EXPECT_TRUE(has_line_starting(trace_lines(), "int 21 3f 5 66 -> 0"));
}

// The header is 66 + 300 + 150 + 195 = 711 bytes, read in blocks of 66, so it reaches into the
// eleventh block. Comment, text, extension and palette must all carry on correctly across refills.
TEST_F(LoaderTest, AHeaderLongerThanManyBlocksLoadsAtTheSmallestWorkSize) {
  PiFile file = picture(16, 4);
  file.comment = std::string(300, 'c');
  file.further_text = std::string(150, 't');
  file.extension.assign(190, 0);
  // Appended behind the 190 bytes, at offset 654 of the file, in the tenth block; the first record
  // is at 464, in the eighth.
  file.position_record(24, 3);  // the last record, in a later block than the first
  for (size_t i = 0; i < 190; i += 5) {
    file.extension[i] = 1;  // position records (0, 0)
  }
  start_trace();
  // Both positions are -1, so the place comes from the records, and the last of the 39 must win
  // over 38 times (0, 0).
  ASSERT_EQ(load(file.bytes(), -1, -1, 100, 0x000b | OPT_ECHO_COMMENT, 8098), PI_OK);
  EXPECT_EQ(echoed(trace_lines()), file.comment);
  EXPECT_EQ(area().pos_x, 24);
  EXPECT_EQ(area().pos_y, 3);
  for (int x = 24; x < 40; ++x) EXPECT_EQ(pixel(x, 3), x % 2 ? 15 : 0) << x;
  EXPECT_EQ(pixel(23, 3), 0);
  EXPECT_EQ(pixel(40, 3), 0);
}

TEST_F(LoaderTest, AReadFailingInsideTheHeaderEndsTheLoadWithItsCode) {
  PiFile file = picture();
  file.comment = std::string(200, 'c');
  // With blocks of 66 bytes the third one would hold offsets 132 to 197, inside the comment, which
  // runs from 2 to 201. The DOS error code must come back unchanged as the status.
  pc98::fail_read(3, pc98::DOS_ACCESS_DENIED);
  start_trace();
  EXPECT_EQ(load(file.bytes(), 0, 0, 100, 0x000b, 8098), pc98::DOS_ACCESS_DENIED);
  EXPECT_FALSE(has_line_starting(trace_lines(), "out a8"));
}

struct EchoCase {
  std::string comment;
  std::string further_text;
  LoadOptions options;
  std::string written;
  int16_t status;
};
// Names a case by its inputs. The options have to be part of it, since the two cases with a zero
// byte in the comment differ in nothing else.
std::string case_what(const EchoCase& c) {
  return "comment_" + test_support::spelled(c.comment) + "_text_" +
         test_support::spelled(c.further_text) + "_options_" + test_support::hex(c.options, 4);
}

class CommentEcho : public LoaderTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(CommentEcho, WritesTheCommentUpToItsEnd) {
  const EchoCase& c = GetParam();
  PiFile file = picture();
  file.comment = c.comment;
  file.further_text = c.further_text;
  start_trace();
  EXPECT_EQ(load(file.bytes(), 0, 0, 100, c.options), c.status);
  EXPECT_EQ(echoed(trace_lines()), c.written);
}

// The strings with a zero byte give their length, as the conversion from a literal would stop at
// "AB". Without the echo the header fields start after that zero: C is taken as the mode, D and
// 0x1a as the aspect, and the text's closing zero as the plane count, hence PI_NOT_16_COLOURS.
INSTANTIATE_TEST_SUITE_P(
    Texts, CommentEcho,
    ::testing::Values(EchoCase{"ABCDE", "FGHIJ", OPT_ECHO_COMMENT, "ABCDE", PI_OK},
                      EchoCase{"ABCDE", "FGHIJ", 0, "", PI_OK},
                      EchoCase{"", "", OPT_ECHO_COMMENT, "", PI_OK},
                      // Echoing, a zero byte inside the comment is text like any other; without
                      // the echo it ends the text part, and the header is read wrong from there.
                      EchoCase{std::string("AB\0CD", 5), "", OPT_ECHO_COMMENT,
                               std::string("AB\0CD", 5), PI_OK},
                      EchoCase{std::string("AB\0CD", 5), "", 0, "", PI_NOT_16_COLOURS}),
    test_support::CaseName{});

// x and y are the caller's arguments, where -1 leaves that coordinate to the file, each on its
// own. vram_offset is that of the picture's first line, pos_y * 80 + pos_x / 8: for (100, 5) it is
// 400 + 12 = 412.
struct PlacementCase {
  const char* what;
  int16_t x, y;
  std::function<void(PiFile&)> records;
  int16_t pos_x, pos_y;
  uint16_t vram_offset;
};

class PicturePlacement : public LoaderTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PicturePlacement, TheCallersPositionOrElseTheFilesLastRecord) {
  const PlacementCase& c = GetParam();
  PiFile file = picture();
  c.records(file);
  ASSERT_EQ(load(file.bytes(), c.x, c.y), PI_OK) << c.what;
  EXPECT_EQ(area().pos_x, c.pos_x) << c.what;
  EXPECT_EQ(area().pos_y, c.pos_y) << c.what;
  // The loader moves the offset on as it draws, so after the load it stands 4 lines of 80 bytes
  // further, wrapped at 32000, the 400 lines of a plane: 412 becomes 732.
  EXPECT_EQ(area().vram_offset, (c.vram_offset + 80 * 4) % 32000) << c.what << ", after 4 lines";
  EXPECT_EQ(area().width, 16) << c.what;
  // The second pixel of the picture's first line has colour 15 in the body's pattern, which shows
  // the picture really lies at that position.
  EXPECT_EQ(pixel(c.pos_x % 640 + 1, c.pos_y % 400), 15) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Records, PicturePlacement,
    ::testing::Values(PlacementCase{"x from the record, y from the caller", -1, 5,
                                    [](PiFile& f) { f.position_record(100, 50); }, 100, 5, 412},
                      PlacementCase{"x from the caller, y from the record", 7, -1,
                                    [](PiFile& f) { f.position_record(100, 50); }, 7, 50, 4000},
                      PlacementCase{"no extension", -1, -1, [](PiFile&) {}, 0, 0, 0},
                      PlacementCase{"0 is the caller's own position", 0, 0,
                                    [](PiFile& f) { f.position_record(100, 50); }, 0, 0, 0},
                      PlacementCase{
                          "the last of two records", -1, -1,
                          [](PiFile& f) { f.position_record(8, 9).position_record(16, 3); }, 16, 3,
                          242},
                      PlacementCase{"an unknown record ends the scan", -1, -1,
                                    [](PiFile& f) {
                                      f.position_record(8, 9);
                                      // Written by hand because PiFile builds only types 1 and 2.
                                      // The record after it must not count, yet its bytes must
                                      // still be skipped, or the width checked for every case
                                      // would be read from them.
                                      f.extension.insert(f.extension.end(), {5, 0, 0, 0, 0});
                                      f.position_record(16, 3);
                                    },
                                    8, 9, 721},
                      // A record that starts on the extension's last byte takes the four bytes
                      // after it, the width and height, which are still read as the picture's size.
                      PlacementCase{"a record running past the extension", -1, -1,
                                    [](PiFile& f) { f.extension = {1}; }, 16, 4, 322}),
    test_support::CaseName{});

// x 13 and y 7 give the offset 7 * 80 + 13 / 8 = 561, and the span of 25 is the 5 pixels before x
// in its byte plus the width of 20. The line buffer's end lies one rewind distance after the
// resume offset: 0x188 + 80 = 0x1d8.
TEST_F(LoaderTest, DerivesTheGeometryFromPositionAndWidth) {
  PiFile file = picture(20, 4);
  ASSERT_EQ(load(file.bytes(), 13, 7, 100, 0), PI_OK);
  const pi::LoaderWorkArea& a = area();
  EXPECT_EQ(a.vram_offset, 561 + 4 * 80);
  EXPECT_EQ(a.line_span, 25);
  EXPECT_EQ(a.resume_offset, 0x188);
  EXPECT_EQ(a.rewind_distance, 80);
  EXPECT_EQ(a.line_buffer_end, 0x1d8);
  EXPECT_EQ(a.height, 4);
}

// The high byte of the options is the caller's colour, and it is what the work area holds unless a
// record is taken: 0x0300 without records leaves 3 with the flag clear. A high byte of 0xff
// refuses the records, and 0x0340 keeps the caller's 3 against the record's 7.
struct TransparentCase {
  LoadOptions options;
  std::vector<uint8_t> colours;  // one record each
  uint8_t transparent_colour;
  bool set;
};
std::string case_what(const TransparentCase& c) {
  return "options_" + test_support::hex(c.options, 4) + "_records_" +
         test_support::joined(c.colours, [](uint8_t v) { return std::to_string(v); });
}

class TransparentRecords : public LoaderTest,
                           public ::testing::WithParamInterface<TransparentCase> {};

TEST_P(TransparentRecords, TheFirstRecordTakenUnlessTheCallerDecides) {
  const TransparentCase& c = GetParam();
  PiFile file = picture();
  // Of several transparent records the first counts, 7 and not 9, the opposite of position
  // records, where the last one does.
  for (uint8_t colour : c.colours) file.transparent_record(colour);
  ASSERT_EQ(load(file.bytes(), 0, 0, 100, c.options), PI_OK);
  EXPECT_EQ(area().transparent_colour, c.transparent_colour);
  // This is the loader's own copy of the options, in which a record that is taken sets the flag
  // although the caller passed 0.
  EXPECT_EQ((area().options & OPT_TRANSPARENT) != 0, c.set);
}

INSTANTIATE_TEST_SUITE_P(Options, TransparentRecords,
                         ::testing::Values(TransparentCase{0x0000, {7, 9}, 7, true},
                                           TransparentCase{0xff00, {7, 9}, 255, false},
                                           TransparentCase{0x0340, {7}, 3, true},
                                           TransparentCase{0x0300, {}, 3, false}),
                         test_support::CaseName{});

TEST_F(LoaderTest, KeepsTheHighFourBitsOfEachPaletteByte) {
  PiFile file = picture();
  file.mode = 0x7f;  // only bit 7 of the mode counts
  // The low four bits are set everywhere, so a loader that kept them, or took the wrong half of
  // the byte, would not give 0 for entry 1.
  file.palette.assign(48, 0x0f);
  file.palette[0] = 0xf0;
  file.palette[47] = 0xa5;
  ASSERT_EQ(load(file.bytes()), PI_OK);
  EXPECT_EQ(area().palette[0], 15);
  EXPECT_EQ(area().palette[1], 0);
  EXPECT_EQ(area().palette[47], 10);
  // Byte 47 is 3 * 15 + 2, the blue of colour 15, so the display must get the same 10 that is in
  // the work area.
  EXPECT_EQ(pc98::machine().display.palette[15].blue, 10);
}

TEST_F(LoaderTest, WithoutAFilePaletteTheDefaultOneForAllSixteenColours) {
  PiFile file = picture();
  file.mode = 0x80;
  void* buffer = work();
  // Fills the palette with a value no default entry has, so that an entry the loader leaves out
  // shows. This must come after work(), which overwrites the whole storage, and it is why
  // load_again() is used: load() would call work() once more.
  std::memset(area().palette, 0xee, 48);
  pc98::serve_file("PIC.PI", file.bytes());
  ASSERT_EQ(load_again(buffer), PI_OK);
  for (int c = 0; c < 16; ++c) {
    // Bit 1 of the colour number switches red, bit 2 green and bit 0 blue, at level 7 below colour
    // 8 and 15 above it. Colour 6 is red 7 and green 7, colour 10 is red 15 alone, and 0 and 8 are
    // black.
    const uint8_t level = c == 0 || c == 8 ? 0 : c < 8 ? 7 : 15;
    EXPECT_EQ(area().palette[3 * c], (c & 2) ? level : 0) << "red of " << c;
    EXPECT_EQ(area().palette[3 * c + 1], (c & 4) ? level : 0) << "green of " << c;
    EXPECT_EQ(area().palette[3 * c + 2], (c & 1) ? level : 0) << "blue of " << c;
  }
  // The body follows the height at once.
  EXPECT_EQ(pixel(0, 0), 0);
  // If 48 palette bytes were skipped although the file has none, decoding would start in the wrong
  // place and this pattern would be lost.
  EXPECT_EQ(pixel(1, 0), 15);
}

// Unlike a load, reading only the header keeps every position record in order and gives the stored
// mode and aspect back, while the transparent colour is again that of the first record. The file
// must be closed afterwards.
TEST_F(LoaderTest, ToolsReadTheHeaderAsTheFileHasIt) {
  PiFile file = picture(24, 8);
  file.comment = "by hand";
  file.further_text = "more";
  file.mode = 0x01;
  file.aspect[0] = 2;
  file.aspect[1] = 1;
  file.position_record(8, 9).transparent_record(6).transparent_record(2);
  file.position_record(16, 3);
  // Byte 5 is the blue of colour 1; its high four bits give the 3 expected in palette[1][2].
  file.palette[5] = 0x30;
  pc98::serve_file("INFO.PI", file.bytes());
  pi::PiHeader header;
  void* buffer = work();
  ASSERT_EQ(piload::read_file_header("INFO.PI", buffer, work_size_, header), PI_OK);
  EXPECT_EQ(pc98::open_file_count(), 0u);
  EXPECT_EQ(header.comment, "by hand");
  EXPECT_EQ(header.further_text, "more");
  EXPECT_EQ(header.mode, 0x01);
  EXPECT_EQ(header.aspect[0], 2);
  EXPECT_EQ(header.aspect[1], 1);
  EXPECT_EQ(header.planes, 4);
  EXPECT_EQ(std::string(header.saver_code.begin(), header.saver_code.end()), "TEST");
  EXPECT_EQ(header.extension_length, 20);
  ASSERT_EQ(header.positions.size(), 2u);
  EXPECT_EQ(header.positions[1].x, 16);
  EXPECT_EQ(header.positions[1].y, 3);
  EXPECT_EQ(header.transparent_colour, 6);
  EXPECT_EQ(header.width, 24);
  EXPECT_EQ(header.height, 8);
  EXPECT_TRUE(header.file_palette);
  EXPECT_EQ(header.palette[1][2], 3);
  // The body starts right behind the palette: 66 bytes plus 7 of comment, 4 of text and 20 of
  // extension, so 97.
  EXPECT_EQ(header.body_offset, file.header().size());
  EXPECT_TRUE(pc98::machine().pages[0].planes[0] == pc98::Plane{}) << "nothing is drawn";
}

}  // namespace
}  // namespace piload_test
