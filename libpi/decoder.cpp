// The decoder's body; decoder.h says what it does.
#include "libpi/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "libpi/bit_reader.h"
#include "libpi/format.h"
#include "libpi/load.h"

namespace pi {
namespace {

class Decoder {
 public:
  Decoder(Load& load, LineSinkRef sink)
      : load_(load),
        sink_(sink),
        area_(*load.area),
        buffer_(area_.line_buffer),
        resume_(area_.bytes() + area_.resume_offset),
        end_(area_.bytes() + area_.line_buffer_end),
        width_(area_.width),
        rewind_(area_.rewind_distance),
        held_{4, width_, 2 * width_, width_ - 1, width_ + 1} {}

  // Decodes until the picture's last line has been handed on (PI_OK) or a read has failed (its
  // DOS error). The input and the write position are locals, handed to the steps below, so
  // that they stay in registers: the pixel stores, being byte stores, could touch any memory.
  int16_t decode_picture() {
    prefetch_tables();
    build_colour_table(area_);
    // Lines 2-5 start as colour 0, so no pixel of an earlier use of the buffer comes through.
    std::memset(resume_, 0, end_ - resume_);

    BitReader bits(load_);
    // The start pair stands for the two lines above the picture.
    const uint8_t first = read_colour(bits, 0);
    const uint8_t second = read_colour(bits, first);
    for (uint8_t* p = buffer_; p != resume_; p += 2) {
      p[0] = first;
      p[1] = second;
    }
    uint8_t* out = resume_;

    // The last copy's position, as compared: each position's first one of the same distance.
    const uint8_t same_as[5] = {same_as_[0], same_as_[1], same_as_[2], same_as_[3], same_as_[4]};
    unsigned last = NO_POSITION;
    for (;;) {
      if (wide_ && !wide_codes(bits, out, last)) return status_;
      // A position and a short length are decoded from the window at once; the length's bits
      // are taken only when the position starts a copy.
      unsigned position;
      uint32_t count = 0;  // 0 while the length is still to be read
      bits.refill();
      const uint64_t ahead = bits.peek(COPY_BITS);
      if (bits.known() >= COPY_BITS) {
        const CopyCode code = COPY_CODES[ahead >> (64 - COPY_BITS)];
        position = code.position;
        const bool whole = code.count != 0 && same_as[position] != last;
        bits.skip(whole ? code.length : code.position_length);
        count = whole ? code.count : 0;
      } else {
        position = read_position(bits);
      }
      if (same_as[position] == last) {
        if (!colour_run(bits, out)) return status_;
        last = NO_POSITION;
      } else {
        last = same_as[position];
        if (count == 0) count = read_length(bits);
        if (!copy_pairs(bits, out, position, count)) return status_;
      }
    }
  }

  // The lines handed on before the first group that took bits past the file's end: all of them
  // when none did.
  unsigned lines_from_file() const {
    return lines_from_file_ == NO_LINES ? area_.height : lines_from_file_;
  }

 private:
  __extension__ typedef unsigned __int128 ListBytes;  // one list, entry 0 in the low byte

  struct PositionCode {
    uint8_t position;
    uint8_t length;
  };
  // By the next three bits.
  static constexpr auto POSITION_CODES = [] {
    std::array<PositionCode, 8> table{};
    for (unsigned bits = 0; bits < table.size(); ++bits) {
      const PiDecoded code = pi_decode_window(PI_POSITION_CODES, bits, 3);
      table[bits] = {static_cast<uint8_t>(code.value), static_cast<uint8_t>(code.length)};
    }
    return table;
  }();
  static_assert([] {
    for (unsigned bits = 0; bits < POSITION_CODES.size(); ++bits) {
      if (POSITION_CODES[bits].length != 2 + ((bits >> 1) == 3)) return false;
    }
    return true;
  }());  // the fast loop's length of a position, from its first two bits
  // A position code and the length after it, by the next ten bits; a count of 0 when the
  // length's code does not end within them.
  static constexpr unsigned COPY_BITS = 10;
  struct CopyCode {
    uint8_t position;
    uint8_t position_length;
    uint8_t count;
    uint8_t length;  // of both codes
  };
  static constexpr auto COPY_CODES = [] {
    std::array<CopyCode, 1u << COPY_BITS> table{};
    for (unsigned bits = 0; bits < table.size(); ++bits) {
      const PositionCode position = POSITION_CODES[bits >> (COPY_BITS - 3)];
      const unsigned room = COPY_BITS - position.length;
      const PiDecoded length = pi_decode_window(PI_LENGTH_CODES, bits & ((1u << room) - 1), room);
      table[bits] = {position.position, position.length, static_cast<uint8_t>(length.value),
                     static_cast<uint8_t>(position.length + length.length)};
    }
    return table;
  }();

