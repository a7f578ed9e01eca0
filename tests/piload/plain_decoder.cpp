#include "plain_decoder.h"

#include <algorithm>

namespace plain_decoder {
namespace {

// Thrown when a bit past the end of the body is asked for.
struct BodyEnded {};

class Decoder {
 public:
  Decoder(const uint8_t* body, std::size_t size, int width, int height)
      : body_(body), size_(size), width_(width), lines_left_(height), lines_(6 * width, 0) {
    // Entry k of list c is colour (c - k) mod 16.
    for (int c = 0; c < 16; ++c) {
      for (int k = 0; k < 16; ++k) lists_[c][k] = static_cast<uint8_t>((c - k) & 15);
    }
  }

  Picture run() {
    const int w = width_;
    try {
      // The first pair stands for the two lines above the picture.
      const uint8_t a = colour(0);
      const uint8_t b = colour(a);
      for (int i = 0; i < 2 * w; i += 2) {
        lines_[i] = a;
        lines_[i + 1] = b;
      }
      out_ = 2 * w;
      const int held[5] = {4, w, 2 * w, w - 1, w + 1};  // the distance each position holds
      int last = -1;                                    // none
      for (;;) {
        int position;
        if (bit() == 0) {
          position = static_cast<int>(bit());  // 0 0 left, 0 1 up
        } else if (bit() == 0) {
          position = 2;  // 1 0 two up
        } else {
          position = 3 + static_cast<int>(bit());  // 1 1 0 up right, 1 1 1 up left
        }
        if (held[position] == last) {
          if (!colour_run()) return std::move(picture_);
          last = -1;
        } else {
          last = held[position];
          int distance = held[position];
          if (position == 0) distance = lines_[out_ - 1] == lines_[out_ - 2] ? 2 : 4;
          if (!copy(distance, length())) return std::move(picture_);
        }
      }
    } catch (const BodyEnded&) {
      // The pixels decoded so far in the group, as far as they belong to the picture.
      const int decoded = std::min(out_ - 2 * w, lines_left_ * w);
      if (decoded > 0) {
        picture_.pixels.insert(picture_.pixels.end(), lines_.begin() + 2 * w,
                               lines_.begin() + 2 * w + decoded);
      }
      picture_.complete = false;
      return std::move(picture_);
    }
  }

 private:
  unsigned bit() {
    if (next_bit_ >= 8 * size_) throw BodyEnded{};
    const unsigned b = (body_[next_bit_ / 8] >> (7 - next_bit_ % 8)) & 1;
    ++next_bit_;
    return b;
  }

  unsigned field(int bits) {
    unsigned value = 0;
    for (int i = 0; i < bits; ++i) value = value << 1 | bit();
    return value;
  }

  // k ones, a zero, then k bits: 2^k + the bits. The count is 17 bits wide: only the low 17
  // bits are kept, and a count of 0 copies one pair. After sixty-three ones the next bit ends
  // the ones whatever it is.
  uint32_t length() {
    int ones = 0;
    while (bit() == 1) {
      if (++ones == 63) {
        bit();
        break;
      }
    }
    uint64_t value = 0;
    for (int i = 0; i < ones; ++i) value = value << 1 | bit();
    const auto count = static_cast<uint32_t>(((uint64_t{1} << ones) + value) & 0x1ffff);
    return count == 0 ? 1 : count;
  }

  // One colour from the list of the colour before it; the colour moves to the list's front.
  uint8_t colour(uint8_t previous) {
    unsigned index;
    if (bit() == 1) {
      index = bit();  // 1 0, 1 1
    } else if (bit() == 0) {
      index = 2 + bit();  // 0 0 b
    } else if (bit() == 0) {
      index = 4 + field(2);  // 0 1 0 bb
    } else {
      index = 8 + field(3);  // 0 1 1 bbb
    }
    uint8_t* list = lists_[previous].data();
    const uint8_t chosen = list[index];
    for (unsigned i = index; i > 0; --i) list[i] = list[i - 1];
    list[0] = chosen;
    return chosen;
  }

