// The decoder, through the tools' way in: hand-made bodies decoded into a sink that collects
// the picture's colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/piload/decode_file.h"
#include "tests/piload/loader_fixture.h"
#include "tests/piload/plain_decoder.h"

namespace piload_test {
namespace {

struct Collect {
  std::vector<uint8_t> colours;
  std::vector<unsigned> counts;  // lines per hand-over
  unsigned groups = 0;
  bool low_bits_clear = true;
  void begin_group() { ++groups; }
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    counts.push_back(count);
    for (size_t i = 0; i < size_t{width} * count; ++i) {
      colours.push_back(lines[i] >> 4);
      low_bits_clear = low_bits_clear && (lines[i] & 0x0f) == 0;
    }
  }
};

// A picture as hex digits, one a pixel; spaces are ignored.
std::vector<uint8_t> colours(const std::string& digits) {
  std::vector<uint8_t> out;
  for (char c : digits) {
    if (c != ' ') out.push_back(static_cast<uint8_t>(std::stoi(std::string(1, c), nullptr, 16)));
  }
  return out;
}

std::string digits(const std::vector<uint8_t>& picture, size_t width) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < picture.size(); ++i) {
    if (i != 0 && i % width == 0) out += ' ';
    out += HEX[picture[i] & 15];
  }
  return out;
}

// The pixels from `start` on, each a copy of the one `back` pixels before it.
void repeat_from(std::vector<uint8_t>& picture, size_t start, size_t back) {
  for (size_t i = start; i < picture.size(); ++i) picture[i] = picture[i - back];
}

class Decoding : public LoaderTest {
 protected:
  int16_t decode(const PiFile& file, Collect& sink, uint16_t size = PROGRAM_WORK_SIZE) {
    pc98::serve_file("BODY.PI", file.bytes());
    void* buffer = work(size);
    const int16_t status = piload::decode_file("BODY.PI", buffer, size, sink);
    EXPECT_EQ(pc98::open_file_count(), 0u);
    expect_guards_untouched();
    EXPECT_TRUE(sink.low_bits_clear);
    return status;
  }
  unsigned reads() {
    unsigned n = 0;
    for (const std::string& line : trace_lines()) n += line.rfind("int 21 3f", 0) == 0;
    return n;
  }
};

// Width 8, height 4, body B7 08 BC 25 C0: the start pair, a copy from the line above, a colour
// run, a copy from the left, a copy from two lines up that fills the group.
TEST_F(Decoding, TheWorkedExampleAtEveryPlaceOfTheBlockEnd) {
  PiFile file;
  file.width = 8;
  file.height = 4;
  file.body = {0xb7, 0x08, 0xbc, 0x25, 0xc0, 0x00, 0x00, 0x00};
  ASSERT_EQ(file.header().size(), 66u);
  for (uint16_t block = 66; block <= 76; ++block) {
    SCOPED_TRACE("block of " + std::to_string(block) + " bytes");
    restart_trace();
    Collect sink;
    ASSERT_EQ(decode(file, sink, static_cast<uint16_t>(0x1f60 + block)), PI_OK);
    EXPECT_EQ(digits(sink.colours, 8), "0f0f0f0f ddcccccc 0f0f0f0f ddcccccc");
    EXPECT_EQ(sink.groups, 1u);
    // The fifth byte is the last one fetched: when the block ends on the sixth, no second read.
    if (block == 72) {
      EXPECT_EQ(reads(), 1u);
    }
  }
}

// Codes that run over the end of a block decode as anywhere else: the same picture whatever
// the block's size.
TEST_F(Decoding, TheBlockSizeChangesNothing) {
  PiFile file;
  file.width = 64;
  file.height = 64;
  file.body = random_body(11, 64, 1500);
  Collect whole;
  ASSERT_EQ(decode(file, whole, 0xffff), PI_OK);
  ASSERT_EQ(whole.colours.size(), 64u * 64);
  for (uint16_t block = 66; block <= 140; ++block) {
    Collect sink;
    ASSERT_EQ(decode(file, sink, static_cast<uint16_t>(0x1f60 + block)), PI_OK) << block;
    ASSERT_TRUE(sink.colours == whole.colours) << "block of " << block << " bytes";
  }
}