  struct ColourCode {
    uint8_t index;
    uint8_t length;
  };
  // By the next six bits, the longest colour code.
  static constexpr auto COLOUR_CODES = [] {
    std::array<ColourCode, 64> table{};
    for (unsigned bits = 0; bits < 64; ++bits) {
      const PiDecoded code = pi_decode_window(PI_COLOUR_CODES, bits, 6);
      table[bits] = {static_cast<uint8_t>(code.value), static_cast<uint8_t>(code.length)};
    }
    return table;
  }();
  static_assert(std::all_of(COLOUR_CODES.begin(), COLOUR_CODES.end(),
                            [](ColourCode c) { return c.length != 0; }));

  // Both colours of a pair by the next twelve bits, which hold both codes: bits 3-0 the first
  // index, bits 7-4 the second, bits 11-8 the two codes' length.
  static constexpr unsigned PAIR_BITS = 12;
  static constexpr auto PAIR_CODES = [] {
    std::array<uint16_t, 1u << PAIR_BITS> table{};
    for (unsigned bits = 0; bits < table.size(); ++bits) {
      const ColourCode first = COLOUR_CODES[bits >> (PAIR_BITS - 6)];
      const ColourCode second = COLOUR_CODES[((bits << first.length) >> (PAIR_BITS - 6)) & 63];
      table[bits] = static_cast<uint16_t>(first.index | second.index << 4 |
                                          (first.length + second.length) << 8);
    }
    return table;
  }();
  // Per index, the entries that move: the chosen one and those before it.
  struct alignas(16) FrontMask {
    uint8_t bytes[16];
  };
  static constexpr auto FRONT_MASKS = [] {
    std::array<FrontMask, 16> masks{};
    for (unsigned index = 0; index < 16; ++index) {
      for (unsigned k = 0; k <= index; ++k) masks[index].bytes[k] = 0xff;
    }
    return masks;
  }();

  static constexpr unsigned NO_POSITION = 5;
  // Row k of the length codes is k ones and a zero, then k bits, so the ones pick the row. A
  // run goes on past the rows up to MAX_LENGTH_ONES ones, after which whatever bit follows
  // ends it, so that every code ends. The count is COUNT_BITS wide: k ones beyond the rows keep
  // the low 17 bits of 2^k + the field, which are the field's own low 17 bits.
  static constexpr unsigned MAX_LENGTH_ONES = 63;
  static constexpr unsigned COUNT_BITS = 17;
  static_assert(PI_MAX_LENGTH == (uint32_t{1} << COUNT_BITS) - 1);
  static_assert(PI_LENGTH_ROWS == COUNT_BITS);
  static_assert([] {
    for (unsigned k = 0; k < PI_LENGTH_ROWS; ++k) {
      const PiCode& row = PI_LENGTH_CODES[k];
      if (row.pattern != ((1u << k) - 1) << 1 || row.bits != k + 1 || row.field_bits != k) {
        return false;
      }
    }
    return true;
  }());
  // What the decoder looks at in the window at once stays within what a top-up promises.
  static_assert(COPY_BITS <= BitReader::MAX_PEEK_BITS &&
                PAIR_BITS + 1 <= BitReader::MAX_PEEK_BITS &&
                PI_LENGTH_ROWS + 1 <= BitReader::MAX_PEEK_BITS);

  // Copies are written in whole stores past their end, up to SHORT_COPY_BYTES - 2 or
  // WIDE_BLOCK - 2 bytes into pixels still to be decoded, and only where the group has room for
  // the whole store; the block path reads whole blocks at its sources too, which must then be
  // pixels already written: it serves pictures from WIDE_FROM pixels wide on, where every
  // position but the left one lies at least WIDE_FROM - 1 pixels, more than a block, back (the
  // left one reads two lines up in the block path and drops what it read).
  static constexpr size_t SHORT_COPY_BYTES = 16;
  static constexpr size_t WIDE_BLOCK = 32;
  static constexpr size_t WIDE_FROM = WIDE_BLOCK + 2;
  static_assert(WIDE_FROM - 1 > WIDE_BLOCK);
  // A move to the front rewrites the whole 16-byte list at a pixel byte, which is a colour
  // number times 16: the last list ends where the table does.
  static_assert(sizeof(LoaderWorkArea::colour_table) == 16 * 16 && (15 << 4) + 16 == 256);

