// The compressed body, bit by bit, from the input buffer: bits are taken from bit 7 of each
// byte down to bit 0, and a field of several bits is read most significant bit first.
//
// The next block is read as soon as the block's last byte is fetched, which is when its first
// bit is wanted. Bytes before it are the same whenever they are fetched, so they are moved into
// a 64-bit window ahead of their use; the last byte only when one of its bits is wanted. The
// decoder may look at the window's bits to decode a code at once, but only at bits already in
// it, so looking never reads a block. A read that fails is recorded and no further block is
// read: the decoder looks at failed() before it hands on any line.
#pragma once

#include <cstdint>
#include <cstring>

#include "piload/load.h"

namespace piload {

// The next block after a fetch has reached the end of the input buffer, or, once a read has
// failed, the same block gone over again: where reading goes on, and the failed read's error.
struct NextBlock {
  const uint8_t* in;
  int error;
};
NextBlock read_next_block(Load& load, int error);

class BitReader {
 public:
  explicit BitReader(Load& load) : load_(load), in_(load.in), end_(load.input_end) {}

  // A field of `count` bits, 1 to 25.
  [[gnu::always_inline]] uint32_t read_bits(unsigned count) {
    if (known_ < count) fill(count);
    const auto value = static_cast<uint32_t>(window_ >> (64 - count));
    window_ <<= count;
    known_ -= count;
    return value;
  }
  [[gnu::always_inline]] unsigned read_bit() { return read_bits(1); }

  // The bits ahead, from bit 63 down, of which known() are the stream's next bits; at least
  // `wanted` (up to 57) when the block holds them before its last byte.
  [[gnu::always_inline]] uint64_t peek(unsigned wanted) {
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

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  [[gnu::always_inline]] void take_byte() {
    window_ |= static_cast<uint64_t>(*in_++) << (56 - known_);
    known_ += 8;
  }
  // Every byte before the block's last one that fits: eight bytes read at once while the block
  // has them, of which the whole ones that fit are taken.
  [[gnu::always_inline]] void top_up() {
    if (end_ - in_ >= 8) {
      uint64_t next;
      std::memcpy(&next, in_, 8);
      next = __builtin_bswap64(next);  // the first byte at the top
      // The bits past the whole bytes taken are those of the next byte, which is before the
      // block's last one, and the same when it is taken: no mask is needed.
      window_ |= next >> known_;
      in_ += (63 - known_) / 8;
      known_ |= 56;  // the whole bytes that fit: from 56 to 63 bits
      return;
    }
    while (known_ <= 56 && end_ - in_ > 1) take_byte();
  }
  [[gnu::always_inline]] void fill(unsigned wanted) {
    for (;;) {
      top_up();
      if (known_ >= wanted) return;
      take_byte();  // the block's last byte: its bits are wanted now
      const NextBlock next = read_next_block(load_, error_);
      in_ = next.in;
      error_ = next.error;
    }
  }

  Load& load_;  // the reader's own state is never handed out, so it can stay in registers
  const uint8_t* in_;
  const uint8_t* end_;
  // The next known_ bits, from bit 63 down; below them zeros or the bits that follow them.
  uint64_t window_ = 0;
  unsigned known_ = 0;
  int error_ = 0;
};

}  // namespace piload