  // A pixel of the six lines; before the first line the buffer reads as colour 0.
  uint8_t at(long i) const { return i < 0 ? 0 : lines_[i]; }

  // Writes a pair; a full buffer hands its four lines over. False once the picture is complete.
  bool put(uint8_t first, uint8_t second) {
    lines_[out_] = first;
    lines_[out_ + 1] = second;
    out_ += 2;
    if (out_ < 6 * width_) return true;
    const int count = std::min(4, lines_left_);
    picture_.pixels.insert(picture_.pixels.end(), lines_.begin() + 2 * width_,
                           lines_.begin() + (2 + count) * width_);
    lines_left_ -= count;
    if (lines_left_ == 0) {
      picture_.complete = true;
      return false;
    }
    // Lines 4 and 5 are the history of the next group.
    std::copy(lines_.begin() + 4 * width_, lines_.end(), lines_.begin());
    out_ = 2 * width_;
    return true;
  }

  // Pair by pair, each pair read whole before it is written; after a hand-over the source
  // points at the same pixels, now four lines earlier.
  bool copy(int distance, uint32_t pairs) {
    long source = out_ - distance;
    for (uint32_t i = 0; i < pairs; ++i) {
      const uint8_t first = at(source), second = at(source + 1);
      source += 2;
      if (!put(first, second)) return false;
      if (out_ == 2 * width_) source -= 4 * width_;
    }
    return true;
  }

  // Pairs of colours, each followed by 1 (another pair) or 0 (the run ends).
  bool colour_run() {
    uint8_t previous = lines_[out_ - 1];
    do {
      const uint8_t first = colour(previous);
      const uint8_t second = colour(first);
      if (!put(first, second)) return false;
      previous = second;
    } while (bit() == 1);
    return true;
  }

  const uint8_t* body_;
  std::size_t size_;
  std::size_t next_bit_ = 0;
  int width_;
  int lines_left_;
  std::vector<uint8_t> lines_;  // six lines: two of history, then the group of four
  int out_ = 0;                 // the write position in lines_
  std::array<std::array<uint8_t, 16>, 16> lists_{};
  Picture picture_;
};

}  // namespace

std::optional<Header> read_header(const std::vector<uint8_t>& file, bool echoed_comment) {
  std::size_t at = 0;
  const auto next = [&](uint8_t& byte) {
    if (at >= file.size()) return false;
    byte = file[at++];
    return true;
  };
  const auto word = [&](uint16_t& value) {
    uint8_t high, low;
    if (!next(high) || !next(low)) return false;
    value = static_cast<uint16_t>(high << 8 | low);
    return true;
  };
  uint8_t byte, mode, planes;
  if (!next(byte) || byte != 'P' || !next(byte) || byte != 'i') return std::nullopt;
  if (echoed_comment) {
    do {
      if (!next(byte)) return std::nullopt;
    } while (byte != 0x1a);
  }
  do {
    if (!next(byte)) return std::nullopt;
  } while (byte != 0);
  // Mode, two aspect bytes, the plane count, four bytes of saver code.
  if (!next(mode) || !next(byte) || !next(byte) || !next(planes) || planes != 4) {
    return std::nullopt;
  }
  at += 4;
  Header header;
  uint16_t extension;
  if (!word(extension)) return std::nullopt;
  at += extension;
  if (!word(header.width) || !word(header.height)) return std::nullopt;
  for (int i = 0; i < 48; ++i) {
    if (mode & 0x80) {
      // Colour c: blue for bit 0, red for bit 1, green for bit 2, at level 7 below 8 and
      // 15 from 9 on.
      const int c = i / 3;
      const int bit = i % 3 == 0 ? 2 : i % 3 == 1 ? 4 : 1;
      header.palette[i] = (c & bit) == 0 || c == 8 ? 0 : c < 8 ? 7 : 15;
    } else {
      if (!next(byte)) return std::nullopt;
      header.palette[i] = byte >> 4;
    }
  }
  header.body = at;
  return header;
}

Picture decode_body(const uint8_t* body, std::size_t size, int width, int height) {
  return Decoder(body, size, width, height).run();
}

}  // namespace plain_decoder