  // The code tables asked for from memory all at once, before the first code: a decode that
  // comes after other work finds them out of the cache, and every code's look-up waits on the
  // one before, so each line fetched on the way would hold up the whole chain.
  static void prefetch_tables() {
    const auto lines = [](const void* table, std::size_t bytes) {
      const auto* at = static_cast<const char*>(table);
      for (std::size_t k = 0; k < bytes; k += 64) __builtin_prefetch(at + k);
    };
    lines(COPY_CODES.data(), sizeof COPY_CODES);
    lines(PAIR_CODES.data(), sizeof PAIR_CODES);
    lines(COLOUR_CODES.data(), sizeof COLOUR_CODES);
    lines(FRONT_MASKS.data(), sizeof FRONT_MASKS);
  }

  // A code read bit by bit: its pattern, then its field.
  template <std::size_t N>
  [[gnu::always_inline]] static uint32_t read_code(BitReader& bits,
                                                   const std::array<PiCode, N>& rows) {
    uint32_t pattern = 0;
    for (unsigned count = 1;; ++count) {
      pattern = pattern << 1 | bits.read_bit();
      for (const PiCode& row : rows) {
        if (row.bits != count || row.pattern != pattern) continue;
        return row.first + (row.field_bits != 0 ? bits.read_bits(row.field_bits) : 0);
      }
    }
  }

  // Codes are decoded at once from the window when it holds enough bits, else bit by bit.
  [[gnu::always_inline]] static unsigned read_position(BitReader& bits) {
    const uint64_t ahead = bits.peek(3);
    if (bits.known() >= 3) {
      const PositionCode code = POSITION_CODES[ahead >> 61];
      bits.skip(code.length);
      return code.position;
    }
    return read_code(bits, PI_POSITION_CODES);
  }

  [[gnu::always_inline]] static uint32_t read_length(BitReader& bits) {
    unsigned ones;
    // With the run's end among the known bits, the ones are counted at once; the field is
    // then read as any other.
    const uint64_t ahead = bits.peek(PI_LENGTH_ROWS + 1);
    const auto leading = static_cast<unsigned>(std::countl_one(ahead));
    if (leading < bits.known()) {
      ones = leading;
      bits.skip(ones + 1);  // and the zero after them
    } else {
      ones = 0;
      while (ones < MAX_LENGTH_ONES && bits.read_bit()) ++ones;
      if (ones == MAX_LENGTH_ONES) bits.read_bit();  // ends the run whatever it is
    }
    if (ones < PI_LENGTH_ROWS) {
      const uint32_t field = ones != 0 ? bits.read_bits(ones) : 0;
      return PI_LENGTH_CODES[ones].first + field;
    }
    // The field's bits above the count's go, the highest first.
    for (unsigned above = ones - COUNT_BITS; above != 0;) {
      const unsigned taken = std::min(above, BitReader::MAX_FIELD_BITS);
      bits.read_bits(taken);
      above -= taken;
    }
    const uint32_t field = bits.read_bits(COUNT_BITS);
    return field != 0 ? field : 1;  // a length of 0 copies one pair
  }

  // One colour from the list of `previous`, moved to the front of that list.
  [[gnu::always_inline]] uint8_t read_colour(BitReader& bits, uint8_t previous) {
    unsigned index;
    const uint64_t ahead = bits.peek(6);
    if (bits.known() >= 6) {
      const ColourCode code = COLOUR_CODES[ahead >> 58];
      bits.skip(code.length);
      index = code.index;
    } else {
      index = read_code(bits, PI_COLOUR_CODES);
    }
    assert(previous % 16 == 0);
    return move_to_front(area_.colour_table + previous, index);
  }