struct LengthCase {
  const char* what;
  std::string code;
  uint32_t pairs;
};

class Lengths : public Decoding, public ::testing::WithParamInterface<LengthCase> {};

// A copy of the length under test from the line above, then a colour run of one pair (13, 13)
// that marks where the copy ended, then a copy that fills the rest.
TEST_P(Lengths, CopyTheirNumberOfPairs) {
  const LengthCase& c = GetParam();
  PiFile file;
  file.width = 16;
  file.height = static_cast<uint16_t>((2 * c.pairs + 2 + 16) / 16 / 4 * 4 + 4);
  file.body = BitWriter()
                  .bits("10 11")
                  .bits("01")
                  .bits(c.code)
                  .bits("01 000 10 0")
                  .bits("01")
                  .bits(length_code(0x1ffff))
                  .bytes();
  Collect sink;
  ASSERT_EQ(decode(file, sink), PI_OK);
  // The two lines above the picture, then the picture.
  const size_t above = 32;
  std::vector<uint8_t> expected(above + size_t{file.width} * file.height);
  for (size_t i = 0; i < above + 2 * c.pairs; ++i) expected[i] = i % 2 ? 15 : 0;
  expected[above + 2 * c.pairs] = expected[above + 2 * c.pairs + 1] = 13;
  repeat_from(expected, above + 2 * c.pairs + 2, 16);
  expected.erase(expected.begin(), expected.begin() + above);
  ASSERT_EQ(sink.colours.size(), expected.size());
  EXPECT_TRUE(sink.colours == expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Lengths,
    ::testing::Values(
        LengthCase{"0", "0", 1}, LengthCase{"1 0 0", "100", 2}, LengthCase{"1 0 1", "101", 3},
        LengthCase{"1 1 0 0 0", "11000", 4}, LengthCase{"1 1 0 1 1", "11011", 7},
        LengthCase{"1 1 1 0 0 0 0", "1110000", 8}, LengthCase{"1 1 1 0 1 1 1", "1110111", 15},
        LengthCase{"four ones", length_code(16), 16},
        LengthCase{"nine ones", length_code(1000), 1000},
        LengthCase{"sixteen ones", length_code(65536 + 5), 65536 + 5},
        LengthCase{"the longest", length_code(131071), 131071},
        // Seventeen ones and more: the run is read on up to sixty-three ones, after which the
        // next bit ends it whatever it is; the length keeps its low 17 bits, and a length of 0
        // copies one pair.
        LengthCase{"seventeen ones, 0", std::string(17, '1') + "0" + "00000000000000101", 5},
        LengthCase{"eighteen ones", std::string(18, '1') + "0" + "1" + "00000000000000101", 5},
        LengthCase{"sixty-three ones",
                   std::string(63, '1') + "0" + std::string(46, '1') + "00000000000000111", 7},
        LengthCase{"sixty-four ones end at the cap",
                   std::string(63, '1') + "1" + std::string(46, '1') + "00000000000001001", 9},
        LengthCase{"a kept count of 0", std::string(17, '1') + "0" + std::string(17, '0'), 1},
        LengthCase{"a kept count of 0 past the rows",
                   std::string(20, '1') + "0" + "111" + std::string(17, '0'), 1}),
    test_support::CaseName{});

// The worked example's two lines, then a copy from two lines up of 65,541 pairs, across
// thousands of groups, its source moved back with every group; then a copy from the line above.
TEST_F(Decoding, ALongCopyGoesOnAcrossManyGroups) {
  PiFile file;
  file.width = 8;
  file.height = 16392;
  const uint32_t long_copy = 65536 + 5;
  file.body = BitWriter()
                  .bits("10 11 01 11000 01 000 10 1 11 10 0 00 100")
                  .bits("10")
                  .bits(length_code(long_copy))
                  .bits("01")
                  .bits(length_code(0x1ffff))
                  .bytes();
  Collect sink;
  ASSERT_EQ(decode(file, sink), PI_OK);
  std::vector<uint8_t> expected = colours("0f0f0f0f ddcccccc");
  expected.resize(size_t{8} * 16392);
  repeat_from(expected, 16, 16);
  repeat_from(expected, 16 + 2 * long_copy, 8);
  ASSERT_EQ(sink.colours.size(), expected.size());
  EXPECT_TRUE(sink.colours == expected);
  EXPECT_EQ(sink.groups, 16392u / 4);
}

struct PictureCase {
  const char* what;
  uint16_t width;
  uint16_t height;
  std::string body;
  std::string picture;
};

class Pictures : public Decoding, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(Pictures, DecodeAsDrawnByHand) {
  const PictureCase& c = GetParam();
  PiFile file;
  file.width = c.width;
  file.height = c.height;
  file.body = BitWriter().bits(c.body).bytes();
  Collect sink;
  ASSERT_EQ(decode(file, sink), PI_OK) << c.what;
  EXPECT_EQ(digits(sink.colours, c.width), c.picture) << c.what;
}

// Every body starts with the pair (0, 15), so the lines above the picture are 0 f 0 f ...
// A colour code of index 1 from a list not yet used gives the colour one below: from 15, the
// pairs of "11 11" are (14, 13), (12, 11), ...
INSTANTIATE_TEST_SUITE_P(
    Bodies, Pictures,
    ::testing::Values(
        PictureCase{"the first code copies, whichever it is: two up repeats the start pair", 4, 4,
                    "10 11  10 1110000", "0f0f 0f0f 0f0f 0f0f"},
        PictureCase{"a colour run crossing a hand-over keeps its previous colour", 2, 8,
                    "10 11  01 0  01 11 11 1 11 11 1 11 11 1 11 11 1 11 11 0  01 100",
                    "0f ed cb a9 87 65 65 65"},
        PictureCase{"left at a line start, the two before equal: 2 back", 4, 4,
                    "10 11  01 100  01 11 11 1 10 10 0  00 0  10 101", "0f0f eddd dd0f eddd"},
        PictureCase{"left at a line start, the two before different: 4 back", 4, 4,
                    "10 11  01 100  01 11 11 1 10 11 0  00 0  10 101", "0f0f eddc ed0f eddc"},
        PictureCase{"left at a group start looks at the history lines", 4, 8,
                    "10 11  01 100  01 11 11 1 10 11 0  10 11000  00 0  10 11011",
                    "0f0f eddc 0f0f eddc ed0f eddc ed0f eddc"},
        PictureCase{"up-left at a line start reaches the end of the line two up; up-right at a "
                    "line end the start of its own line",
                    4, 4, "10 11  01 100  01 11 11 1 11 11 0  111 0  110 0  01 100",
                    "0f0f edcb febf febf"},
        PictureCase{"after a run, the position of the copy before it starts a new copy", 4, 4,
                    "10 11  01 100  01 11 11 0  01 11001", "0f0f ed0f ed0f ed0f"},
        PictureCase{"an odd width: pairs run over line ends", 5, 4,
                    "10 11  10 100  10 11 11 1 11 11 0  01 11010", "0f0fe dcbfe dcbfe dcbfe"},
        PictureCase{"index 15 moves the last entry to the front", 4, 4,
                    "10 11  01 100  01 011 111 11 1 11 000 0  10 11000", "0f0f 00fe 0f0f 00fe"},
        // At width 1 "up-right" is the write position itself, and "up" one back reads it too:
        // in the first group they find lines that start as colour 0.
        PictureCase{"width 1: copies from the write position", 1, 4, "10 11  110 0  01 0",
                    "0 0 0 0"},
        // Widths where two positions hold the same distance: the second starts a colour run.
        PictureCase{"width 1: two up and up-left", 1, 4, "10 11  10 0  111 000 10 0", "0 f d d"},
        PictureCase{"width 1: up-left and two up", 1, 4, "10 11  111 0  10 000 10 0", "0 f d d"},
        PictureCase{"width 2: left and two up", 2, 4, "10 11  00 0  10 000 10 0  01 101",
                    "0f dd dd dd"},
        PictureCase{"width 3: left and up-left", 3, 4, "10 11  00 0  111 000 10 0  01 11000",
                    "0fd dfd dfd dfd"},
        PictureCase{"width 4: left and up", 4, 4, "10 11  00 0  01 000 10 0  01 11010",
                    "0fdd 0fdd 0fdd 0fdd"},
        PictureCase{"width 4: up and left", 4, 4, "10 11  01 0  00 000 10 0  01 11010",
                    "0fdd 0fdd 0fdd 0fdd"},
        PictureCase{"width 5: left and up-right", 5, 4, "10 11  00 0  110 000 10 0  01 1110000",
                    "0fddf 0fddf 0fddf 0fddf"}),
    test_support::CaseName{});

// At width 1 "four back" from a group's first pair lies before the line buffer, where the fade
// table is (at level 255 its last entries hold colour 2): such a pair reads as colour 0, also
// when the copy goes on across a hand-over.
TEST_F(LoaderTest, AtWidthOneFourBackNeverReadsBeforeTheLineBuffer) {
  PiFile file;
  file.width = 1;
  file.height = 8;
  file.body = BitWriter().bits("10 11  00 11000").bytes();
  ASSERT_EQ(load(file.bytes(), 0, 0, 255, OPT_SET_PALETTE), PI_OK);
  const int expected[8] = {0, 0, 0, 15, 0, 0, 0, 15};
  for (int y = 0; y < 8; ++y) EXPECT_EQ(pixel(0, y), expected[y]) << "line " << y;
}

TEST_F(Decoding, OnlyTheLinesOfThePictureAreHandedOn) {
  for (uint16_t height : {1, 5, 6, 7, 8}) {
    PiFile file;
    file.width = 6;
    file.height = height;
    file.body = plain_body();
    Collect sink;
    ASSERT_EQ(decode(file, sink), PI_OK);
    std::vector<unsigned> counts(height / 4, 4);
    if (height % 4) counts.push_back(height % 4);
    EXPECT_EQ(sink.counts, counts) << "height " << height;
    EXPECT_EQ(sink.colours.size(), 6u * height);
  }
}

// After the end of the file the decoder goes on through what the input buffer still holds: the
// picture is the one of a file that goes on with exactly those bytes.
TEST_F(Decoding, AFileCutShortGoesOnThroughTheStaleBuffer) {
  PiFile file;
  file.width = 640;
  file.height = 400;
  file.body = random_body(7, 640, 40000);
  const std::vector<uint8_t> whole = file.bytes();
  const uint16_t block = 200;
  const std::vector<uint8_t> cut_file(whole.begin(), whole.begin() + 3000);

  std::vector<uint8_t> buffer(block, 0xee), continued;
  for (size_t at = 0; continued.size() < 400000; at += block) {
    const size_t n = at < cut_file.size() ? std::min<size_t>(block, cut_file.size() - at) : 0;
    std::copy_n(cut_file.begin() + std::min(at, cut_file.size()), n, buffer.begin());
    continued.insert(continued.end(), buffer.begin(), buffer.end());
  }

  PiFile cut_picture = file;
  cut_picture.body.assign(cut_file.begin() + file.header().size(), cut_file.end());
  PiFile continued_picture = file;
  continued_picture.body.assign(continued.begin() + file.header().size(), continued.end());

  Collect from_cut, from_continued;
  start_trace();
  ASSERT_EQ(decode(cut_picture, from_cut, 0x1f60 + block), PI_OK);
  EXPECT_GT(reads(), 3u) << "the decoding has to go past the end of the file";
  ASSERT_EQ(decode(continued_picture, from_continued, 0x1f60 + block), PI_OK);
  EXPECT_EQ(from_cut.colours.size(), 640u * 400);
  EXPECT_TRUE(from_cut.colours == from_continued.colours);
}

// Bodies that would never end if a length could copy nothing or a run of ones could go on.
TEST_F(Decoding, EveryLoadEnds) {
  PiFile ones;
  ones.width = 640;
  ones.height = 400;
  ones.body.assign(4096, 0xff);
  Collect from_ones;
  EXPECT_EQ(decode(ones, from_ones, 8200), PI_OK);
  EXPECT_EQ(from_ones.colours.size(), 640u * 400);

  PiFile empty_copies;
  empty_copies.width = 64;
  empty_copies.height = 64;
  const std::string empty_length = std::string(17, '1') + "0" + std::string(17, '0');
  empty_copies.body = BitWriter()
                          .bits("10 11")
                          .repeat("01" + empty_length + "10" + empty_length, 64 * 64 / 4)
                          .bytes(0);
  Collect from_empty;
  EXPECT_EQ(decode(empty_copies, from_empty, 8200), PI_OK);
  std::vector<uint8_t> pattern(64 * 64);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = i % 2 ? 15 : 0;
  EXPECT_TRUE(from_empty.colours == pattern) << "every code copies one pair";
}

TEST_F(Decoding, AReadFailingMidPictureEndsItWithTheReadsCode) {
  PiFile file;
  file.width = 64;
  file.height = 64;
  file.body = long_body(64 * 64 / 2);  // about 1,300 bytes of body
  pc98::fail_read(5, pc98::DOS_ACCESS_DENIED);
  Collect sink;
  start_trace();
  EXPECT_EQ(decode(file, sink, 0x1f60 + 200), pc98::DOS_ACCESS_DENIED);
  // The blocks before the failing one held the groups handed on; nothing came after it.
  EXPECT_GT(sink.groups, 0u);
  EXPECT_LT(sink.colours.size(), 64u * 64);
  EXPECT_EQ(reads(), 5u);
  EXPECT_EQ(trace_lines().back().rfind("int 21 3e", 0), 0u);
}

// ---- Wide pictures against the rules, pixel by pixel ----

// The body's rules applied to a whole picture held at once, below the two lines the start pair
// fills, one pixel at a time: what the loader's decoder must give, however it goes about it.
class PlainDecoder {
 public:
  PlainDecoder(const std::vector<uint8_t>& body, unsigned width) : body_(body), width_(width) {
    for (unsigned c = 0; c < 16; ++c) {
      for (unsigned k = 0; k < 16; ++k) lists_[c][k] = static_cast<uint8_t>((c - k) & 15);
    }
  }

  std::vector<uint8_t> picture(unsigned height) {
    const size_t start = 2 * size_t{width_}, end = start + size_t{width_} * height;
    std::vector<uint8_t> pixels;
    const uint8_t first = colour(0), second = colour(first);
    for (size_t i = 0; i < start; i += 2) pixels.insert(pixels.end(), {first, second});
    const size_t held[5] = {4, width_, 2 * size_t{width_}, width_ - 1u, width_ + 1u};
    size_t last = 0;  // no copy yet
    while (pixels.size() < end) {
      const unsigned position = read_position();
      if (held[position] == last) {
        do {
          const uint8_t a = colour(pixels.back());
          pixels.insert(pixels.end(), {a, colour(a)});
        } while (bit());
        last = 0;
        continue;
      }
      last = held[position];
      size_t back = held[position];
      if (position == 0) back = pixels.end()[-1] == pixels.end()[-2] ? 2 : 4;
      for (uint32_t n = 2 * read_length(); n != 0; --n) pixels.push_back(pixels.end()[-back]);
    }
    return {pixels.begin() + start, pixels.begin() + end};
  }

 private:
  unsigned bit() {
    const size_t byte = at_ / 8;
    const unsigned b = byte < body_.size() ? (body_[byte] >> (7 - at_ % 8)) & 1 : 0;
    ++at_;
    return b;
  }
  unsigned bits(unsigned count) {
    unsigned value = 0;
    while (count-- > 0) value = value << 1 | bit();
    return value;
  }
  unsigned read_position() {
    if (!bit()) return bit();  // 0 0 left, 0 1 up
    if (!bit()) return 2;      // 1 0 two up
    return 3 + bit();          // 1 1 0 up right, 1 1 1 up left
  }
  uint32_t read_length() {
    unsigned ones = 0;
    while (ones < 17 && bit()) ++ones;
    if (ones == 17) bit();
    const uint32_t length = ((uint32_t{1} << ones) | bits(ones)) & 0x1ffff;
    return length != 0 ? length : 1;
  }
  uint8_t colour(uint8_t previous) {
    unsigned index;
    if (bit()) {
      index = bit();
    } else if (!bit()) {
      index = 2 + bit();
    } else {
      index = bit() ? 8 + bits(3) : 4 + bits(2);
    }
    uint8_t* list = lists_[previous];
    const uint8_t chosen = list[index];
    for (unsigned k = index; k > 0; --k) list[k] = list[k - 1];
    list[0] = chosen;
    return chosen;
  }

  const std::vector<uint8_t>& body_;
  const unsigned width_;
  size_t at_ = 0;
  uint8_t lists_[16][16];
};

// A body for a picture `width` wide (more than 34, where the five positions hold five
// distances) that fills `pixels` pixels: copies from every position of every length from one
// pair to some thousands, and colour runs of one to four pairs of any indices.
std::vector<uint8_t> mixed_body(unsigned seed, unsigned width, size_t pixels) {
  static const char* const POSITIONS[5] = {"00", "01", "10", "110", "111"};
  std::mt19937 random(seed);
  BitWriter body;
  body.bits("10 11");
  int last = -1;
  for (size_t filled = 0; filled < pixels;) {
    if (last >= 0 && random() % 3 == 0) {
      body.bits(POSITIONS[last]);
      for (unsigned pairs = 1 + random() % 4; pairs-- > 0; filled += 2) {
        body.bits(colour_code(random() % 16)).bits(colour_code(random() % 16));
        body.bits(pairs != 0 ? "1" : "0");
      }
      last = -1;
      continue;
    }
    int position;
    do {
      position = static_cast<int>(random() % 5);
    } while (position == last);
    const unsigned kind = random() % 10;
    const uint32_t pairs = kind < 7   ? 1 + random() % 17
                           : kind < 9 ? 17 + random() % 60
                                      : 60 + random() % (2 * width);
    body.bits(POSITIONS[position]).bits(length_code(pairs));
    filled += 2 * pairs;
    last = position;
  }
  return body.bytes();
}

struct WideCase {
  uint16_t width;
  uint16_t height;
};
void PrintTo(const WideCase& c, std::ostream* out) {
  *out << c.width << " x " << c.height;
}

// Where two pictures `width` wide first differ, for a failure's message; "" where they do not.
std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                             size_t width) {
  const auto differ = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (differ.first == got.end() && differ.second == want.end()) return "";
  const auto at = static_cast<size_t>(differ.first - got.begin());
  return "first wrong pixel at line " + std::to_string(at / width) + ", x " +
         std::to_string(at % width);
}

