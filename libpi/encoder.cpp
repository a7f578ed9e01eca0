// The Pi encoder.
//
// The body is the loader's decoding read backwards. The decoder sees the picture as one run of
// pixels, two history lines first, and fills it two pixels (a pair) at a time with one of two
// kinds of step:
//
//   copy    position code, then a length L in pairs: L pairs copied from a fixed distance back
//   run     the position code of the copy just made (that is what marks a run), then colour
//           pairs, each followed by 1 (another pair) or 0 (the run ends)
//
// The positions are left (2 back if the two pixels before are alike, else 4), up (W), two up
// (2W), up and right (W - 1) and up and left (W + 1). The codes' bits are the rows of
// libpi/format.h, which the loader's decoder reads too.
//
// A colour is an index into the move-to-front list of the colour before it. A position code
// equal to the last copy's (by distance; the left position counts as 4 back) starts a run, so
// two copies in a row come from different distances, and after a run any position copies.
//
// Search: dynamic programming over the pairs. A node is (pair, state), the state being the
// distance of the last copy or "in a run"; its value is the fewest bits that reach it, each
// step costed in real bits, colour codes with the move-to-front lists of the node's best path.
// The pairs are settled in order: a pair's copy states from every copy that ends there, its run
// state from the pair before. Only the current pair's nodes are held whole; for earlier pairs the
// search keeps how each node was reached and, while a copy can still start there, the cost and
// lists of the two cheapest ways to stand there.
//
// That search is the best level's. The levels below it search less: level 1 is the greedy coding
// alone, and levels 2 to 8 the quicker search (QuickSearch), which goes forwards over the pairs
// with three nodes a pair and weighs each copy at a few lengths from its start, taking a long copy
// as soon as it finds one; the levels differ in how many lengths and how long a copy must be.
#include "libpi/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#if PI_ENCODER_THREADS
#include <atomic>
#include <future>
#include <system_error>
#endif

#include "libpi/levels.h"

namespace pi {

namespace {

constexpr int POSITIONS = PI_POSITIONS;
constexpr std::array<int, POSITIONS> POSITION_BITS = [] {
  std::array<int, POSITIONS> bits{};
  for (int k = 0; k < POSITIONS; ++k) bits[k] = PI_POSITION_CODES[k].bits;
  return bits;
}();
constexpr uint32_t MAX_LENGTH = PI_MAX_LENGTH;
constexpr uint32_t LENGTHS_ALL = 32;  // copies up to this length are tried at every length
constexpr std::size_t WINDOW_PAIRS = std::size_t{1} << 18;  // pairs searched at one time

constexpr std::array<uint8_t, 16> COLOUR_INDEX_BITS = [] {
  std::array<uint8_t, 16> bits{};
  for (uint32_t index = 0; index < 16; ++index) {
    bits[index] = static_cast<uint8_t>(pi_code_for(PI_COLOUR_CODES, index).length());
  }
  return bits;
}();

int colour_index_bits(int index) {
  return COLOUR_INDEX_BITS[index];
}

// Row k of the length codes holds the lengths of k + 1 binary digits, in 2k + 1 bits.
constexpr int length_bits(uint32_t length) {
  return 2 * std::bit_width(length) - 1;
}
static_assert([] {
  for (uint32_t k = 0; k < PI_LENGTH_ROWS; ++k) {
    const PiCode& row = PI_LENGTH_CODES[k];
    if (length_bits(row.first) != static_cast<int>(row.length()) ||
        length_bits(row.last()) != static_cast<int>(row.length())) {
      return false;
    }
  }
  return true;
}());

class BitWriter {
 public:
  // The low `bits` bits of the value (at most 32), the highest first.
  void put(uint32_t value, int bits) {
    pending_ = (pending_ << bits) | (value & ((uint64_t{1} << bits) - 1));
    filled_ += bits;
    while (filled_ >= 8) {
      filled_ -= 8;
      bytes_.push_back(static_cast<uint8_t>(pending_ >> filled_));
    }
  }
  // The last byte is padded with zero bits.
  std::vector<uint8_t> finish() {
    if (filled_ != 0) bytes_.push_back(static_cast<uint8_t>(pending_ << (8 - filled_)));
    filled_ = 0;
    pending_ = 0;
    return std::move(bytes_);
  }
  uint64_t bits() const { return bytes_.size() * 8 + static_cast<uint64_t>(filled_); }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pending_ = 0;  // the bits not yet in bytes_ are its low `filled_` bits
  int filled_ = 0;
};

template <std::size_t N>
void write_code(BitWriter& out, const std::array<PiCode, N>& rows, uint32_t value) {
  const PiCode& row = pi_code_for(rows, value);
  out.put(row.pattern, row.bits);
  out.put(value - row.first, row.field_bits);
}

void write_colour_index(BitWriter& out, int index) {
  write_code(out, PI_COLOUR_CODES, static_cast<uint32_t>(index));
}

void write_length(BitWriter& out, uint32_t length) {
  write_code(out, PI_LENGTH_CODES, length);
}

// The sixteen move-to-front lists; list c serves when the colour before is c. A list is one
// 64-bit word, entry k in bits 4k to 4k + 3, so the search copies a node's lists in a few moves
// and finds a colour without a loop.
struct ColourLists {
  std::array<uint64_t, 16> list;

  static ColourLists initial() {
    ColourLists t{};
    for (int c = 0; c < 16; ++c) {
      uint64_t l = 0;
      for (int k = 0; k < 16; ++k) l |= static_cast<uint64_t>((c - k) & 15) << (4 * k);
      t.list[c] = l;
    }
    return t;
  }
  int find(int previous, int colour) const {
    constexpr uint64_t ONES = 0x1111111111111111;
    const uint64_t x = list[previous] ^ (ONES * static_cast<uint64_t>(colour));
    // Marks the entries that were the colour; a borrow can mark only entries after the first.
    const uint64_t marks = (x - ONES) & ~x & (ONES << 3);
    // A list holds every colour once; the top mark only bounds the index for the analyser.
    return std::countr_zero(marks | (uint64_t{1} << 63)) >> 2;
  }
  // Moves the colour to the front of the list and gives the index it had.
  int take(int previous, int colour) {
    uint64_t& l = list[previous];
    const int i = find(previous, colour);
    const uint64_t before = (uint64_t{1} << (4 * i)) - 1;  // entries 0 to i - 1
    const uint64_t through = (before << 4) | 15;           // entries 0 to i
    l = (l & ~through) | ((l & before) << 4) | static_cast<uint64_t>(colour);
    return i;
  }
  // Bits of the colour pair (x, y) after previous, without changing the lists. The second
  // colour is looked up in the list of the first as the first's move left it.
  int pair_bits(int previous, int x, int y) const {
    const int i = find(previous, x);
    int j;
    if (x != previous) {
      j = find(x, y);
    } else if (y == x) {
      j = 0;
    } else {
      j = find(x, y);
      if (j < i) ++j;
    }
    return colour_index_bits(i) + colour_index_bits(j);
  }
};

// One step of the chosen coding, in stream order.
struct Step {
  bool run_pair = false;  // a pair of a colour run; otherwise a copy
  uint8_t position = 0;   // the copy's position code
  uint32_t length = 1;    // the copy's length in pairs
};

// The picture as the decoder fills it: two history lines of the start pair, then every group
// of four lines, the lines past the height repeating the last line. Only a stretch of it is held
// at a time, made from the picture's pixels as the coding reaches it, so that the encoder's
// memory does not grow with the picture.
class Stream {
 public:
  Stream(int w, int h, const uint8_t* colours, uint8_t a, uint8_t b)
      : width(w), height_(h), colours_(colours), a_(a), b_(b) {
    const std::size_t groups = (static_cast<std::size_t>(h) + 3) / 4;
    pixels = 2 * static_cast<std::size_t>(w) + groups * 4 * w;
    pairs = pixels / 2;
  }
  std::size_t first_pair() const { return static_cast<std::size_t>(width); }
  // How far back of a pixel the coding looks: the farthest copy and the two pixels before.
  std::size_t reach_back() const { return 2 * static_cast<std::size_t>(width) + 4; }

