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
// piload/pi_format.h, which the loader's decoder reads too.
//
// A colour is an index into the move-to-front list of the colour before it. A position code
// equal to the last copy's (by distance; the left position counts as 4 back) starts a run, so
// two copies in a row come from different distances, and after a run any position copies.
//
// Search: dynamic programming over the pairs. A node is (pair, state), the state being the
// distance of the last copy or "in a run"; its value is the fewest bits that reach it, each
// step costed in real bits, colour codes with the move-to-front lists of the node's best path
// (every node keeps those lists). Copies are tried at every length up to LENGTHS_ALL, and
// beyond that at the longest length of each length-code size and at the full match, which
// loses nothing: a copy that could end in the middle of a long match may as well end at its
// end, since the step that follows can start there just as cheaply.
#include "tools/pi_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <limits>

#include "platform/pc98.h"

namespace pitool {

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

// Row k of the length codes holds the lengths of k + 1 binary digits.
int length_bits(uint32_t length) {
  return static_cast<int>(PI_LENGTH_CODES[std::bit_width(length) - 1].length());
}

class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1));
      if (++filled_ == 8) {
        bytes_.push_back(current_);
        current_ = 0;
        filled_ = 0;
      }
    }
  }
  // The last byte is padded with zero bits.
  std::vector<uint8_t> finish() {
    if (filled_ != 0) bytes_.push_back(static_cast<uint8_t>(current_ << (8 - filled_)));
    filled_ = 0;
    current_ = 0;
    return std::move(bytes_);
  }
  uint64_t bits() const { return bytes_.size() * 8 + filled_; }

 private:
  std::vector<uint8_t> bytes_;
  uint8_t current_ = 0;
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

// The sixteen move-to-front lists; list c serves when the colour before is c.
struct ColourLists {
  std::array<std::array<uint8_t, 16>, 16> list;

