// Small hand-made picture files and a freshly reset machine for the loader's tests: a bit writer
// for compressed bodies, a header builder, a work buffer with guard bytes on both sides, the
// trace and the graphics planes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "libpi/work_area.h"
#include "piload/pi_load.h"
#include "platform/pc98.h"

namespace piload_test {

// Bits most significant first, as the decoder takes them.
class BitWriter {
 public:
  // A string of '0' and '1'; every other character is ignored, so codes can be spaced out.
  BitWriter& bits(const std::string& pattern) {
    for (char c : pattern) {
      if (c == '0' || c == '1') put_bit(c == '1');
    }
    return *this;
  }
  BitWriter& field(uint32_t value, unsigned count) {
    while (count-- > 0) put_bit((value >> count) & 1);
    return *this;
  }
  BitWriter& repeat(const std::string& pattern, unsigned times) {
    while (times-- > 0) bits(pattern);
    return *this;
  }
  size_t bit_count() const { return count_; }
  // The bytes, the last one padded with zero bits, then `padding` more zero bytes.
  std::vector<uint8_t> bytes(size_t padding = 8) const {
    std::vector<uint8_t> out = bytes_;
    out.resize(out.size() + padding, 0);
    return out;
  }

 private:
  void put_bit(bool one) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (one) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// Length codes as the decoder reads them.
inline std::string length_code(uint32_t pairs) {
  unsigned k = 0;
  while ((2u << k) <= pairs) ++k;
  std::string code(k, '1');
  code += '0';
  for (unsigned i = k; i-- > 0;) code += ((pairs >> i) & 1) ? '1' : '0';
  return code;
}

// The header fields of a picture file, in file order.
struct PiFile {
  std::string comment;
  std::string further_text;
  uint8_t mode = 0;
  uint8_t aspect[2] = {0, 0};
  uint8_t planes = 4;
  uint8_t saver[4] = {'T', 'E', 'S', 'T'};
  std::vector<uint8_t> extension;
  uint16_t width = 8;
  uint16_t height = 4;
  std::vector<uint8_t> palette = grey_palette();  // 48 bytes as stored
  std::vector<uint8_t> body;