  // Holds the pixels from `first` to `end` (at most the stream's end), and whatever reach_back
  // needs before `first`; what was held before is let go.
  void hold(std::size_t first, std::size_t end) {
    first_ = first - std::min(first, reach_back());
    end = std::min(end, pixels);
    held_.resize(end - first_);
    const std::size_t w = width, history = 2 * w;
    std::size_t i = first_;
    for (; i < std::min(end, history); ++i) held_[i - first_] = i % 2 ? b_ : a_;
    while (i < end) {
      const std::size_t y = (i - history) / w, x = (i - history) % w;
      const std::size_t from = std::min<std::size_t>(y, height_ - 1);
      const std::size_t count = std::min(w - x, end - i);
      std::copy_n(colours_ + from * w + x, count, held_.data() + (i - first_));
      i += count;
    }
    end_ = end;
  }
  std::size_t held_end() const { return end_; }
  // Pixel i, which must be held.
  const uint8_t* at(std::size_t i) const {
    assert(i >= first_ && i < end_);
    return held_.data() + (i - first_);
  }
  uint8_t operator[](std::size_t i) const { return *at(i); }

  int width;
  std::size_t pixels = 0;  // the whole stream's
  std::size_t pairs = 0;

 private:
  std::size_t height_;
  const uint8_t* colours_;
  uint8_t a_, b_;
  std::vector<uint8_t> held_;
  std::size_t first_ = 0, end_ = 0;
};

// What a width makes of the five positions.
struct Geometry {
  int width;
  std::array<int, POSITIONS> held;     // the distance the decoder compares, per position code
  std::array<bool, POSITIONS> copies;  // the position can ever copy (its source is written)
  std::array<int, POSITIONS> state;    // the search state a copy from the position leads to
  int copy_states = 0;                 // states 1 .. copy_states; 0 is "in a run"
  std::array<int, POSITIONS + 2> intro_bits{};  // cheapest code that starts a run, per state
  std::array<uint8_t, POSITIONS + 2> intro_code{};

  explicit Geometry(int w) : width(w) {
    held = {4, w, 2 * w, w - 1, w + 1};
    std::array<int, POSITIONS + 2> value{};
    for (int k = 0; k < POSITIONS; ++k) {
      copies[k] = k == 0 || held[k] >= 2;
      state[k] = -1;
      if (!copies[k]) continue;
      for (int s = 1; s <= copy_states; ++s) {
        if (value[s] == held[k]) state[k] = s;
      }
      if (state[k] < 0) {
        state[k] = ++copy_states;
        value[state[k]] = held[k];
      }
    }
    for (int s = 1; s <= copy_states; ++s) {
      intro_bits[s] = 99;
      for (int k = 0; k < POSITIONS; ++k) {
        if (held[k] == value[s] && POSITION_BITS[k] < intro_bits[s]) {
          intro_bits[s] = POSITION_BITS[k];
          intro_code[s] = static_cast<uint8_t>(k);
        }
      }
    }
  }
  int states() const { return copy_states + 2; }  // run, copies, and "start" last
  int start_state() const { return copy_states + 1; }
};

constexpr int RUN_STATE = 0;
constexpr int MAX_STATES = POSITIONS + 2;
constexpr uint32_t NO_BITS = std::numeric_limits<uint32_t>::max();
constexpr uint8_t NO_STATE = 0xff;

// Lists kept by the search, shared and counted: a copy passes its lists on unchanged. The pool
// holds only the lists that some way still open can reach, so it stays small and warm.
class ListPool {
 public:
  int32_t make(const ColourLists& lists) {
    int32_t id;
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
      lists_[id] = lists;
    } else {
      id = static_cast<int32_t>(lists_.size());
      lists_.push_back(lists);
      refs_.push_back(0);
    }
    refs_[id] = 1;
    return id;
  }
  // New lists, a copy of the lists `id`, to be changed in place.
  int32_t copy(int32_t id, ColourLists*& lists) {
    if (free_.empty()) {
      lists_.push_back(lists_[id]);
      refs_.push_back(1);
      lists = &lists_.back();
      return static_cast<int32_t>(lists_.size() - 1);
    }
    const int32_t made = free_.back();
    free_.pop_back();
    lists_[made] = lists_[id];
    refs_[made] = 1;
    lists = &lists_[made];
    return made;
  }
  void hold(int32_t id) { ++refs_[id]; }
  void drop(int32_t id) {
    if (--refs_[id] == 0) free_.push_back(id);
  }
  const ColourLists& operator[](int32_t id) const { return lists_[id]; }

 private:
  std::vector<ColourLists> lists_;
  std::vector<uint32_t> refs_;
  std::vector<int32_t> free_;
};

// A node of the pair being settled: (pair, state). Its value is the fewest bits that reach it.
struct Node {
  uint32_t bits = NO_BITS;
  int32_t lists = -1;   // the lists on that way
  uint32_t length = 0;  // 0: reached by a run pair
  uint8_t position = 0;
};

// How each node was reached, kept for every pair: the length of the copy (0 for a run pair) in
// bits 0-16, its position code in bits 17-19, the state before in bits 20-23.
uint32_t pack_way(uint32_t length, int position, int from) {
  return length | static_cast<uint32_t>(position) << 17 | static_cast<uint32_t>(from) << 20;
}

// Where copies may start: the two cheapest states to stand at a pair in (a copy may not come
// from the distance of the copy just made, so the second serves copies of the first's distance),
// with their lists.
struct Standing {
  std::array<uint8_t, 2> state;  // NO_STATE when there is no such way
  std::array<int32_t, 2> lists;
};

// Room for the search's records by pair, kept from window to window and not cleared: each record
// is written before it is read.
template <class T>
class Scratch {
 public:
  void reserve(std::size_t count) {
    if (count <= size_) return;
    data_.reset(new T[count]);
    size_ = count;
  }
  T& operator[](std::size_t i) { return data_[i]; }
  T* data() { return data_.get(); }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

// Copy sources, by distance: the slots are left-2, left-4 and positions 1 to 4.
constexpr int SLOTS = 6;
constexpr std::size_t SLOT_STRIDE = 8;  // a pair's slots in a record of 32 bytes
constexpr int slot_position(int slot) {
  return slot < 2 ? 0 : slot - 1;
}

// A copy's claim on the node it reaches, the smallest winning: fewer bits, then the longer copy
// (the earlier start), then the lower position code. A claim from a pair where no copy starts
// (NO_BITS) loses to every other. What the length adds is worked out apart, so that a claim is
// the source's bits moved up, plus that, plus the position.
constexpr int CLAIM_SHIFT = 20;
constexpr uint64_t length_claim(uint32_t length) {
  return uint64_t{static_cast<uint32_t>(length_bits(length))} << CLAIM_SHIFT |
         uint64_t{MAX_LENGTH - length} << 3;
}
constexpr uint64_t claim(uint32_t source_bits, uint64_t length_part, int position) {
  return (uint64_t{source_bits} << CLAIM_SHIFT) + length_part + static_cast<uint64_t>(position);
}
constexpr uint64_t NO_CLAIM = std::numeric_limits<uint64_t>::max();

// Copies up to DIRECT_LENGTHS are compared one by one, and so is LENGTHS_ALL itself; for the
// length-code sizes between, the cheapest source is kept as the copies' end moves on.
constexpr uint32_t DIRECT_LENGTHS = 7;
constexpr std::array<std::pair<uint32_t, uint32_t>, 2> SLID_SIZES = {{{8, 15}, {16, 31}}};
static_assert(SLID_SIZES.front().first == DIRECT_LENGTHS + 1 &&
              SLID_SIZES.back().second + 1 == LENGTHS_ALL);

// The length's part of a claim for the lengths up to LENGTHS_ALL, looked up in the inner loops.
constexpr std::array<uint64_t, LENGTHS_ALL + 1> SHORT_LENGTH_CLAIM = [] {
  std::array<uint64_t, LENGTHS_ALL + 1> part{};
  for (uint32_t length = 1; length <= LENGTHS_ALL; ++length) part[length] = length_claim(length);
  return part;
}();

// Past LENGTHS_ALL, the longest lengths of the length-code sizes (2^k - 1).
constexpr std::array<uint32_t, 11> TOPS = [] {
  std::array<uint32_t, 11> tops{};
  uint32_t top = 1;
  while (top <= LENGTHS_ALL) top = 2 * top + 1;
  for (uint32_t& t : tops) {
    t = top;
    top = 2 * top + 1;
  }
  return tops;
}();
static_assert(TOPS.back() < MAX_LENGTH && 2 * TOPS.back() + 1 >= MAX_LENGTH);
constexpr std::array<uint64_t, TOPS.size()> TOP_CLAIM = [] {
  std::array<uint64_t, TOPS.size()> part{};
  for (std::size_t t = 0; t < TOPS.size(); ++t) part[t] = length_claim(TOPS[t]);
  return part;
}();

// The sources of copies of one length-code size that can still end at the current pair, cheapest
// first (and the earliest of equals): a source that costs more than a later one never wins again.
class SizeWindow {
 public:
  void clear() { head_ = tail_ = 0; }
  bool empty() const { return head_ == tail_; }
  uint32_t front() const { return at_[head_ & MASK]; }
  uint32_t front_bits() const { return bits_[head_ & MASK]; }
  void drop_before(std::size_t first) {
    while (head_ != tail_ && at_[head_ & MASK] < first) ++head_;
  }
  void push(uint32_t pair, uint32_t bits) {
    while (tail_ != head_ && bits_[(tail_ - 1) & MASK] > bits) --tail_;
    at_[tail_ & MASK] = pair;
    bits_[tail_ & MASK] = bits;
    ++tail_;
  }