  // The entry at `index` goes to the front; those before it move up by one.
  [[gnu::always_inline]] static uint8_t move_to_front(uint8_t* list, unsigned index) {
    const uint8_t colour = list[index];
#if defined(__SSE2__)
    // Every entry up to the chosen one takes the entry before it, the front the colour.
    const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
    const __m128i moving = _mm_load_si128(reinterpret_cast<const __m128i*>(&FRONT_MASKS[index]));
    const __m128i moved = _mm_or_si128(_mm_andnot_si128(moving, entries),
                                       _mm_and_si128(moving, _mm_slli_si128(entries, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list),
                     _mm_or_si128(moved, _mm_cvtsi32_si128(colour)));
    return colour;
#else
    ListBytes entries;
    std::memcpy(&entries, list, sizeof entries);
    const ListBytes before = (ListBytes{1} << (8 * index)) - 1;
    const ListBytes after = ~((before << 8) | 0xff);
    entries = (entries & after) | ((entries & before) << 8) | colour;
    std::memcpy(list, &entries, sizeof entries);
    return colour;
#endif
  }

  // The codes of a wide picture that need nothing but the window and a block of room, in a
  // loop of their own: short copies and colour runs, while the group has room for a whole
  // block and the input eight bytes ahead. Every position holds a distance of its own here, so
  // a colour run is the last copy's position itself. Returns at a code it leaves to the steps
  // above, with none of its bits taken; false when the load ends at a group it completes.
  [[gnu::always_inline]] bool wide_codes(BitReader& bits, uint8_t*& out, unsigned& last) {
    uint8_t* const table = area_.colour_table;
    uint8_t* const limit = end_ - WIDE_BLOCK;
    alignas(16) uint8_t left[WIDE_BLOCK];
    // The pixel before the write position, kept as each code writes it, so that a colour run
    // after a copy does not wait for the copy's stores.
    uint8_t previous = out[-1];
    while (out <= limit && bits.has_eight()) {
      // 56 bits or more known: a position and a pair of colours and the bit after them, or a
      // position and a length within the table's bits.
      const uint64_t ahead = bits.top_up_eight();
      const CopyCode code = COPY_CODES[ahead >> (64 - COPY_BITS)];
      if (code.position == last) {
        // The pair a colour run starts with, looked up only here: in a dithered picture most
        // codes are copies, which have no use for it.
        const unsigned position_length = code.position_length;
        unsigned pair = PAIR_CODES[(ahead << position_length) >> (64 - PAIR_BITS)];
        bits.skip(position_length);
        last = NO_POSITION;
        for (;;) {
          const uint64_t window = bits.window();
          const unsigned length = pair >> 8;
          const uint8_t first = move_to_front(table + previous, pair & 15);
          previous = move_to_front(table + first, (pair >> 4) & 15);
          const auto pixels = static_cast<uint16_t>(first | previous << 8);
          std::memcpy(out, &pixels, 2);
          out += 2;
          const bool more = (window << length) >> 63;
          bits.skip(length + 1);
          if (!more) break;
          // The next pair's 13 bits: known, or known after a top-up, which needs eight bytes
          // ahead; near the group's end or the block's the run goes on pair by pair. A top-up
          // leaves 56 bits or more, four pairs' worth.
          if (out > limit) {
            if (!colour_run(bits, out)) return false;
            previous = out[-1];
            break;
          }
          if (bits.known() < PAIR_BITS + 1) {
            if (!bits.has_eight()) {
              if (!colour_run(bits, out)) return false;
              previous = out[-1];
              break;
            }
            bits.top_up_eight();
          }
          pair = PAIR_CODES[bits.window() >> (64 - PAIR_BITS)];
        }
        continue;
      }
      if (code.count == 0) {
        // A longer copy, whose length's run of ones ends in the window: in whole blocks where
        // the group has room for them.
        const uint64_t after = ahead << code.position_length;
        const auto ones = static_cast<unsigned>(std::countl_one(after));
        if (ones == 0 || ones >= PI_LENGTH_ROWS) return true;  // the field shifts below need a bit
        const uint32_t count = PI_LENGTH_CODES[ones].first +
                               static_cast<uint32_t>((after << (ones + 1)) >> (64 - ones));
        const size_t bytes = 2 * size_t{count};
        if (static_cast<size_t>(end_ - out) < ((bytes + WIDE_BLOCK - 1) & ~(WIDE_BLOCK - 1))) {
          return true;
        }
        bits.skip(code.position_length + 2 * ones + 1);
        last = code.position;
        copy_blocks_from(out, code.position, bytes, left);
        out += bytes;
        previous = out[-1];
      } else {
        bits.skip(code.length);
        last = code.position;
        previous = copy_block_at(out, code.position, code.count);
        out += 2 * code.count;
        // Fewer than WIDE_BLOCK / 2 pairs: the group goes on.
        static_assert(std::all_of(COPY_CODES.begin(), COPY_CODES.end(),
                                  [](CopyCode c) { return c.count < WIDE_BLOCK / 2; }));
        continue;
      }
      if (out == end_) {
        if (!flush_lines(bits.error(), bits.past_end())) return false;
        out = resume_;
      }
    }
    return true;
  }

  // Copies `count` pairs from the position's source, across as many groups as it takes; the
  // source moves back with every group handed on, so it keeps pointing at the same pixels.
  [[gnu::always_inline]] bool copy_pairs(BitReader& bits, uint8_t*& out, unsigned position,
                                         uint32_t count) {
    if (wide_) {
      if (count <= WIDE_BLOCK / 2 && static_cast<size_t>(end_ - out) >= WIDE_BLOCK) {
        copy_short_block(out, position);
        out += 2 * count;
        if (out == end_) {
          if (!flush_lines(bits.error(), bits.past_end())) return false;
          out = resume_;
        }
        return true;
      }
      return copy_wide(bits, out, position, count);
    }
    size_t back = held_[position];
    if (position == 0) back = out[-1] == out[-2] ? 2 : 4;
    const uint8_t* source = out - back;
    if (count <= SHORT_COPY_BYTES / 2 && static_cast<size_t>(end_ - out) >= SHORT_COPY_BYTES) {
      if (width_ > SHORT_COPY_BYTES) {
        copy_short_wide(out, source, back);
      } else {
        copy_short(out, source, back);
      }
      out += 2 * count;
      if (out == end_) {
        if (!flush_lines(bits.error(), bits.past_end())) return false;
        out = resume_;
      }
      return true;
    }
    for (;;) {
      const size_t pairs = std::min<size_t>(count, (end_ - out) / 2);
      copy_stretch(out, source, back, 2 * pairs);
      out += 2 * pairs;
      source += 2 * pairs;
      count -= static_cast<uint32_t>(pairs);
      if (out == end_) {
        if (!flush_lines(bits.error(), bits.past_end())) return false;
        out = resume_;
        source -= rewind_;
      }
      if (count == 0) return true;
    }
  }

  // A copy in a picture wide enough that every position but the left one lies more than
  // WIDE_BLOCK pixels back. The copy goes in blocks of WIDE_BLOCK bytes without a branch on
  // its position: the left position's pattern comes from the last four pixels, the others'
  // pixels from the source, and the left one reads the line two up, long stored, and drops
  // it. Bytes past the copy are pixels still to be decoded, written again before anything reads
  // them.
  [[gnu::always_inline]] bool copy_wide(BitReader& bits, uint8_t*& out, unsigned position,
                                        uint32_t count) {
    uint32_t pattern = left_pattern(out);
    const uint32_t from_source = -static_cast<uint32_t>(position != 0);
    const uint8_t* source = out - wide_back_[position];
    for (;;) {
      const size_t room = end_ - out;
      const size_t bytes = 2 * std::min<size_t>(count, room / 2);
      // Whole blocks, also past the copy while the group has room for them; near the group's
      // end the rest pair by pair.
      const size_t rounded = (bytes + WIDE_BLOCK - 1) & ~(WIDE_BLOCK - 1);
      const size_t blocks = room >= rounded ? rounded : bytes & ~(WIDE_BLOCK - 1);
      if (blocks != 0) copy_blocks(out, source, blocks, pattern, from_source);
      for (size_t at = blocks; at < bytes; at += 2) {
        uint16_t pair;
        std::memcpy(&pair, source + at, 2);
        const auto left = static_cast<uint16_t>(pattern >> (8 * (at & 2)));
        pair = static_cast<uint16_t>((pair & from_source) | (left & ~from_source));
        std::memcpy(out + at, &pair, 2);
      }
      if (bytes & 2) pattern = pattern >> 16 | pattern << 16;  // goes on where this stretch ends
      out += bytes;
      source += bytes;
      count -= static_cast<uint32_t>(bytes / 2);
      if (out == end_) {
        if (!flush_lines(bits.error(), bits.past_end())) return false;
        out = resume_;
        source -= rewind_;
      }
      if (count == 0) return true;
    }
  }

  // The same for a copy of up to one block, within the group: one block written.
  [[gnu::always_inline]] void copy_short_block(uint8_t* out, unsigned position) const {
    const uint32_t from_source = -static_cast<uint32_t>(position != 0);
    copy_blocks(out, out - wide_back_[position], 2, left_pattern(out), from_source);
  }

  // A copy of fewer than WIDE_BLOCK / 2 pairs: the left position's pattern is written first at
  // the write position, whatever the position, and the block read from the source then, which
  // for the left position is that pattern itself; no choice between the two is made. Returns
  // the copy's last pixel, read from where it came from.
  [[gnu::always_inline]] uint8_t copy_block_at(uint8_t* out, unsigned position,
                                               unsigned count) const {
    static_assert(WIDE_BLOCK == 32);
    assert(static_cast<size_t>(end_ - out) >= WIDE_BLOCK && position < 5 && count < WIDE_BLOCK / 2);
    const uint8_t* const source = out - fast_back_[position];
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi32(static_cast<int>(left_pattern(out)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pattern);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), pattern);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
#else
    const uint64_t pattern = left_pattern(out) * uint64_t{0x0000000100000001};
    for (size_t k = 0; k < WIDE_BLOCK; k += 8) std::memcpy(out + k, &pattern, 8);
    uint64_t block[WIDE_BLOCK / 8];
    std::memcpy(block, source, WIDE_BLOCK);
    std::memcpy(out, block, WIDE_BLOCK);
#endif
    return source[2 * count - 1];
  }

