// The compressed body, bit by bit, from the input buffer: bits are taken from bit 7 of each
// byte down to bit 0, and a field of several bits is read most significant bit first.
//
// A byte is fetched only when its first bit is needed, and as soon as the block's last byte has
// been fetched the next block is read, before any bit of that byte is used; the test against
// the end of the block is made once per byte. A read that fails is recorded and no further
// block is read: the decoder looks at failed() before it hands on any line.
#pragma once

#include <cstdint>

#include "piload/load.h"

namespace piload {

class BitReader {
 public:
  explicit BitReader(Load& load) : load_(load), in_(load.in), end_(load.input_end) {}

  unsigned read_bit() {
    if (left_ == 0) fetch();
    --left_;
    return (byte_ >> left_) & 1u;
  }

  // A field of `count` bits (at most 24).
  uint32_t read_bits(unsigned count) {
    uint32_t value = 0;
    while (count > left_) {
      value = (value << left_) | (byte_ & ((1u << left_) - 1));
      count -= left_;
      fetch();
    }
    left_ -= count;
    return (value << count) | ((byte_ >> left_) & ((1u << count) - 1));
  }

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  void fetch() {
    byte_ = *in_++;
    left_ = 8;
    if (in_ == end_) refill();
  }
  void refill();

  Load& load_;
  const uint8_t* in_;
  const uint8_t* end_;
  unsigned byte_ = 0;
  unsigned left_ = 0;  // bits of byte_ not yet taken
  int error_ = 0;
};

}  // namespace piload