  static ColourLists initial() {
    ColourLists t{};
    for (int c = 0; c < 16; ++c) {
      for (int k = 0; k < 16; ++k) t.list[c][k] = static_cast<uint8_t>((c - k) & 15);
    }
    return t;
  }
  int find(int previous, int colour) const {
    const auto& l = list[previous];
    int i = 0;
    while (l[i] != colour) ++i;
    return i;
  }
  // Moves the colour to the front of the list and gives the index it had.
  int take(int previous, int colour) {
    auto& l = list[previous];
    const int i = find(previous, colour);
    for (int j = i; j > 0; --j) l[j] = l[j - 1];
    l[0] = static_cast<uint8_t>(colour);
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

// Lists kept by the search's nodes, shared and counted: a copy passes its lists on unchanged.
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

// One step of the chosen coding, in stream order.
struct Step {
  bool run_pair = false;  // a pair of a colour run; otherwise a copy
  uint8_t position = 0;   // the copy's position code
  uint32_t length = 1;    // the copy's length in pairs
};

// The picture as the decoder fills it: two history lines of the start pair, then every group
// of four lines, the lines past the height repeating the last line.
struct Stream {
  int width = 0;
  std::vector<uint8_t> pixel;
  std::size_t pairs = 0;

  Stream(int w, int h, const uint8_t* colours, uint8_t a, uint8_t b) : width(w) {
    const std::size_t groups = (static_cast<std::size_t>(h) + 3) / 4;
    pixel.resize(2 * static_cast<std::size_t>(w) + groups * 4 * w);
    for (std::size_t j = 0; j < 2 * static_cast<std::size_t>(w); ++j) pixel[j] = j % 2 ? b : a;
    uint8_t* out = pixel.data() + 2 * static_cast<std::size_t>(w);
    for (std::size_t y = 0; y < groups * 4; ++y) {
      const std::size_t from = std::min<std::size_t>(y, h - 1);
      std::copy(colours + from * w, colours + (from + 1) * w, out + y * w);
    }
    pairs = pixel.size() / 2;
  }
  std::size_t first_pair() const { return static_cast<std::size_t>(width); }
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
constexpr uint32_t NO_BITS = std::numeric_limits<uint32_t>::max();

struct Node {
  uint32_t bits = NO_BITS;
  uint32_t length = 0;  // 0: reached by a run pair from (pair - 1, from)
  uint8_t from = 0;
  uint8_t position = 0;
  int32_t lists = -1;
};

// Copy sources, by distance: the slots are left-2, left-4 and positions 1 to 4.
constexpr int SLOTS = 6;

class Search {
 public:
  Search(const Stream& stream, const Geometry& geometry)
      : s_(stream), g_(geometry), states_(geometry.states()) {
    distance_ = {2, 4, g_.held[1], g_.held[2], g_.held[3], g_.held[4]};
  }

  // Searches the pairs from `from` to `to`, starting in `state` with `lists`; appends the chosen
  // steps and returns the bits (NO_BITS when no coding exists), the end state and its lists.
  uint32_t run(std::size_t from, std::size_t to, int state, const ColourLists& start_lists,
               std::vector<Step>& steps, int& end_state, ColourLists& end_lists) {
    lo_ = from;
    const std::size_t span = to - from;
    find_matches(from, to);
    nodes_.assign((span + 1) * states_, Node{});
    Node& start = node(from, state);
    start.bits = 0;
    start.lists = pool_.make(start_lists);

    for (std::size_t i = from; i < to; ++i) {
      step_run(i);
      step_copies(i);
      for (int st = 0; st < states_; ++st) {
        Node& n = node(i, st);
        if (n.lists >= 0) pool_.drop(n.lists);
        n.lists = -1;
      }
    }

    int best = 0;
    for (int st = 1; st < states_; ++st) {
      if (node(to, st).bits < node(to, best).bits) best = st;
    }
    const uint32_t bits = node(to, best).bits;
    end_state = best;
    if (bits != NO_BITS) end_lists = pool_[node(to, best).lists];
    for (int st = 0; st < states_; ++st) {
      if (node(to, st).lists >= 0) pool_.drop(node(to, st).lists);
    }

    if (bits == NO_BITS) return bits;  // the start pair leaves the first pair no copy

    std::vector<Step> back;
    std::size_t i = to;
    int st = best;
    while (i > from) {
      const Node& n = node(i, st);
      if (n.length == 0) {
        back.push_back(Step{true, 0, 1});
        i -= 1;
      } else {
        back.push_back(Step{false, n.position, n.length});
        i -= n.length;
      }
      st = n.from;
    }
    steps.insert(steps.end(), back.rbegin(), back.rend());
    return bits;
  }

 private:
  Node& node(std::size_t pair, int state) { return nodes_[(pair - lo_) * states_ + state]; }

  // match_[slot][i]: how many pairs from pair i on equal the pairs at the slot's distance back,
  // every one of them with its source inside the line buffer.
  void find_matches(std::size_t from, std::size_t to) {
    const std::size_t w = s_.width;
    const std::size_t span = to - from;
    for (int slot = 0; slot < SLOTS; ++slot) {
      auto& m = match_[slot];
      m.assign(span + 1, 0);
      if (distance_[slot] < 2) continue;
      const std::size_t d = static_cast<std::size_t>(distance_[slot]);
      for (std::size_t i = to; i-- > from;) {
        const std::size_t p = 2 * i;
        // The buffer holds the two lines above the group and the group up to the write place.
        // The source is compared only when it lies inside.
        const bool inside = d <= 2 * w + (p - 2 * w) % (4 * w);
        const bool equal =
            inside && s_.pixel[p] == s_.pixel[p - d] && s_.pixel[p + 1] == s_.pixel[p + 1 - d];
        m[i - from] = equal ? std::min(m[i - from + 1] + 1, MAX_LENGTH) : 0;
      }
    }
  }

  // A run pair: from a copy state it starts a run, from the run state it goes on.
  void step_run(std::size_t i) {
    const int previous = s_.pixel[2 * i - 1];
    const int x = s_.pixel[2 * i];
    const int y = s_.pixel[2 * i + 1];
    uint32_t best = NO_BITS;
    int parent = -1;
    for (int st = 0; st < states_ - 1; ++st) {
      const Node& n = node(i, st);
      if (n.bits == NO_BITS) continue;
      const uint32_t extra = st == RUN_STATE ? 1 : g_.intro_bits[st];
      const uint32_t bits = n.bits + extra + pool_[n.lists].pair_bits(previous, x, y);
      if (bits < best) {
        best = bits;
        parent = st;
      }
    }
    if (parent < 0) return;
    ColourLists lists = pool_[node(i, parent).lists];
    lists.take(previous, x);
    lists.take(x, y);
    Node& to = node(i + 1, RUN_STATE);
    to.bits = best;
    to.length = 0;
    to.from = static_cast<uint8_t>(parent);
    to.lists = pool_.make(lists);
  }

  void step_copies(std::size_t i) {
    // The cheapest way to stand at pair i ready for a copy, and the cheapest from another state.
    uint32_t best = NO_BITS, second = NO_BITS;
    int best_state = -1, second_state = -1;
    for (int st = 0; st < states_; ++st) {
      const Node& n = node(i, st);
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
    if (best_state < 0) return;
    const bool alike = s_.pixel[2 * i - 1] == s_.pixel[2 * i - 2];
    for (int k = 0; k < POSITIONS; ++k) {
      if (!g_.copies[k]) continue;
      const int slot = k == 0 ? (alike ? 0 : 1) : k + 1;
      const uint32_t longest = match_[slot][i - lo_];
      if (longest == 0) continue;
      const int target = g_.state[k];
      // A copy may not come from the distance of the copy just made.
      const int from = best_state != target ? best_state : second_state;
      if (from < 0) continue;
      const uint32_t base = (from == best_state ? best : second) + POSITION_BITS[k];
      const int32_t lists = node(i, from).lists;
      auto relax = [&](uint32_t length) {
        Node& n = node(i + length, target);
        const uint32_t bits = base + length_bits(length);
        if (bits >= n.bits) return;
        if (n.lists >= 0) pool_.drop(n.lists);
        n.bits = bits;
        n.length = length;
        n.from = static_cast<uint8_t>(from);
        n.position = static_cast<uint8_t>(k);
        n.lists = lists;
        pool_.hold(lists);
      };
      const uint32_t all = std::min(longest, LENGTHS_ALL);
      for (uint32_t length = 1; length <= all; ++length) relax(length);
      // The longest length of each code size past LENGTHS_ALL (2^k - 1), then the whole match.
      uint32_t top = 1;
      while (top <= LENGTHS_ALL) top = 2 * top + 1;
      for (; top < longest; top = 2 * top + 1) relax(top);
      if (longest > LENGTHS_ALL) relax(longest);
    }
  }

  const Stream& s_;
  const Geometry& g_;
  const int states_;
  std::array<int, SLOTS> distance_{};
  std::array<std::vector<uint32_t>, SLOTS> match_;
  std::vector<Node> nodes_;
  ListPool pool_;
  std::size_t lo_ = 0;
};

// Writes the start pair and the steps.
std::vector<uint8_t> write_body(const Stream& s, const Geometry& g,
                                const std::vector<Step>& steps) {
  BitWriter out;
  ColourLists lists = ColourLists::initial();
  const uint8_t a = s.pixel[0], b = s.pixel[1];
  write_colour_index(out, lists.take(0, a));
  write_colour_index(out, lists.take(a, b));

  std::size_t i = s.first_pair();
  int last = -1;  // the held distance of the last copy; -1 none
  bool in_run = false;
  for (const Step& step : steps) {
    if (step.run_pair) {
      if (in_run) {
        out.put(1, 1);
      } else {
        int code = 0;
        int cheapest = 99;
        for (int k = 0; k < POSITIONS; ++k) {
          if (g.held[k] == last && POSITION_BITS[k] < cheapest) {
            cheapest = POSITION_BITS[k];
            code = k;
          }
        }
        assert(cheapest != 99);
        write_code(out, PI_POSITION_CODES, static_cast<uint32_t>(code));
        in_run = true;
      }
      const int previous = s.pixel[2 * i - 1];
      const int x = s.pixel[2 * i], y = s.pixel[2 * i + 1];
      write_colour_index(out, lists.take(previous, x));
      write_colour_index(out, lists.take(x, y));
      i += 1;
      continue;
    }
    if (in_run) {
      out.put(0, 1);
      in_run = false;
      last = -1;
    }
    assert(g.held[step.position] != last);
    write_code(out, PI_POSITION_CODES, step.position);
    write_length(out, step.length);
    last = g.held[step.position];
    i += step.length;
  }
  assert(i == s.pairs);
  return out.finish();
}

// The body with the given start pair; empty when no coding starts from it.
std::vector<uint8_t> compress_with_start(int width, int height, const uint8_t* colours, uint8_t a,
                                         uint8_t b) {
  const Stream stream(width, height, colours, a, b);
  const Geometry geometry(width);
  Search search(stream, geometry);
  std::vector<Step> steps;
  ColourLists lists = ColourLists::initial();
  lists.take(0, a);
  lists.take(a, b);
  int state = geometry.start_state();
  for (std::size_t from = stream.first_pair(); from < stream.pairs; from += WINDOW_PAIRS) {
    const std::size_t to = std::min(stream.pairs, from + WINDOW_PAIRS);
    ColourLists end_lists;
    if (search.run(from, to, state, lists, steps, state, end_lists) == NO_BITS) return {};
    lists = end_lists;
  }
  return write_body(stream, geometry, steps);
}

void put_word(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

std::vector<uint8_t> compress_body(int width, int height, const uint8_t* colours) {
  // The start pair fills the history lines; the first step must copy from them, so the pair is
  // the picture's first two pixels in one order or the other (an odd width shifts it).
  const std::size_t count = static_cast<std::size_t>(width) * height;
  const uint8_t p0 = colours[0];
  const uint8_t p1 = count > 1 ? colours[1] : colours[0];
  std::vector<uint8_t> best = compress_with_start(width, height, colours, p0, p1);
  if (p0 != p1) {
    std::vector<uint8_t> other = compress_with_start(width, height, colours, p1, p0);
    if (!other.empty() && other.size() < best.size()) best = std::move(other);
  }
  return best;
}

std::string check_picture(const PiPicture& picture) {
  if (picture.width < 1 || picture.width > PI_MAX_WIDTH) {
    return "width " + std::to_string(picture.width) + " is outside 1 to " +
           std::to_string(PI_MAX_WIDTH);
  }
  if (picture.height < 1 || picture.height > PI_MAX_HEIGHT) {
    return "height " + std::to_string(picture.height) + " is outside 1 to " +
           std::to_string(PI_MAX_HEIGHT);
  }
  if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height) {
    return "the pixels do not fill the picture";
  }
  for (uint8_t c : picture.pixels) {
    if (c > 15) return "a colour number above 15";
  }
  for (const Level3& l : picture.palette) {
    if (l.red > 15 || l.green > 15 || l.blue > 15) return "a palette level above 15";
  }
  for (char c : picture.comment) {
    if (c == static_cast<char>(PI_COMMENT_END) || c == static_cast<char>(PI_TEXT_END)) {
      return "the comment holds a byte 0x1a or 0x00, which would end it";
    }
  }
  if (picture.transparent && *picture.transparent > 15) return "a transparent colour above 15";
  return {};
}

std::vector<uint8_t> encode_pi(const PiPicture& picture) {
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
      for (uint8_t v : {l.red, l.green, l.blue}) out.push_back(pc98::level_to_8bit(v));
    }
  }
  const std::vector<uint8_t> body =
      compress_body(picture.width, picture.height, picture.pixels.data());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace pitool