 private:
  static constexpr uint32_t MASK = 15;  // a size has at most 16 lengths
  std::array<uint32_t, 16> at_{};
  std::array<uint32_t, 16> bits_{};
  uint32_t head_ = 0, tail_ = 0;
};

// Appends, in stream order, the steps that reach pair `span` from pair 0, read back from the node
// `from` there: `way_at(p, node)` is how that node of pair p was reached (the copy's length in
// bits 0-16, 0 for a run pair, its position code in bits 17-19), `before(way)` the node before.
template <class WayAt, class Before>
void trace_back(std::size_t span, int from, WayAt way_at, Before before, std::vector<Step>& steps) {
  std::vector<Step> back;
  std::size_t p = span;
  while (p > 0) {
    const uint32_t way = way_at(p, from);
    const uint32_t length = way & 0x1ffff;
    if (length == 0) {
      back.push_back(Step{true, 0, 1});
      p -= 1;
    } else {
      back.push_back(Step{false, static_cast<uint8_t>((way >> 17) & 7), length});
      p -= length;
    }
    from = before(way);
  }
  steps.insert(steps.end(), back.rbegin(), back.rend());
}

// Each slot's distance back in pixels, and the search state a copy from it leads to (-1 when the
// position never copies at this width).
std::array<int, SLOTS> slot_distances(const Geometry& g) {
  return {2, 4, g.held[1], g.held[2], g.held[3], g.held[4]};
}
std::array<int, SLOTS> slot_states(const Geometry& g) {
  std::array<int, SLOTS> states{};
  for (int slot = 0; slot < SLOTS; ++slot) {
    const int k = slot_position(slot);
    states[slot] = g.copies[k] ? g.state[k] : -1;
  }
  return states;
}

// matching[p]: bit s set when pair `from` + p equals the pair at slot s's distance back, the
// source lying inside the line buffer: the two lines above the group and the group up to the
// pair. Slots whose state is -1 never match.
void find_matches(const Stream& s, const std::array<int, SLOTS>& distance,
                  const std::array<int, SLOTS>& slot_state, std::size_t from, std::size_t span,
                  std::vector<uint8_t>& matching) {
  matching.assign(span, 0);
  const std::size_t w = s.width;
  for (int slot = 0; slot < SLOTS; ++slot) {
    if (slot_state[slot] < 0) continue;
    const std::size_t d = static_cast<std::size_t>(distance[slot]);
    const uint8_t* pixel = s.at(2 * from);
    uint8_t* out = matching.data();
    const uint8_t bit = static_cast<uint8_t>(1u << slot);
    if (d <= 2 * w) {
      // Two lines back at most: always inside, whatever the place in the group.
      for (std::size_t p = 0; p < span; ++p) {
        uint16_t here, there;
        std::memcpy(&here, pixel + 2 * p, 2);
        std::memcpy(&there, pixel + 2 * p - d, 2);
        out[p] |= here == there ? bit : 0;
      }
      continue;
    }
    std::size_t in_group = (2 * from - 2 * w) % (4 * w);  // pixels from the group's start
    for (std::size_t p = 0; p < span; ++p, pixel += 2) {
      if (d <= 2 * w + in_group && pixel[0] == pixel[-static_cast<std::ptrdiff_t>(d)] &&
          pixel[1] == pixel[1 - static_cast<std::ptrdiff_t>(d)]) {
        out[p] |= bit;
      }
      in_group += 2;
      if (in_group == 4 * w) in_group = 0;
    }
  }
}

class Search {
 public:
  Search(const Stream& stream, const Geometry& geometry)
      : s_(stream), g_(geometry), states_(geometry.states()) {
    distance_ = slot_distances(g_);
    slot_state_ = slot_states(g_);
  }

  // Searches the pairs from `from` to `to`, starting in `state` with `lists`; appends the chosen
  // steps and returns the bits (NO_BITS when no coding exists), the end state and its lists.
  uint32_t run(std::size_t from, std::size_t to, int state, const ColourLists& start_lists,
               std::vector<Step>& steps, int& end_state, ColourLists& end_lists) {
    window_ = s_.at(2 * from);
    const std::size_t span = to - from;
    ways_.reserve((span + 1) * states_);
    source_bits_.reserve(span * SLOT_STRIDE);
    standing_.reserve(span);
    for (auto& slot : windows_) {
      for (SizeWindow& window : slot) window.clear();
    }
    now_.fill(Node{});
    next_.fill(Node{});
    now_[state].bits = 0;
    now_[state].lists = pool_.make(start_lists);

    find_matches(s_, distance_, slot_state_, from, span, matching_);
    std::array<uint32_t, SLOTS> runs{};  // matching pairs just before the current pair, per slot
    last_source_.fill(NONE);
    std::size_t open = 0;  // the first pair whose Standing is still held
    for (std::size_t p = 0;; ++p) {
      const uint32_t matching = p < span ? matching_[p] : 0;
      if (p > 0) take_copies(p, runs, matching);
      if (p == span) break;
      step_run(p);
      stand(p);

      // A copy can start only where every pair up to the copy's end matches.
      uint32_t reach = 0;
      for (int slot = 0; slot < SLOTS; ++slot) {
        runs[slot] = (matching >> slot) & 1 ? runs[slot] + 1 : 0;
        reach = std::max(reach, runs[slot]);
      }
      for (const std::size_t first = p + 1 - std::min(reach, MAX_LENGTH); open < first; ++open) {
        release(standing_[open]);
      }
      for (int st = 0; st < states_; ++st) {
        if (now_[st].bits != NO_BITS) pool_.drop(now_[st].lists);
      }
      now_ = next_;
      next_.fill(Node{});
    }

    int best = 0;
    for (int st = 1; st < states_; ++st) {
      if (now_[st].bits < now_[best].bits) best = st;
    }
    const uint32_t bits = now_[best].bits;
    if (bits != NO_BITS) {
      end_state = best;
      end_lists = pool_[now_[best].lists];
    }
    for (int st = 0; st < states_; ++st) {
      if (now_[st].bits != NO_BITS) pool_.drop(now_[st].lists);
    }
    for (; open < span; ++open) release(standing_[open]);
    if (bits == NO_BITS) return bits;  // the start pair leaves the first pair no copy

    trace_back(
        span, best, [this](std::size_t p, int st) { return ways_[p * states_ + st]; },
        [](uint32_t way) { return static_cast<int>(way >> 20); }, steps);
    return bits;
  }

 private:
  void release(const Standing& standing) {
    for (int k = 0; k < 2; ++k) {
      if (standing.state[k] != NO_STATE) pool_.drop(standing.lists[k]);
    }
  }

  // A run pair: from a copy state it starts a run, from the run state it goes on.
  void step_run(std::size_t p) {
    const uint8_t* pixel = window_ + 2 * p;
    const int previous = pixel[-1];
    const int x = pixel[0];
    const int y = pixel[1];
    uint32_t best = NO_BITS;
    int parent = -1;
    // States that came by copies often share their lists: each lists' cost is found once.
    std::array<int32_t, MAX_STATES> seen{};
    std::array<uint32_t, MAX_STATES> seen_bits{};
    int seen_count = 0;
    for (int st = 0; st < states_ - 1; ++st) {
      const Node& n = now_[st];
      if (n.bits == NO_BITS) continue;
      int k = 0;
      while (k < seen_count && seen[k] != n.lists) ++k;
      if (k == seen_count) {
        seen[k] = n.lists;
        seen_bits[k] = pool_[n.lists].pair_bits(previous, x, y);
        ++seen_count;
      }
      const uint32_t extra = st == RUN_STATE ? 1 : g_.intro_bits[st];
      const uint32_t bits = n.bits + extra + seen_bits[k];
      if (bits < best) {
        best = bits;
        parent = st;
      }
    }
    if (parent < 0) return;
    ColourLists* made = nullptr;
    Node& to = next_[RUN_STATE];
    to.bits = best;
    to.lists = pool_.copy(now_[parent].lists, made);
    made->take(previous, x);
    made->take(x, y);
    ways_[(p + 1) * states_ + RUN_STATE] = pack_way(0, 0, parent);
  }