  // The same through a block of the left position's pattern, written whatever the position:
  // the block is copied from it or from the source, chosen by address.
  // Returns the copy's last pixel, read from where it came from.
  [[gnu::always_inline]] uint8_t copy_block_from(uint8_t* out, unsigned position, unsigned count,
                                                 uint8_t* left) const {
    static_assert(WIDE_BLOCK == 32);
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi32(static_cast<int>(left_pattern(out)));
    _mm_store_si128(reinterpret_cast<__m128i*>(left), pattern);
    _mm_store_si128(reinterpret_cast<__m128i*>(left + 16), pattern);
#else
    const uint64_t pattern = left_pattern(out) * uint64_t{0x0000000100000001};
    for (size_t k = 0; k < WIDE_BLOCK; k += 8) std::memcpy(left + k, &pattern, 8);
#endif
    // Chosen by arithmetic, not by a branch the processor could not foresee.
    const auto from_left = reinterpret_cast<uintptr_t>(left);
    const uintptr_t far = reinterpret_cast<uintptr_t>(out - wide_back_[position]) - from_left;
    const auto source = reinterpret_cast<const uint8_t*>(
        from_left + (far & -static_cast<uintptr_t>(position != 0)));
#if defined(__SSE2__)
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
#else
    uint64_t block[WIDE_BLOCK / 8];
    std::memcpy(block, source, WIDE_BLOCK);
    std::memcpy(out, block, WIDE_BLOCK);
#endif
    return source[2 * count - 1];
  }