class WidePictures : public Decoding, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WidePictures, DecodeAsTheRulesSay) {
  const WideCase& c = GetParam();
  for (unsigned seed = 1; seed <= 6; ++seed) {
    PiFile file;
    file.width = c.width;
    file.height = c.height;
    file.body = mixed_body(seed, c.width, size_t{c.width} * c.height);
    Collect sink;
    ASSERT_EQ(decode(file, sink), PI_OK) << "seed " << seed;
    const std::vector<uint8_t> expected = PlainDecoder(file.body, c.width).picture(c.height);
    ASSERT_EQ(sink.colours.size(), expected.size()) << "seed " << seed;
    EXPECT_EQ(first_difference(sink.colours, expected, c.width), "") << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, WidePictures,
                         ::testing::Values(WideCase{33, 41}, WideCase{34, 41}, WideCase{35, 30},
                                           WideCase{48, 25}, WideCase{640, 22}, WideCase{641, 9},
                                           WideCase{1280, 13}),
                         [](const auto& info) {
                           return "width" + std::to_string(info.param.width);
                         });

const char* const POSITION_CODES[5] = {"00", "01", "10", "110", "111"};

// A colour run of `pairs` pairs of random colours, after the position that starts it.
void colour_run(BitWriter& body, std::mt19937& random, size_t pairs) {
  while (pairs-- > 0) {
    body.bits(colour_code(random() % 16)).bits(colour_code(random() % 16));
    body.bits(pairs != 0 ? "1" : "0");
  }
}

// Long copies from the line above one pixel to the right (16 to 100 pairs, so whole blocks of
// them), each followed by a colour run of one to three pairs that gives the next copy pixels of
// its own to repeat.
std::vector<uint8_t> up_right_body(unsigned seed, unsigned width, unsigned height) {
  std::mt19937 random(seed);
  BitWriter body;
  body.bits("10 11");
  for (size_t filled = 0; filled < size_t{width} * height;) {
    const uint32_t pairs = 16 + random() % 85;
    body.bits("110").bits(length_code(pairs));
    const size_t run = 1 + random() % 3;
    body.bits("110");
    colour_run(body, random, run);
    filled += 2 * (pairs + run);
  }
  return body.bytes();
}

// Every group of four lines ends with a copy from any position that ends exactly at the group's
// end, of 1 to 15 pairs or 17 to 121, never a whole number of blocks; before it, copies of 1 to 60
// pairs from every position and colour runs of one to four pairs.
std::vector<uint8_t> group_end_body(unsigned seed, unsigned width, unsigned height) {
  std::mt19937 random(seed);
  BitWriter body;
  body.bits("10 11");
  int last = -1;  // the last copy's position, until a colour run
  const auto copy = [&](size_t pairs) {
    int position;
    do {
      position = static_cast<int>(random() % 5);
    } while (position == last);
    body.bits(POSITION_CODES[position]).bits(length_code(static_cast<uint32_t>(pairs)));
    last = position;
  };
  size_t filled = 0;
  for (size_t group_end = 4 * size_t{width}; group_end <= size_t{width} * height;
       group_end += 4 * size_t{width}) {
    size_t tail = random() % 2 != 0 ? 1 + random() % 15 : 17 + random() % 104;
    if (tail % 16 == 0) ++tail;
    while (group_end - filled > 2 * tail) {
      const size_t room = (group_end - filled) / 2 - tail;
      if (last >= 0 && random() % 3 == 0) {
        const size_t run = std::min<size_t>(room, 1 + random() % 4);
        body.bits(POSITION_CODES[last]);
        colour_run(body, random, run);
        filled += 2 * run;
        last = -1;
      } else {
        const size_t pairs = std::min<size_t>(room, 1 + random() % 60);
        copy(pairs);
        filled += 2 * pairs;
      }
    }
    copy((group_end - filled) / 2);
    filled = group_end;
  }
  return body.bytes();
}

struct EdgeCase {
  const char* what;
  uint16_t width;
  uint16_t height;
  std::vector<uint8_t> (*body)(unsigned seed, unsigned width, unsigned height);
};
std::string case_what(const EdgeCase& c) {
  return std::string(c.what) + " " + std::to_string(c.width);
}

class WideEdges : public Decoding, public ::testing::WithParamInterface<EdgeCase> {};

// Generated pictures where the decoder's loop for wide pictures begins, and at the right edge of
// the widest, where the line buffer's end lies at most a block before the input's bytes: each
// decoded, with the smallest work buffer (a block of input in a few bytes) and the program's,
// as the plain decoder decodes it.
TEST_P(WideEdges, DecodeAsThePlainDecoder) {
  const EdgeCase& c = GetParam();
  for (unsigned seed = 1; seed <= 3; ++seed) {
    PiFile file;
    file.width = c.width;
    file.height = c.height;
    file.body = c.body(seed, c.width, c.height);
    const plain_decoder::Picture expected =
        plain_decoder::decode_body(file.body.data(), file.body.size(), c.width, c.height);
    ASSERT_TRUE(expected.complete);
    for (const uint16_t work_size : {pi::MIN_USABLE_SIZE, PROGRAM_WORK_SIZE}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", work size " + std::to_string(work_size));
      Collect sink;
      ASSERT_EQ(decode(file, sink, work_size), PI_OK);
      ASSERT_EQ(sink.colours.size(), expected.pixels.size());
      EXPECT_EQ(first_difference(sink.colours, expected.pixels, c.width), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, WideEdges,
                         ::testing::Values(EdgeCase{"up right", 31, 24, up_right_body},
                                           EdgeCase{"up right", 32, 24, up_right_body},
                                           EdgeCase{"up right", 33, 24, up_right_body},
                                           EdgeCase{"up right", 34, 24, up_right_body},
                                           EdgeCase{"group end", 1273, 64, group_end_body},
                                           EdgeCase{"group end", 1274, 64, group_end_body},
                                           EdgeCase{"group end", 1275, 64, group_end_body},
                                           EdgeCase{"group end", 1276, 64, group_end_body},
                                           EdgeCase{"group end", 1277, 64, group_end_body},
                                           EdgeCase{"group end", 1278, 64, group_end_body},
                                           EdgeCase{"group end", 1279, 64, group_end_body},
                                           EdgeCase{"group end", 1280, 64, group_end_body}),
                         test_support::CaseName{});

}  // namespace
}  // namespace piload_test