  // Where copies from pair p start, and what each slot's copy costs before its length: the
  // cheapest way to stand at p in a state other than the copy's own, plus the position code.
  void stand(std::size_t p) {
    uint32_t best = NO_BITS, second = NO_BITS;
    int best_state = -1, second_state = -1;
    for (int st = 0; st < states_; ++st) {
      const Node& n = now_[st];
      if (n.bits == NO_BITS) continue;
      const uint32_t bits = n.bits + (st == RUN_STATE ? 1 : 0);  // a run's closing 0
      if (bits < best) {
        second = best;
        second_state = best_state;
        best = bits;
        best_state = st;
      } else if (bits < second) {
        second = bits;
        second_state = st;
      }
    }
    Standing& standing = standing_[p];
    for (int k = 0; k < 2; ++k) {
      const int st = k == 0 ? best_state : second_state;
      standing.state[k] = st < 0 ? NO_STATE : static_cast<uint8_t>(st);
      if (st >= 0) {
        standing.lists[k] = now_[st].lists;
        pool_.hold(now_[st].lists);
      }
    }
    const uint8_t* pixel = window_ + 2 * p;
    const bool alike = pixel[-1] == pixel[-2];
    for (int slot = 0; slot < SLOTS; ++slot) {
      uint32_t bits = NO_BITS;
      const int target = slot_state_[slot];
      // Position 0 copies from 2 back when the two pixels before are alike, else from 4 back.
      if (target >= 0 && (slot >= 2 || (slot == 0) == alike)) {
        const int from = best_state != target ? best_state : second_state;
        if (from >= 0) {
          bits = (from == best_state ? best : second) + POSITION_BITS[slot_position(slot)];
        }
      }
      source_bits_[p * SLOT_STRIDE + slot] = bits;
      if (bits != NO_BITS) last_source_[slot] = p;
    }
  }

  // Settles the copy states of pair p from every copy that ends there. A copy is tried at every
  // length up to LENGTHS_ALL; beyond that only at the longest length of each length-code size
  // and at the whole match, which loses nothing: a copy that could end in the middle of a long
  // match may as well end at its end, since the step that follows can start there as cheaply.
  // `runs` counts the matching pairs before p per slot; `matching` says which slots match at p.
  void take_copies(std::size_t p, const std::array<uint32_t, SLOTS>& runs, uint32_t matching) {
    std::array<uint64_t, MAX_STATES> claims;
    claims.fill(NO_CLAIM);
    for (int slot = 0; slot < SLOTS; ++slot) {
      const int target = slot_state_[slot];
      if (target < 0) continue;
      const uint32_t run = runs[slot];
      // No copy from the slot can end here when none of the pairs its match covers is a source
      // (its windows hold none then either).
      if (run == 0 || last_source_[slot] == NONE ||
          last_source_[slot] < p - std::min(run, MAX_LENGTH)) {
        continue;
      }
      auto& windows = windows_[slot];
      // source(q): the slot's bits of pair q.
      const uint32_t* slot_sources = source_bits_.data() + slot;
      auto source = [slot_sources](std::size_t q) { return slot_sources[q * SLOT_STRIDE]; };
      const int position = slot_position(slot);
      uint64_t& best_claim = claims[target];
      auto offer = [&](uint32_t source_bits, uint64_t length_part) {
        best_claim = std::min(best_claim, claim(source_bits, length_part, position));
      };
      // The copies up to LENGTHS_ALL: the shortest one by one, and for the longer sizes, whose
      // every length costs the same, the cheapest source the size's window holds.
      const uint32_t all = std::min(run, LENGTHS_ALL);
      const uint32_t direct = std::min(all, DIRECT_LENGTHS);
      for (uint32_t length = 1; length <= direct; ++length) {
        offer(source(p - length), SHORT_LENGTH_CLAIM[length]);
      }
      if (all == LENGTHS_ALL) {
        offer(source(p - LENGTHS_ALL), SHORT_LENGTH_CLAIM[LENGTHS_ALL]);
      }
      for (std::size_t size = 0; size < SLID_SIZES.size(); ++size) {
        SizeWindow& window = windows[size];
        const auto [shortest, longest] = SLID_SIZES[size];
        window.drop_before(p - std::min(longest, run));
        if (run >= shortest && source(p - shortest) != NO_BITS) {
          window.push(static_cast<uint32_t>(p - shortest), source(p - shortest));
        }
        if (!window.empty()) offer(window.front_bits(), SHORT_LENGTH_CLAIM[p - window.front()]);
      }
      if ((matching >> slot) & 1) {
        // The match goes on past p: the longest lengths of the code sizes it covers.
        for (std::size_t t = 0; t < TOPS.size(); ++t) {
          if (TOPS[t] > run) break;
          offer(source(p - TOPS[t]), TOP_CLAIM[t]);
        }
        if (run >= MAX_LENGTH) {
          offer(source(p - MAX_LENGTH), length_claim(MAX_LENGTH));
        }
      } else if (run > LENGTHS_ALL) {
        // The match ends at p: the whole match from each of its pairs, as far as one copy goes.
        const uint32_t longest = std::min(run, MAX_LENGTH);
        for (uint32_t length = LENGTHS_ALL + 1; length <= longest; ++length) {
          offer(source(p - length), length_claim(length));
        }
      }
    }
    for (int st = 1; st <= g_.copy_states; ++st) {
      if ((claims[st] >> CLAIM_SHIFT) >= NO_BITS) continue;
      Node& n = now_[st];
      n.bits = static_cast<uint32_t>(claims[st] >> CLAIM_SHIFT);
      n.length = MAX_LENGTH - static_cast<uint32_t>((claims[st] >> 3) & 0x1ffff);
      n.position = static_cast<uint8_t>(claims[st] & 7);
      const Standing& standing = standing_[p - n.length];
      const int k = standing.state[0] != st ? 0 : 1;
      n.lists = standing.lists[k];
      pool_.hold(n.lists);
      ways_[p * states_ + st] = pack_way(n.length, n.position, standing.state[k]);
    }
  }

  const Stream& s_;
  const Geometry& g_;
  const int states_;
  std::array<int, SLOTS> distance_{};
  std::array<int, SLOTS> slot_state_{};  // the state a copy from the slot leads to; -1 never
  // What a copy from each slot costs before its length, by pair; the slots of a pair side by side,
  // so that the copies of one length from all the slots read one line of memory.
  Scratch<uint32_t> source_bits_;
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  std::array<std::size_t, SLOTS> last_source_{};  // the last pair with a source bits, or NONE
  std::vector<uint8_t> matching_;
  std::array<std::array<SizeWindow, 2>, SLOTS> windows_{};
  Scratch<Standing> standing_;
  Scratch<uint32_t> ways_;  // by pair and state, as pack_way makes them
  std::array<Node, MAX_STATES> now_{}, next_{};
  ListPool pool_;
  const uint8_t* window_ = nullptr;  // the window's first pair in the held stream
};

// How hard the quicker search tries: the lengths a copy is weighed at, and the length of a copy
// taken as soon as it is seen.
struct Effort {
  uint32_t direct;  // lengths 1 to direct one by one; then the longest of each length-code size
  uint32_t enough;  // a copy at least this long is taken without weighing the pairs it covers
};

// The quicker search: dynamic programming forwards over the pairs with three nodes a pair (in a
// run, the cheapest copy state, and the cheapest copy state of another distance, which serves
// the copies the first may not make), each node's colour lists those of its own best way. A copy
// is weighed from its start at a few lengths only: the short ones, the longest of each
// length-code size below the match's length, and the whole match, which the match lengths,
// found once backwards from the matches, give at once. A copy of `enough` pairs or more is taken
// as it is found, and the pairs it covers start nothing.
class QuickSearch {
 public:
  QuickSearch(const Stream& stream, const Geometry& geometry, Effort effort)
      : s_(stream), g_(geometry), effort_(effort) {
    distance_ = slot_distances(g_);
    slot_state_ = slot_states(g_);
    for (int slot = 0; slot < SLOTS; ++slot) copying_ |= slot_state_[slot] >= 0 ? 1u << slot : 0;
    while (first_top_ <= effort_.direct) first_top_ = 2 * first_top_ + 1;
  }