  // The same for `bytes` rounded up to whole blocks: the left position's block again and again,
  // the source's block by block, ahead of the blocks it writes, since it lies more than a block
  // back.
  [[gnu::always_inline]] void copy_blocks_from(uint8_t* out, unsigned position, size_t bytes,
                                               uint8_t* left) const {
    // Whole blocks only where the group has room for them: past the line buffer's end lie the
    // input's bytes.
    assert(static_cast<size_t>(end_ - out) >= ((bytes + WIDE_BLOCK - 1) & ~(WIDE_BLOCK - 1)));
    copy_block_from(out, position, 1, left);
    const uint8_t* source = out - wide_back_[position];
    for (size_t at = WIDE_BLOCK; at < bytes; at += WIDE_BLOCK) {
      uint64_t block[WIDE_BLOCK / 8];
      std::memcpy(block, position != 0 ? source + at : left, WIDE_BLOCK);
      std::memcpy(out + at, block, WIDE_BLOCK);
    }
  }

  // The left position's four pixels: the pair before the write position twice when its two
  // pixels are the same colour, else the two pairs before it. Every store of the decoder writes
  // whole pairs at even offsets, so each pair is read whole from one store, as soon as that
  // store is known, not once it has reached the cache.
  [[gnu::always_inline]] static uint32_t left_pattern(const uint8_t* out) {
    uint16_t near, far;
    std::memcpy(&near, out - 2, 2);
    std::memcpy(&far, out - 4, 2);
    return uint32_t{(near & 0xff) == near >> 8 ? near : far} | uint32_t{near} << 16;
  }

