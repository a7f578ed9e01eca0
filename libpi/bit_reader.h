// The compressed body, bit by bit, from the input buffer: bits are taken from bit 7 of each
// byte down to bit 0, and a field of several bits is read most significant bit first.
//
// The next block is read as soon as the block's last byte is fetched, which is when its first
// bit is wanted. Bytes before it are the same whenever they are fetched, so they are moved into
// a 64-bit window ahead of their use; the last byte only when one of its bits is wanted. The
// decoder may look at the window's bits to decode a code at once, but only at bits already in
// it, so looking never reads a block. A read that fails is recorded and no further block is
// read: the decoder looks at failed() before it hands on any line.
//
// Where a read delivered less than a whole block, the file has ended: the bytes after those it
// delivered are what the input buffer held before, which a load decodes as any others. The
// window takes only the file's bytes ahead of their use, so the first bit past the file's end is
// taken only when it is wanted, and past_end() says from then on that it was.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "libpi/load.h"

namespace pi {

// The next block after a fetch has reached the end of the input buffer, or, once a read has
// failed, the same block gone over again: where reading goes on, and the failed read's error.
struct NextBlock {
  const uint8_t* in;
  int error;
  bool whole;  // the read delivered a whole block
};
NextBlock read_next_block(Load& load, int error);

class BitReader {
 public:
  // The widest field read_bits takes, and the most bits peek() can promise: a top-up of eight
  // bytes leaves 56 to 63 known bits. The window must never be topped up at 64 known bits,
  // where its shift would be undefined: a byte at a time it reaches 64 only at the block's end,
  // where it takes no more until a fill, and a fill starts below MAX_FIELD_BITS known bits and
  // takes one byte more before it tops up again.
  static constexpr unsigned MAX_FIELD_BITS = 25;
  static constexpr unsigned MAX_PEEK_BITS = 56;
  static_assert(MAX_FIELD_BITS + 8 < 64);

  explicit BitReader(Load& load)
      : load_(load), in_(load.in), end_(load.input_end), block_end_(load.input_end) {
    if (load.delivered_end < load.input_end) limit_to(load.delivered_end);
  }

  // A field of `count` bits, 1 to MAX_FIELD_BITS.
  [[gnu::always_inline]] uint32_t read_bits(unsigned count) {
    assert(count >= 1 && count <= MAX_FIELD_BITS);
    if (known_ < count) fill(count);
    const auto value = static_cast<uint32_t>(window_ >> (64 - count));
    window_ <<= count;
    known_ -= count;
    return value;
  }
  [[gnu::always_inline]] unsigned read_bit() { return read_bits(1); }

  // The bits ahead, from bit 63 down, of which known() are the stream's next bits; at least
  // `wanted` (up to MAX_PEEK_BITS) when the block holds them before its last byte and the file
  // has them.
  [[gnu::always_inline]] uint64_t peek(unsigned wanted) {
    assert(wanted <= MAX_PEEK_BITS);
    if (known_ < wanted) top_up();
    return window_;
  }
  unsigned known() const { return known_; }
  // Tops the window up as far as the block allows, whether or not its bits are wanted yet: one
  // test that rarely fails in place of one at every code that often does.
  [[gnu::always_inline]] void refill() { top_up(); }
  // Takes `count` bits that peek() showed as known.
  [[gnu::always_inline]] void skip(unsigned count) {
    window_ <<= count;
    known_ -= count;
  }

  // For a loop that takes many codes at once: whether the block holds the eight bytes a top-up
  // reads, then the top-up itself, which leaves 56 to 63 bits known, and the window as it
  // stands.
  [[gnu::always_inline]] bool has_eight() const { return end_ - in_ >= 8; }
  [[gnu::always_inline]] uint64_t top_up_eight() {
    assert(has_eight());
    take_eight();
    return window_;
  }
  uint64_t window() const { return window_; }

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  // A bit past the file's end has been wanted.
  bool past_end() const { return past_end_; }

 private:
  [[gnu::always_inline]] void take_byte() {
    window_ |= static_cast<uint64_t>(*in_++) << (56 - known_);
    known_ += 8;
  }
  // Every byte before end_'s last one that fits: eight bytes read at once while the block has
  // them, of which the whole ones that fit are taken.
  [[gnu::always_inline]] void top_up() {
    if (end_ - in_ >= 8) {
      take_eight();
      return;
    }
    while (known_ <= 56 && end_ - in_ > 1) take_byte();
  }
  [[gnu::always_inline]] void take_eight() {
    {
      uint64_t next;
      std::memcpy(&next, in_, 8);
      next = __builtin_bswap64(next);  // the first byte at the top
      // The bits past the whole bytes taken are those of the next byte, which lies before
      // end_'s last one, and the same when it is taken: no mask is needed. Known bits are below
      // 64 here: a top-up starts with fewer than the most that peek() promises.
      assert(known_ < 64);
      window_ |= next >> known_;
      in_ += (63 - known_) / 8;
      known_ |= 56;  // the whole bytes that fit: from 56 to 63 bits
    }
  }
  [[gnu::always_inline]] void fill(unsigned wanted) {
    for (;;) {
      top_up();
      if (known_ >= wanted) return;
      if (limited_) {
        // The file's bytes are used up: the bit wanted lies past its end. The window goes on
        // with what the block holds, as a load does.
        past_end_ = true;
        limited_ = false;
        end_ = block_end_;
        continue;
      }
      take_byte();  // the block's last byte: its bits are wanted now
      const NextBlock next = read_next_block(load_, error_);
      in_ = next.in;
      error_ = next.error;
      end_ = block_end_;
      if (!next.whole && !past_end_) limit_to(load_.delivered_end);
    }
  }
  // The window takes bytes up to `file_end` alone until a bit past it is wanted.
  void limit_to(const uint8_t* file_end) {
    end_ = file_end + 1;
    limited_ = true;
  }

  Load& load_;  // the reader's own state is never handed out, so it can stay in registers
  const uint8_t* in_;
  const uint8_t* end_;  // the window takes the bytes before end_'s last one
  const uint8_t* const block_end_;
  // The next known_ bits, from bit 63 down; below them zeros or the bits that follow them.
  uint64_t window_ = 0;
  unsigned known_ = 0;
  int error_ = 0;
  bool limited_ = false;  // the file ends inside the block, at end_'s last byte
  bool past_end_ = false;
};

}  // namespace pi