  static std::vector<uint8_t> grey_palette() {
    std::vector<uint8_t> p;
    for (int c = 0; c < 16; ++c) p.insert(p.end(), 3, static_cast<uint8_t>(c * 17));
    return p;
  }
  PiFile& position_record(uint16_t x, uint16_t y) {
    extension.insert(extension.end(),
                     {1, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
    return *this;
  }
  PiFile& transparent_record(uint8_t colour) {
    extension.insert(extension.end(), {2, 0, 0, 0, colour});
    return *this;
  }
  std::vector<uint8_t> header() const {
    std::vector<uint8_t> out = {'P', 'i'};
    out.insert(out.end(), comment.begin(), comment.end());
    out.push_back(0x1a);
    out.insert(out.end(), further_text.begin(), further_text.end());
    out.push_back(0);
    out.insert(out.end(), {mode, aspect[0], aspect[1], planes});
    out.insert(out.end(), saver, saver + 4);
    const auto length = static_cast<uint16_t>(extension.size());
    out.insert(out.end(), {uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), extension.begin(), extension.end());
    out.insert(out.end(),
               {uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height)});
    if (!(mode & 0x80)) out.insert(out.end(), palette.begin(), palette.end());
    return out;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = header();
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// A body that fills any picture with the start pair's pattern: the start pair (0, 15), then
// one copy from the line above as long as a length can be.
inline std::vector<uint8_t> plain_body() {
  return BitWriter().bits("10 11").bits("01").bits(length_code(0x1ffff)).bytes();
}

// A body that takes many bits: the start pair (0, 15), one pair copied from the line above,
// then a colour run of `pairs` pairs that repeat colour 15, five bits each.
inline std::vector<uint8_t> long_body(unsigned pairs) {
  BitWriter body;
  body.bits("10 11").bits("01 0").bits("01");
  for (unsigned i = 0; i < pairs; ++i) body.bits(i + 1 < pairs ? "10 10 1" : "10 10 0");
  return body.bytes();
}

// The colour code of a list index.
inline std::string colour_code(unsigned index) {
  if (index < 2) return index ? "11" : "10";
  if (index < 4) return index == 2 ? "000" : "001";
  std::string code = index < 8 ? "010" : "011";
  const unsigned bits = index < 8 ? 2 : 3;
  for (unsigned i = bits; i-- > 0;) code += ((index >> i) & 1) ? '1' : '0';
  return code;
}

// A body of `codes` codes chosen at random for a picture `width` wide: copies of 1 to 15 pairs
// from any position, and colour runs of random colours, so the picture is varied everywhere.
inline std::vector<uint8_t> random_body(unsigned seed, uint16_t width, unsigned codes) {
  static const char* const POSITIONS[5] = {"00", "01", "10", "110", "111"};
  const long held[5] = {4, width, 2L * width, width - 1L, width + 1L};
  std::mt19937 random(seed);
  BitWriter body;
  body.bits("10 11");
  long last = -1;
  for (unsigned i = 0; i < codes; ++i) {
    const unsigned position = random() % 5;
    body.bits(POSITIONS[position]);
    if (held[position] == last) {
      for (;;) {
        body.bits(colour_code(random() % 16)).bits(colour_code(random() % 16));
        if (random() % 4 == 0) break;
        body.bits("1");  // another pair
      }
      body.bits("0");
      last = -1;
    } else {
      body.bits(length_code(1 + random() % 15));
      last = held[position];
    }
  }
  return body.bytes();
}

// The decoder's colour lists as an encoder keeps them, to find a colour's index.
class ColourLists {
 public:
  ColourLists() {
    for (unsigned c = 0; c < 16; ++c) {
      for (unsigned k = 0; k < 16; ++k) lists_[c][k] = static_cast<uint8_t>((c - k) & 15);
    }
  }
  // The index of `colour` in the list of `previous`, which then moves it to the front.
  unsigned take(unsigned previous, unsigned colour) {
    auto& list = lists_[previous];
    unsigned index = 0;
    while (list[index] != colour) ++index;
    for (unsigned k = index; k > 0; --k) list[k] = list[k - 1];
    list[0] = static_cast<uint8_t>(colour);
    return index;
  }

 private:
  uint8_t lists_[16][16];
};

// A body that gives exactly these colours (an even number of them): the start pair is the
// first two, a copy from two lines up repeats it as the picture's first pair, and one colour
// run gives all the others.
inline std::vector<uint8_t> literal_body(const std::vector<uint8_t>& colours) {
  ColourLists lists;
  BitWriter body;
  const unsigned first = lists.take(0, colours[0]);
  body.bits(colour_code(first)).bits(colour_code(lists.take(colours[0], colours[1])));
  body.bits("10 0");
  if (colours.size() > 2) {
    body.bits("10");
    for (size_t i = 2; i < colours.size(); i += 2) {
      if (i > 2) body.bits("1");
      body.bits(colour_code(lists.take(colours[i - 1], colours[i])));
      body.bits(colour_code(lists.take(colours[i], colours[i + 1])));
    }
    body.bits("0");
  }
  return body.bytes();
}

// Colours at random, with a bias towards `favoured`.
inline std::vector<uint8_t> random_colours(unsigned seed, size_t count, int favoured = -1) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(count);
  for (uint8_t& c : out) {
    c = static_cast<uint8_t>(random() % 16);
    if (favoured >= 0 && random() % 3 == 0) c = static_cast<uint8_t>(favoured);
  }
  return out;
}

inline constexpr uint8_t GUARD = 0xa5;
inline constexpr size_t GUARD_BYTES = 64;

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc98::Machine& m = pc98::machine();
    m.hooks = pc98::Hooks{};
    m.trace = nullptr;
    m.files.served.clear();
    m.files.directory = ".";
    pc98::reset();
    storage_.assign(GUARD_BYTES + 65536 + 16 + GUARD_BYTES, GUARD);
    trace_file_ = open_memstream(&trace_text_, &trace_size_);
    ASSERT_NE(trace_file_, nullptr);
  }
  void TearDown() override {
    pc98::machine().trace = nullptr;
    std::fclose(trace_file_);
    std::free(trace_text_);
    pc98::reset();
  }