  // `bytes` rounded up to whole blocks, from the source or the pattern.
  [[gnu::always_inline]] static void copy_blocks(uint8_t* out, const uint8_t* source, size_t bytes,
                                                 uint32_t pattern, uint32_t from_source) {
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(static_cast<int>(from_source));
    const __m128i repeat = _mm_andnot_si128(keep, _mm_set1_epi32(static_cast<int>(pattern)));
    size_t at = 0;
    do {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                       _mm_or_si128(_mm_and_si128(low, keep), repeat));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 16),
                       _mm_or_si128(_mm_and_si128(high, keep), repeat));
      at += WIDE_BLOCK;
    } while (at < bytes);
#else
    const uint64_t keep = from_source * uint64_t{0x0000000100000001};
    const uint64_t repeat = (pattern * uint64_t{0x0000000100000001}) & ~keep;
    size_t at = 0;
    do {
      for (size_t k = 0; k < WIDE_BLOCK; k += 8) {
        uint64_t eight;
        std::memcpy(&eight, source + at + k, 8);
        eight = (eight & keep) | repeat;
        std::memcpy(out + at + k, &eight, 8);
      }
      at += WIDE_BLOCK;
    } while (at < bytes);
#endif
  }

  // A copy of up to eight pairs inside the group, written as sixteen bytes: the bytes past the
  // copy are pixels still to be decoded, written again before anything reads them. A group
  // with room for sixteen bytes is at least 4 wide, where no source lies less than two pixels
  // back, so no copy reads pixels ahead of the write position.
  [[gnu::always_inline]] static void copy_short(uint8_t* dest, const uint8_t* source, size_t back) {
    if (back >= SHORT_COPY_BYTES) {
      uint64_t eight[2];
      std::memcpy(eight, source, 16);
      std::memcpy(dest, eight, 16);
    } else if (back == 2 || back == 4) {
      const uint64_t pattern = repeated(source, back);
      std::memcpy(dest, &pattern, 8);
      std::memcpy(dest + 8, &pattern, 8);
    } else {
      for (size_t i = 0; i < SHORT_COPY_BYTES; ++i) dest[i] = source[i];
    }
  }

  // The same for a picture wider than sixteen pixels, where only the left position lies less
  // than sixteen back: both the repeated pattern and the sixteen bytes at the source are read
  // (those bytes lie within the group, before its end), and the one that counts is kept
  // without a branch.
  [[gnu::always_inline]] static void copy_short_wide(uint8_t* dest, const uint8_t* source,
                                                     size_t back) {
    uint64_t far[2];
    std::memcpy(far, source, 16);
    uint32_t near;
    std::memcpy(&near, dest - 4, 4);
    const uint32_t two = (near >> 16) * uint32_t{0x00010001};
    const uint64_t pattern = (back == 2 ? two : near) * uint64_t{0x0000000100000001};
    const uint64_t repeat = back < SHORT_COPY_BYTES ? ~uint64_t{0} : 0;
    far[0] = (pattern & repeat) | (far[0] & ~repeat);
    far[1] = (pattern & repeat) | (far[1] & ~repeat);
    std::memcpy(dest, far, 16);
  }

  // The pair, or the two pairs, at source repeated over eight bytes.
  static uint64_t repeated(const uint8_t* source, size_t back) {
    if (back == 2) {
      uint16_t pair;
      std::memcpy(&pair, source, 2);
      return pair * uint64_t{0x0001000100010001};
    }
    uint32_t pairs;
    std::memcpy(&pairs, source, 4);
    return pairs * uint64_t{0x0000000100000001};
  }

  // Copies `bytes` (whole pairs) from `source`, `back` pixels before `dest`, in ascending
  // order, so that a source overlapping its destination repeats.
  void copy_stretch(uint8_t* dest, const uint8_t* source, size_t back, size_t bytes) const {
    if (source < buffer_) {
      // Only at width 1 can "four back" from a group's first pair reach before the line
      // buffer; the pair there reads as colour 0.
      dest[0] = dest[1] = 0;
      dest += 2;
      source += 2;
      bytes -= 2;
    }
    if (back >= 16) {
      // Sixteen at a time while they last: the bytes read lie wholly before the write position.
      for (; bytes >= 16; bytes -= 16, dest += 16, source += 16) {
        uint64_t sixteen[2];
        std::memcpy(sixteen, source, 16);
        std::memcpy(dest, sixteen, 16);
      }
    }
    if (back >= 8) {
      // Eight at a time: the eight bytes read lie wholly before the write position.
      for (; bytes >= 8; bytes -= 8, dest += 8, source += 8) {
        uint64_t eight;
        std::memcpy(&eight, source, 8);
        std::memcpy(dest, &eight, 8);
      }
    } else if (back == 2 || back == 4) {
      const uint64_t pattern[2] = {repeated(source, back), repeated(source, back)};
      for (; bytes >= 16; bytes -= 16, dest += 16, source += 16) std::memcpy(dest, pattern, 16);
      for (; bytes >= 8; bytes -= 8, dest += 8, source += 8) std::memcpy(dest, pattern, 8);
    }
    // Pair by pair; a pair read from itself or from one back is read whole before it is
    // written.
    for (; bytes != 0; bytes -= 2, dest += 2, source += 2) {
      const uint8_t a = source[0], b = source[1];
      dest[0] = a;
      dest[1] = b;
    }
  }

  // A pair whose two codes and the bit after it are known is decoded from the window at once;
  // that bit is then taken before a group is handed on, which reads nothing, since it is known.
  // Otherwise the bit after a pair is read only once its group is handed on.
  [[gnu::always_inline]] bool colour_run(BitReader& bits, uint8_t*& out) {
    uint8_t* const table = area_.colour_table;
    uint8_t* const end = end_;
    uint8_t previous = out[-1];
    // Writes the pair; false when the load ends at the group it completes.
    const auto put_pair = [&](uint8_t first, uint8_t second) {
      const auto pair = static_cast<uint16_t>(first | second << 8);
      std::memcpy(out, &pair, 2);
      out += 2;
      previous = second;
      if (out != end) return true;
      if (!flush_lines(bits.error(), bits.past_end())) return false;
      out = resume_;
      return true;
    };
    for (;;) {
      const uint64_t ahead = bits.peek(PAIR_BITS + 1);
      if (bits.known() >= PAIR_BITS + 1) {
        const unsigned code = PAIR_CODES[ahead >> (64 - PAIR_BITS)];
        const unsigned length = code >> 8;
        assert(previous % 16 == 0);
        const uint8_t first = move_to_front(table + previous, code & 15);
        const uint8_t second = move_to_front(table + first, (code >> 4) & 15);
        const bool more = (ahead << length) >> 63;
        bits.skip(length + 1);
        if (!put_pair(first, second)) return false;
        if (!more) return true;
        continue;
      }
      const uint8_t first = read_colour(bits, previous);
      const uint8_t second = read_colour(bits, first);
      if (!put_pair(first, second)) return false;
      if (!bits.read_bit()) return true;
    }
  }

  // The group is complete: the sink's group start, lines 4 and 5 kept as the history, then
  // the group's lines that belong to the picture handed on. False when the load ends here.
  // It takes the reader's error and whether the group took bits past the file's end, not the
  // reader, whose state then never leaves registers.
  bool flush_lines(int read_error, bool past_end) {
    if (read_error != 0) {
      status_ = static_cast<int16_t>(read_error);
      return false;
    }
    if (past_end && lines_from_file_ == NO_LINES) {
      lines_from_file_ = area_.height - area_.lines_left;
    }
    sink_.begin_group();
    std::memcpy(buffer_, end_ - 2 * width_, 2 * width_);
    const unsigned count = std::min<unsigned>(4, area_.lines_left);
    sink_.write_lines(resume_, static_cast<uint16_t>(width_), count);
    area_.lines_left = static_cast<uint16_t>(area_.lines_left - count);
    if (area_.lines_left == 0) {
      status_ = PI_OK;
      return false;
    }
    return true;
  }

  Load& load_;
  const LineSinkRef sink_;
  LoaderWorkArea& area_;
  uint8_t* const buffer_;  // line 0
  uint8_t* const resume_;  // line 2
  uint8_t* const end_;     // past line 5
  const size_t width_;
  const size_t rewind_;
  const size_t held_[5];  // the distance each position holds
  // Each position's first position of the same distance: in pictures from 6 pixels wide on,
  // the position itself.
  const std::array<uint8_t, 5> same_as_ = [this] {
    std::array<uint8_t, 5> same{};
    for (unsigned p = 0; p < 5; ++p) {
      unsigned q = 0;
      while (held_[q] != held_[p]) ++q;
      same[p] = static_cast<uint8_t>(q);
    }
    return same;
  }();
  const bool wide_ = width_ >= WIDE_FROM;
  const size_t wide_back_[5] = {2 * width_, width_, 2 * width_, width_ - 1, width_ + 1};
  const size_t fast_back_[5] = {0, width_, 2 * width_, width_ - 1, width_ + 1};
  int16_t status_ = PI_OK;
  static constexpr unsigned NO_LINES = ~0u;
  unsigned lines_from_file_ = NO_LINES;  // until a group takes bits past the file's end
};

}  // namespace

Decoded decode_picture(Load& load, LineSinkRef sink) {
  Decoder decoder(load, sink);
  const int16_t status = decoder.decode_picture();
  return {status, decoder.lines_from_file()};
}

void build_colour_table(LoaderWorkArea& area) {
  // Entry k of list c is colour (c - k) mod 16, in pixel form.
  for (unsigned c = 0; c < 16; ++c) {
    for (unsigned k = 0; k < 16; ++k) {
      area.colour_table[16 * c + k] = static_cast<uint8_t>(((c - k) & 15) << 4);
    }
  }
}

NextBlock read_next_block(Load& load, int error) {
  if (error != 0) return {load.input_begin, error, true};
  const RefillResult result = refill_input(load);
  return {load.in, result.error, result.error != 0 || result.count == load.area->read_size};
}

}  // namespace pi