  // As Search::run.
  uint32_t run(std::size_t from, std::size_t to, int state, const ColourLists& start_lists,
               std::vector<Step>& steps, int& end_state, ColourLists& end_lists) {
    const uint8_t* window = s_.at(2 * from);
    const std::size_t span = to - from;
    nodes_.reserve((span + 1) * KINDS);
    find_matches(s_, distance_, slot_state_, from, span, matching_);
    matching_.push_back(0);  // no match runs past the window
    match_end_.fill(0);
    ready_ = 0;
    make_ready(0);
    Node& first = nodes_[state == RUN_STATE ? RUN : COPY];
    first.bits = 0;
    first.lists = pool_.make(start_lists);
    first.way = static_cast<uint32_t>(state) << STATE_SHIFT;

    std::size_t covered = 0;  // pairs before this lie inside a copy taken whole
    for (std::size_t p = 0; p < span; ++p) {
      Node* here = &nodes_[p * KINDS];
      covered = settle(p, covered, window + 2 * p, here);
      for (int k = 0; k < KINDS; ++k) {
        if (here[k].bits != NO_BITS) pool_.drop(here[k].lists);
      }
    }

    make_ready(span);
    Node* last = &nodes_[span * KINDS];
    int best = RUN;
    for (int k = 1; k < KINDS; ++k) {
      if (last[k].bits < last[best].bits) best = k;
    }
    const uint32_t bits = last[best].bits;
    if (bits != NO_BITS) {
      end_state = best == RUN ? RUN_STATE : last[best].state();
      end_lists = pool_[last[best].lists];
    }
    for (int k = 0; k < KINDS; ++k) {
      if (last[k].bits != NO_BITS) pool_.drop(last[k].lists);
    }
    if (bits == NO_BITS) return bits;

    trace_back(
        span, best, [this](std::size_t p, int kind) { return nodes_[p * KINDS + kind].way; },
        [](uint32_t way) { return static_cast<int>((way >> 20) & 3); }, steps);
    return bits;
  }

 private:
  static constexpr int KINDS = 3;
  static constexpr int STATE_SHIFT = 24;
  static constexpr int RUN = 0, COPY = 1, OTHER = 2;  // OTHER: another distance than COPY's

  struct Node {
    uint32_t bits;
    int32_t lists;
    // The copy's length (0 for a run pair), its position << 17, the kind before << 20, and the
    // search state (RUN_STATE, a copy state or the start) << STATE_SHIFT.
    uint32_t way;
    int state() const { return static_cast<int>(way >> STATE_SHIFT); }
  };

  // Nodes up to pair q are cleared before anything reaches them.
  void make_ready(std::size_t q) {
    for (; ready_ <= q; ++ready_) {
      for (int k = 0; k < KINDS; ++k) nodes_[ready_ * KINDS + k].bits = NO_BITS;
    }
  }

  void put(Node& n, uint32_t bits, int state, int32_t lists, uint32_t way) {
    if (n.bits != NO_BITS) pool_.drop(n.lists);
    pool_.hold(lists);
    n = Node{bits, lists, way | static_cast<uint32_t>(state) << STATE_SHIFT};
  }

  // A copy reaching pair q in `state`.
  void reach(std::size_t q, uint32_t bits, int state, int32_t lists, uint32_t way) {
    make_ready(q);
    Node* n = &nodes_[q * KINDS];
    Node& copy = n[COPY];
    Node& other = n[OTHER];
    if (copy.bits != NO_BITS && copy.state() == state) {
      if (bits < copy.bits) put(copy, bits, state, lists, way);
      return;
    }
    if (bits < copy.bits) {
      if (other.bits != NO_BITS) pool_.drop(other.lists);
      other = copy;
      copy.bits = NO_BITS;
      put(copy, bits, state, lists, way);
      return;
    }
    if (bits < other.bits) put(other, bits, state, lists, way);
  }

  // A run pair: from a copy state it starts a run, from the run state it goes on.
  void run_pair(std::size_t p, const uint8_t* pixel, const Node* here) {
    uint32_t best = NO_BITS;
    int parent = -1;
    int32_t priced = -1;
    uint32_t priced_bits = 0;
    const int previous = pixel[-1], x = pixel[0], y = pixel[1];
    for (int k = 0; k < KINDS; ++k) {
      const Node& n = here[k];
      if (n.bits == NO_BITS || (k != RUN && n.state() == g_.start_state())) continue;
      if (n.lists != priced) {
        priced = n.lists;
        priced_bits = static_cast<uint32_t>(pool_[n.lists].pair_bits(previous, x, y));
      }
      const uint32_t bits =
          n.bits + (k == RUN ? 1 : static_cast<uint32_t>(g_.intro_bits[n.state()])) + priced_bits;
      if (bits < best) {
        best = bits;
        parent = k;
      }
    }
    if (parent >= 0) {
      make_ready(p + 1);
      Node& to = nodes_[(p + 1) * KINDS + RUN];
      ColourLists* made = nullptr;
      to.bits = best;
      to.lists = pool_.copy(here[parent].lists, made);
      to.way = static_cast<uint32_t>(parent) << 20 | uint32_t{RUN_STATE} << STATE_SHIFT;
      made->take(previous, x);
      made->take(x, y);
    }
  }

  // Takes every step from pair p; gives the pairs before which only long copies are taken.
  std::size_t settle(std::size_t p, std::size_t covered, const uint8_t* pixel, const Node* here) {
    if (here[RUN].bits == NO_BITS && here[COPY].bits == NO_BITS) return std::max(covered, p + 1);
    // The slots that can copy from p: their match goes on at p, and position 0 copies from 2
    // back when the two pixels before are alike, else from 4 back.
    const uint32_t slots = matching_[p] & copying_ & (pixel[-1] == pixel[-2] ? ~2u : ~1u);
    // A copy stands on the cheapest node of another state than its own (a run's closing 0
    // counted): the nodes in order of that, a run's first among equals.
    std::array<uint32_t, KINDS> stand_bits;
    std::array<uint8_t, KINDS> order;
    int standing = 0;
    for (int k = 0; k < KINDS; ++k) {
      if (here[k].bits == NO_BITS) continue;
      const uint32_t bits = here[k].bits + (k == RUN ? 1 : 0);
      int i = standing++;
      for (; i > 0 && stand_bits[i - 1] > bits; --i) {
        stand_bits[i] = stand_bits[i - 1];
        order[i] = order[i - 1];
      }
      stand_bits[i] = bits;
      order[i] = static_cast<uint8_t>(k);
    }
    // Each slot's length from p (found where its match starts, then counted down), and what it
    // stands on.
    std::array<uint32_t, SLOTS> lengths{};
    std::array<uint32_t, SLOTS> source_bits{};
    std::array<uint8_t, SLOTS> source_kind{};
    uint32_t usable = 0;
    int longest = -1;
    for (uint32_t left = slots; left != 0; left &= left - 1) {
      const int slot = std::countr_zero(left);
      const int t = slot_state_[slot];
      int i = 0;
      while (i < standing && order[i] != RUN && here[order[i]].state() == t) ++i;
      if (i == standing) continue;
      std::size_t& end = match_end_[slot];
      if (end <= p) {
        end = p + 1;
        while ((matching_[end] >> slot) & 1) ++end;
      }
      lengths[slot] = static_cast<uint32_t>(std::min<std::size_t>(end - p, MAX_LENGTH));
      source_bits[slot] = stand_bits[i] + static_cast<uint32_t>(POSITION_BITS[slot_position(slot)]);
      source_kind[slot] = order[i];
      usable |= 1u << slot;
      if (longest < 0 || lengths[slot] > lengths[longest]) longest = slot;
    }
    auto copy = [&](int slot, uint32_t length) {
      reach(p + length, source_bits[slot] + static_cast<uint32_t>(length_bits(length)),
            slot_state_[slot], here[source_kind[slot]].lists,
            length | static_cast<uint32_t>(slot_position(slot)) << 17 |
                static_cast<uint32_t>(source_kind[slot]) << 20);
    };
    if (longest >= 0 && (lengths[longest] >= effort_.enough || p < covered)) {
      // Inside a long copy, and where one starts, only the long copies are taken.
      for (uint32_t left = usable; left != 0; left &= left - 1) {
        const int slot = std::countr_zero(left);
        if (lengths[slot] >= effort_.enough) copy(slot, lengths[slot]);
      }
      return lengths[longest] >= effort_.enough
                 ? std::max<std::size_t>(covered, p + lengths[longest])
                 : covered;
    }
    if (p < covered) return covered;

    run_pair(p, pixel, here);

    // The longest match is weighed at every length tried, and so is the next longest of another
    // state; a match no longer than both only as a whole.
    int next = -1;
    for (uint32_t left = usable; left != 0; left &= left - 1) {
      const int slot = std::countr_zero(left);
      if (slot != longest && slot_state_[slot] != slot_state_[longest] &&
          (next < 0 || lengths[slot] > lengths[next])) {
        next = slot;
      }
    }
    for (uint32_t left = usable; left != 0; left &= left - 1) {
      const int slot = std::countr_zero(left);
      const uint32_t most = lengths[slot];
      if (slot != longest && slot != next && (next < 0 || most <= lengths[next])) {
        copy(slot, most);
        continue;
      }
      const uint32_t direct = std::min(most, effort_.direct);
      for (uint32_t length = 1; length <= direct; ++length) copy(slot, length);
      for (uint32_t top = first_top_; top < most; top = 2 * top + 1) copy(slot, top);
      if (most > direct) copy(slot, most);
    }
    return std::max(covered, p + 1);
  }