  // A buffer of `size` bytes that begins `misalignment` bytes past a 16-byte boundary, with
  // guard bytes before and after it.
  void* work(uint16_t size = PROGRAM_WORK_SIZE, unsigned misalignment = 0) {
    work_size_ = size;
    uint8_t* base = storage_.data() + GUARD_BYTES;
    base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
    work_begin_ = base + misalignment;
    std::memset(storage_.data(), GUARD, storage_.size());
    return work_begin_;
  }
  pi::LoaderWorkArea& area() {
    auto at = reinterpret_cast<uintptr_t>(work_begin_);
    return *reinterpret_cast<pi::LoaderWorkArea*>((at + 15) & ~uintptr_t{15});
  }
  // Every byte outside the buffer is still a guard byte.
  void expect_guards_untouched() {
    const size_t before = work_begin_ - storage_.data();
    for (size_t i = 0; i < before; ++i) ASSERT_EQ(storage_[i], GUARD) << "byte " << i;
    for (size_t i = before + work_size_; i < storage_.size(); ++i) {
      ASSERT_EQ(storage_[i], GUARD) << "byte " << i - before - work_size_ << " past the end";
    }
  }

  // Loads `file` served as PIC.PI into a fresh buffer of `size` bytes.
  int16_t load(const std::vector<uint8_t>& file, int16_t x = 0, int16_t y = 0, int16_t fade = 100,
               LoadOptions options = 0x000b, uint16_t size = PROGRAM_WORK_SIZE) {
    pc98::serve_file("PIC.PI", file);
    void* buffer = work(size);
    return load_again(buffer, x, y, fade, options);
  }
  int16_t load_again(void* buffer, int16_t x = 0, int16_t y = 0, int16_t fade = 100,
                     LoadOptions options = 0x000b) {
    const int16_t status = pi_load("PIC.PI", buffer, work_size_, x, y, fade, options);
    EXPECT_EQ(pc98::open_file_count(), 0u) << "a file was left open";
    expect_guards_untouched();
    return status;
  }

  void start_trace() { pc98::machine().trace = trace_file_; }
  // Forgets what the trace holds so far.
  void restart_trace() {
    std::fclose(trace_file_);
    std::free(trace_text_);
    trace_text_ = nullptr;
    trace_size_ = 0;
    trace_file_ = open_memstream(&trace_text_, &trace_size_);
    pc98::machine().trace = trace_file_;
  }
  std::string trace() {
    std::fflush(trace_file_);
    return std::string(trace_text_, trace_size_);
  }
  std::vector<std::string> trace_lines() {
    std::vector<std::string> lines;
    std::istringstream in(trace());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Colour of a pixel of a page's planes.
  static int pixel(int x, int y, int page = 0) {
    const auto& planes = pc98::machine().pages[page].planes;
    const size_t at = static_cast<size_t>(y) * 80 + x / 8;
    int colour = 0;
    for (int p = 0; p < 4; ++p) colour |= ((planes[p][at] >> (7 - x % 8)) & 1) << p;
    return colour;
  }
  // Fills a page with one colour.
  static void fill_page(int colour, int page = 0) {
    auto& planes = pc98::machine().pages[page].planes;
    for (int p = 0; p < 4; ++p) planes[p].fill((colour >> p) & 1 ? 0xff : 0x00);
  }

  std::vector<uint8_t> storage_;
  uint8_t* work_begin_ = nullptr;
  uint16_t work_size_ = 0;
  std::FILE* trace_file_ = nullptr;
  char* trace_text_ = nullptr;
  size_t trace_size_ = 0;
};

}  // namespace piload_test