  const Stream& s_;
  const Geometry& g_;
  const Effort effort_;
  uint32_t first_top_ = 1;  // the longest length of the first length-code size past `direct`
  std::array<int, SLOTS> distance_{};
  std::array<int, SLOTS> slot_state_{};
  uint32_t copying_ = 0;  // the slots whose positions copy at this width
  std::vector<uint8_t> matching_;
  std::array<std::size_t, SLOTS> match_end_{};  // the end of the slot's last match found
  Scratch<Node> nodes_;                         // by pair and kind
  std::size_t ready_ = 0;
  ListPool pool_;
};

// Writes the start pair, then the steps as the coding hands them over, in stream order. A run
// pair's colours are read from the stream, which must hold them when the step comes.
class BodyWriter {
 public:
  BodyWriter(const Stream& s, const Geometry& g, uint8_t a, uint8_t b)
      : s_(s), g_(g), lists_(ColourLists::initial()), i_(s.first_pair()) {
    write_colour_index(out_, lists_.take(0, a));
    write_colour_index(out_, lists_.take(a, b));
  }

  // The steps from `step` to `end`, which start at the pair the last of the steps before ended.
  void write(const Step* step, const Step* end) {
    // The loop works on copies of the writer's state, which the compiler can keep in registers.
    BitWriter& out = out_;
    ColourLists lists = lists_;
    std::size_t i = i_;
    int last = last_;
    bool in_run = in_run_;
    // The pixel before the pair the step starts at.
    const uint8_t* pixel = step != end ? s_.at(2 * i - 1) : nullptr;
    for (; step != end; ++step) {
      if (step->run_pair) {
        if (in_run) {
          out.put(1, 1);
        } else {
          int code = 0;
          int cheapest = 99;
          for (int k = 0; k < POSITIONS; ++k) {
            if (g_.held[k] == last && POSITION_BITS[k] < cheapest) {
              cheapest = POSITION_BITS[k];
              code = k;
            }
          }
          assert(cheapest != 99);
          write_code(out, PI_POSITION_CODES, static_cast<uint32_t>(code));
          in_run = true;
        }
        const int previous = pixel[0];
        const int x = pixel[1], y = pixel[2];
        write_colour_index(out, lists.take(previous, x));
        write_colour_index(out, lists.take(x, y));
        i += 1;
        pixel += 2;
        continue;
      }
      if (in_run) {
        out.put(0, 1);
        in_run = false;
        last = -1;
      }
      assert(g_.held[step->position] != last);
      write_code(out, PI_POSITION_CODES, step->position);
      write_length(out, step->length);
      last = g_.held[step->position];
      i += step->length;
      pixel += 2 * static_cast<std::size_t>(step->length);
    }
    lists_ = lists;
    i_ = i;
    last_ = last;
    in_run_ = in_run;
  }
  void write(const std::vector<Step>& steps) { write(steps.data(), steps.data() + steps.size()); }

  // The pair the next step starts at.
  std::size_t at() const { return i_; }

  std::vector<uint8_t> finish() {
    assert(i_ == s_.pairs);
    return out_.finish();
  }

 private:
  const Stream& s_;
  const Geometry& g_;
  BitWriter out_;
  ColourLists lists_;
  std::size_t i_;  // the pair the next step starts at
  int last_ = -1;  // the held distance of the last copy; -1 none
  bool in_run_ = false;
};

// The plain greedy coding from the start pair (a, b): at every pair the longest copy the rules
// allow (the lowest position code of equally long ones), else a colour run pair. The search's
// colour costs follow each node's best way only, so now and then a coding it passed over, such
// as this one, is smaller; the encoder keeps whichever is. Empty when the first pair has no copy.
std::vector<uint8_t> greedy_body(int width, int height, const uint8_t* colours, uint8_t a,
                                 uint8_t b) {
  Stream s(width, height, colours, a, b);
  const Geometry g(width);
  BodyWriter writer(s, g, a, b);
  const std::size_t w = s.width;
  const std::size_t end = s.pixels;
  // A step looks ahead as far as the longest copy; the stream is held a window at a time.
  const std::size_t ahead = 2 * static_cast<std::size_t>(MAX_LENGTH) + 2;
  std::vector<Step> steps;  // the steps not yet written, all inside the held stretch
  bool any = false;
  int last = -1;  // the held distance of the last copy; -1 none, as in a run
  for (std::size_t at = 2 * w; at < end;) {
    if (at + ahead > s.held_end() && s.held_end() < end) {
      writer.write(steps);
      steps.clear();
      s.hold(at, at + 2 * WINDOW_PAIRS + ahead);
    }
    const uint8_t* here = s.at(at);
    const std::size_t most = std::min<std::size_t>(MAX_LENGTH, (end - at) / 2);
    int best = -1;
    uint32_t best_length = 0;
    for (int k = 0; k < POSITIONS; ++k) {
      if (!g.copies[k] || g.held[k] == last) continue;
      const std::size_t d =
          k == 0 ? (here[-1] == here[-2] ? 2 : 4) : static_cast<std::size_t>(g.held[k]);
      uint32_t length = 0;
      const bool near = d <= 2 * w;  // inside the line buffer wherever the pair is
      const uint8_t* pixel = here;
      for (std::size_t q = at; length < most; q += 2, ++length, pixel += 2) {
        const bool inside = near || d <= 2 * w + (q - 2 * w) % (4 * w);
        if (!inside || pixel[0] != pixel[-static_cast<std::ptrdiff_t>(d)] ||
            pixel[1] != pixel[1 - static_cast<std::ptrdiff_t>(d)]) {
          break;
        }
      }
      if (length > best_length) {
        best = k;
        best_length = length;
      }
    }
    if (best >= 0) {
      steps.push_back(Step{false, static_cast<uint8_t>(best), best_length});
      last = g.held[best];
      at += 2 * static_cast<std::size_t>(best_length);
    } else {
      if (!any) return {};  // a run must follow a copy
      steps.push_back(Step{true, 0, 1});
      last = -1;
      at += 2;
    }
    any = true;
  }
  writer.write(steps);
  return writer.finish();
}

// The body with the given start pair; empty when no coding starts from it. The search takes the
// pairs a window at a time, each window from the state and lists the one before ended in, and
// its steps are written before the next window is held.
template <class S>
std::vector<uint8_t> compress_with(Stream& stream, const Geometry& geometry, S& search, uint8_t a,
                                   uint8_t b) {
  BodyWriter writer(stream, geometry, a, b);
  std::vector<Step> steps;
  ColourLists lists = ColourLists::initial();
  lists.take(0, a);
  lists.take(a, b);
  int state = geometry.start_state();
  for (std::size_t from = stream.first_pair(); from < stream.pairs; from += WINDOW_PAIRS) {
    const std::size_t to = std::min(stream.pairs, from + WINDOW_PAIRS);
    stream.hold(2 * from, 2 * to);
    ColourLists end_lists;
    if (search.run(from, to, state, lists, steps, state, end_lists) == NO_BITS) return {};
    lists = end_lists;
    writer.write(steps);
    steps.clear();
  }
  return writer.finish();
}

std::vector<uint8_t> compress_with_start(int width, int height, const uint8_t* colours, uint8_t a,
                                         uint8_t b) {
  Stream stream(width, height, colours, a, b);
  const Geometry geometry(width);
  Search search(stream, geometry);
  return compress_with(stream, geometry, search, a, b);
}

// A picture this large is searched faster on two threads than a thread starts.
constexpr std::size_t THREAD_PIXELS = 65536;
constexpr std::size_t QUICK_PARTS = 8;  // the parts of a stretch, taken in turn by two threads

// Codes the copy starting at pair `start` from a place whose pixels it matches, its own first and
// then the two-bit codes first, none at the held distances `avoid` and `also` (-1: none); false
// when there is none. `pixel(i)` is pixel i of the stream.
template <class Pixel>
bool place(const Geometry& g, Pixel pixel, std::size_t start, Step& step, int avoid, int also) {
  const std::size_t i = 2 * start;
  std::array<int, POSITIONS + 1> order = {step.position, 0, 1, 2, 3, 4};
  for (const int k : order) {
    if (!g.copies[k] || g.held[k] == avoid || g.held[k] == also) continue;
    // The left position copies from 2 back when the two pixels before are alike, else 4.
    const std::size_t d =
        k == 0 ? (pixel(i - 1) == pixel(i - 2) ? 2 : 4) : static_cast<std::size_t>(g.held[k]);
    if (d > 2 * static_cast<std::size_t>(g.width)) continue;  // not always in the line buffer
    bool matches = true;
    for (std::size_t j = i; matches && j < i + 2 * std::size_t{step.length}; ++j) {
      matches = pixel(j) == pixel(j - d);
    }
    if (matches) {
      step.position = static_cast<uint8_t>(k);
      return true;
    }
  }
  return false;
}

// A part searched apart from the one before it starts as if after a colour run, so its first step
// (at pair `start`) may be a copy from the distance the part before ends with, which the loader
// would read as a run. Such a copy is coded from another place it matches where there is one;
// else its first pair becomes a run pair (whose code is that distance's) and the rest of the copy
// follows it from a place it matches, or as colour runs where it matches none.
template <class Pixel>
void follow(const Geometry& g, Pixel pixel, std::size_t start, const Step& before,
            std::vector<Step>& steps) {
  Step& first = steps.front();
  if (before.run_pair || first.run_pair || g.held[before.position] != g.held[first.position]) {
    return;
  }
  // The place must differ from the step's after it, as from the step's before it.
  const int next = steps.size() > 1 && !steps[1].run_pair ? g.held[steps[1].position] : -1;
  if (place(g, pixel, start, first, g.held[before.position], next)) return;
  if (first.length == 1) {
    first = Step{true, 0, 1};
    return;
  }
  --first.length;
  if (place(g, pixel, start + 1, first, -1, next)) {
    steps.insert(steps.begin(), Step{true, 0, 1});
  } else {
    const std::size_t pairs = std::size_t{first.length} + 1;
    steps.erase(steps.begin());
    steps.insert(steps.begin(), pairs, Step{true, 0, 1});
  }
}

// Mends the seam at pair `seam` between the steps of two parts, neither yet written: a copy that
// ends there and one that starts there from the same place (the same position code, and for the
// left position the same distance, which the two pixels before each start decide) are one copy,
// which the later part takes over, or, past the longest copy, the longest and the rest; then the
// later part's first step follows as above.
template <class Pixel>
void join(const Geometry& g, Pixel pixel, std::size_t seam, std::vector<Step>& before,
          std::vector<Step>& after) {
  Step& last = before.back();
  Step& first = after.front();
  auto alike = [&](std::size_t q) { return pixel(2 * q - 1) == pixel(2 * q - 2); };
  if (!last.run_pair && !first.run_pair && last.position == first.position &&
      (last.position != 0 || alike(seam - last.length) == alike(seam))) {
    if (last.length + first.length <= MAX_LENGTH) {
      first.length += last.length;
      before.pop_back();
      return;
    }
    // The earlier copy as long as a copy goes, the rest after it.
    const uint32_t moved = MAX_LENGTH - last.length;
    last.length = MAX_LENGTH;
    first.length -= moved;
    seam += moved;
  }
  follow(g, pixel, seam, last, after);
}

// The quicker search's body from the start pair (a, b). A picture of THREAD_PIXELS or more is
// searched two windows at a time, each stretch in QUICK_PARTS parts on two threads, each thread
// taking the next part not yet taken, so that neither waits long for the other however the
// effort lies in the picture. A part after the first starts as if after a colour run (see follow),
// with the colour lists a fresh start has, so its colour costs are a guess until the lists settle;
// the bytes are written with the true lists, and are the same whatever the threads do.
std::vector<uint8_t> quick_body(int width, int height, const uint8_t* colours, uint8_t a, uint8_t b,
                                const Effort& effort) {
  Stream stream(width, height, colours, a, b);
  const Geometry geometry(width);
  // A build without threads takes the same parts one after another, so that its bytes are the
  // bytes of a build with them.
  if (static_cast<std::size_t>(width) * height >= THREAD_PIXELS) {
    const std::size_t first = stream.first_pair(), end = stream.pairs;
    const std::size_t w = static_cast<std::size_t>(width);
    // Pixel i of the stream, without holding it: the history lines, then the picture's.
    auto pixel = [&](std::size_t i) {
      if (i < 2 * w) return i % 2 ? b : a;
      const std::size_t y = std::min(i / w - 2, static_cast<std::size_t>(height) - 1);
      return colours[y * w + i % w];
    };
    // A pair no copy can cross: it matches none of the places it could copy from.
    auto uncrossed = [&](std::size_t q) {
      const std::size_t i = 2 * q;
      for (const int distance : slot_distances(geometry)) {
        const std::size_t d = static_cast<std::size_t>(distance);
        if (d >= 1 && i >= d + 2 * w && pixel(i) == pixel(i - d) &&
            pixel(i + 1) == pixel(i + 1 - d)) {
          return false;
        }
      }
      return true;
    };
    BodyWriter writer(stream, geometry, a, b);
    std::optional<Step> last;  // the last step written
    // A stretch of two windows at a time, so that the steps held wait for one stretch only.
    for (std::size_t from = first; from < end; from += 2 * WINDOW_PAIRS) {
      const std::size_t to = std::min(end, from + 2 * WINDOW_PAIRS);
      const std::size_t parts = std::min(QUICK_PARTS, to - from);
      // The parts' bounds: near equal shares, each moved on to a pair that no copy can cross
      // where there is one before the next share, so that no long copy is cut in two.
      std::array<std::size_t, QUICK_PARTS + 1> bounds{};
      for (std::size_t k = 0; k <= parts; ++k) bounds[k] = from + (to - from) * k / parts;
      for (std::size_t k = 1; k < parts; ++k) {
        const std::size_t until = std::min(bounds[k + 1], bounds[k] + 8 * w);
        for (std::size_t q = bounds[k]; q < until; ++q) {
          if (uncrossed(q)) {
            bounds[k] = q;
            break;
          }
        }
      }
      std::array<std::vector<Step>, QUICK_PARTS> found;
#if PI_ENCODER_THREADS
      std::atomic<std::size_t> next{0};
#else
      std::size_t next = 0;
#endif
      auto search_parts = [&]() {
        Stream held(width, height, colours, a, b);
        QuickSearch search(held, geometry, effort);
        for (std::size_t k; (k = next++) < parts;) {
          held.hold(2 * bounds[k], 2 * bounds[k + 1]);
          ColourLists lists = ColourLists::initial();
          int state = RUN_STATE;
          if (bounds[k] == first) {
            lists.take(0, a);
            lists.take(a, b);
            state = geometry.start_state();
          }
          int end_state = RUN_STATE;
          ColourLists end_lists;
          search.run(bounds[k], bounds[k + 1], state, lists, found[k], end_state, end_lists);
        }
      };
#if PI_ENCODER_THREADS
      std::future<void> beside;
      try {
        beside = std::async(std::launch::async, search_parts);
      } catch (const std::system_error&) {
        // No thread to be had: this thread takes every part.
      }
      search_parts();
      if (beside.valid()) beside.get();
#else
      search_parts();
#endif
      // The stretch's first step follows the last one written, and the seams inside the stretch
      // are mended in turn before any of it is written.
      if (last) follow(geometry, pixel, from, *last, found[0]);
      std::vector<Step>* before = &found[0];
      for (std::size_t k = 1; k < parts; ++k) {
        join(geometry, pixel, bounds[k], *before, found[k]);
        before = &found[k];
      }
      for (std::size_t k = 0; k < parts; ++k) {
        if (found[k].empty()) continue;  // its one copy went on in the next part
        // From where the writer stands: a copy carried over a seam starts before the part.
        stream.hold(2 * writer.at(), 2 * bounds[k + 1]);
        writer.write(found[k]);
        last = found[k].back();
        std::vector<Step>().swap(found[k]);
      }
    }
    return writer.finish();
  }
  QuickSearch search(stream, geometry, effort);
  return compress_with(stream, geometry, search, a, b);
}

void put_word(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

// Memory: the search takes the pairs a window of WINDOW_PAIRS at a time (each window from the
// state and lists the last one ended in), holds only that window's stretch of the stream, made
// from the picture's pixels as it comes, and writes the window's steps before it takes the next.
// What it holds is therefore bounded by the window, not the picture (20 to 30 MB a search in the
// pictures measured), besides the bodies it writes; the encoder keeps at most two bodies at once
// (the two start pairs', then the smaller and the greedy coding's). Time is linear in the
// pixels: a pair tries a bounded number of lengths, and the whole of a match is gone through
// once, at its end.
namespace {

// The quicker search's effort at levels 2 to 8; level 1 is the greedy coding alone and
// BEST_LEVEL the full search.
constexpr std::array<Effort, 7> EFFORTS = {{
    {1, 16},
    {3, 32},
    {3, 64},
    {3, 128},
    {3, 256},
    {7, 1024},
    {7, MAX_LENGTH + 1},
}};

// Today's smallest: both start pairs through the full search, and the greedy coding.
std::vector<uint8_t> best_body(int width, int height, const uint8_t* colours) {
  // The start pair fills the history lines; the first step must copy from them, so the pair is
  // the picture's first two pixels in one order or the other (an odd width shifts it).
  const std::size_t count = static_cast<std::size_t>(width) * height;
  const uint8_t p0 = colours[0];
  const uint8_t p1 = count > 1 ? colours[1] : colours[0];
  std::vector<uint8_t> best, other;
  if (p0 == p1) {
    best = compress_with_start(width, height, colours, p0, p1);
  } else {
    // The two searches share nothing, so they may run side by side; the choice between their
    // results is the same either way. A small picture is searched faster than a thread starts.
#if PI_ENCODER_THREADS
    std::future<std::vector<uint8_t>> beside;
    try {
      if (count >= THREAD_PIXELS) {
        beside =
            std::async(std::launch::async, compress_with_start, width, height, colours, p1, p0);
      }
    } catch (const std::system_error&) {
      // No thread to be had: the second search follows the first.
    }
    best = compress_with_start(width, height, colours, p0, p1);
    other = beside.valid() ? beside.get() : compress_with_start(width, height, colours, p1, p0);
#else
    best = compress_with_start(width, height, colours, p0, p1);
    other = compress_with_start(width, height, colours, p1, p0);
#endif
    if (!other.empty() && other.size() < best.size()) best = std::move(other);
  }
  // Only the smaller body is held while the greedy coding is made.
  other = std::vector<uint8_t>();
  other = greedy_body(width, height, colours, p0, p1);
  if (!other.empty() && other.size() < best.size()) best = std::move(other);
  return best;
}

}  // namespace

std::vector<uint8_t> compress_body(int width, int height, const uint8_t* colours, int level) {
  assert(level >= FASTEST_LEVEL && level <= BEST_LEVEL);
  if (level >= BEST_LEVEL) return best_body(width, height, colours);
  // Below the best, one start pair: the picture's first two pixels in their order, from which
  // the first pair always copies (from 2 back when they are alike, else from 4).
  const std::size_t count = static_cast<std::size_t>(width) * height;
  const uint8_t p0 = colours[0];
  const uint8_t p1 = count > 1 ? colours[1] : colours[0];
  if (level <= FASTEST_LEVEL) return greedy_body(width, height, colours, p0, p1);
  std::vector<uint8_t> body = quick_body(width, height, colours, p0, p1, EFFORTS[level - 2]);
  // A small picture's greedy coding costs next to nothing and is now and then the smaller, so a
  // level above the first is never larger than the first there.
  if (count < THREAD_PIXELS) {
    std::vector<uint8_t> greedy = greedy_body(width, height, colours, p0, p1);
    if (!greedy.empty() && greedy.size() < body.size()) body = std::move(greedy);
  }
  return body;
}

Result<void> check_picture(const PictureView& picture) {
  const auto refused = [](std::string why) { return Fault{Fault::Kind::usage, std::move(why)}; };
  if (picture.width < 1 || picture.width > PI_MAX_WIDTH) {
    return refused("width " + std::to_string(picture.width) + " is outside 1 to " +
                   std::to_string(PI_MAX_WIDTH));
  }
  if (picture.height < 1 || picture.height > PI_MAX_HEIGHT) {
    return refused("height " + std::to_string(picture.height) + " is outside 1 to " +
                   std::to_string(PI_MAX_HEIGHT));
  }
  const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
  for (std::size_t i = 0; i < count; ++i) {
    if (picture.pixels[i] > 15) return refused("a colour number above 15");
  }
  for (const Level3& l : picture.palette) {
    if (l.red > 15 || l.green > 15 || l.blue > 15) return refused("a palette level above 15");
  }
  for (char c : picture.comment) {
    if (c == static_cast<char>(PI_COMMENT_END) || c == static_cast<char>(PI_TEXT_END)) {
      return refused("the comment holds a byte 0x1a or 0x00, which would end it");
    }
  }
  if (picture.transparent && *picture.transparent > 15)
    return refused("a transparent colour above 15");
  return {};
}

Result<void> check_picture(const PiPicture& picture) {
  // The size is told first when it is out of range, as the view's check tells it.
  const bool sized = picture.width >= 1 && picture.width <= PI_MAX_WIDTH && picture.height >= 1 &&
                     picture.height <= PI_MAX_HEIGHT;
  if (sized && picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height) {
    return Fault{Fault::Kind::usage, "the pixels do not fill the picture"};
  }
  return check_picture(picture.view());
}

std::vector<uint8_t> encode_pi(const PictureView& picture, int level) {
  std::vector<uint8_t> out;
  out.reserve(80 + picture.comment.size());
  out.push_back(PI_MAGIC_0);
  out.push_back(PI_MAGIC_1);
  for (char c : picture.comment) out.push_back(static_cast<uint8_t>(c));
  out.push_back(PI_COMMENT_END);
  out.push_back(PI_TEXT_END);
  const bool palette_in_file = picture.palette != default_palette();
  out.push_back(palette_in_file ? 0 : PI_MODE_NO_PALETTE);
  out.push_back(picture.aspect[0]);
  out.push_back(picture.aspect[1]);
  out.push_back(PI_PLANES_16_COLOURS);
  out.insert(out.end(), PI_SAVER_CODE.begin(), PI_SAVER_CODE.end());
  std::vector<uint8_t> records;
  if (picture.position) {
    records.push_back(PI_RECORD_POSITION);
    put_word(records, picture.position->x);
    put_word(records, picture.position->y);
  }
  if (picture.transparent) {
    records.insert(records.end(), {PI_RECORD_TRANSPARENT, 0, 0, 0, *picture.transparent});
  }
  put_word(out, static_cast<unsigned>(records.size()));
  out.insert(out.end(), records.begin(), records.end());
  put_word(out, static_cast<unsigned>(picture.width));
  put_word(out, static_cast<unsigned>(picture.height));
  if (palette_in_file) {
    // The loader takes the level from the high four bits; the whole byte is the level's 8-bit
    // intensity, for readers that take all eight.
    for (const Level3& l : picture.palette) {
      for (uint8_t v : {l.red, l.green, l.blue}) out.push_back(level_to_8bit(v));
    }
  }
  const std::vector<uint8_t> body =
      compress_body(picture.width, picture.height, picture.pixels, level);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> encode_pi(const PiPicture& picture, int level) {
  return encode_pi(picture.view(), level);
}

}  // namespace pi
