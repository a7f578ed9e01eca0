// The encoder's bytes on every picture of the fuzz corpora and of the random pictures the round
// trip tests draw, held to the bodies it wrote before its search was made faster
// (encoder_bytes.txt): a body may only stay the same or, when it is smaller, come back exact.
//
// The list is written anew with PITOOL_WRITE_ENCODER_BYTES=FILE, which only a change meant to
// alter the bytes should ever need.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "files/host_files.h"
#include "tests/holds.h"
#include "tests/pitool/loader_decode.h"  // and the encoder's header

namespace {

using pi::PiPicture;

using pitool_test::fnv1a;

struct Named {
  std::string name;
  PiPicture picture;
};

// The picture the round-trip fuzzer makes of an input (see fuzz/fuzz_round_trip.cpp).
bool round_trip_picture(const std::vector<uint8_t>& data, PiPicture& p) {
  if (data.size() < 4) return false;
  p.width = data[0] == 0xff ? 1 + (data[2] << 8 | data[1]) % PI_MAX_WIDTH : 1 + data[1] % 64;
  p.height = 1 + data[2] % std::max(1, 256 / p.width);
  p.pixels.assign(static_cast<std::size_t>(p.width) * p.height, 0);
  const std::size_t nibbles = 2 * (data.size() - 4);
  for (std::size_t i = 0; i < p.pixels.size() && nibbles != 0; ++i) {
    const std::size_t n = i % nibbles;
    p.pixels[i] = n % 2 == 0 ? data[4 + n / 2] >> 4 : data[4 + n / 2] & 15;
  }
  return true;
}

// The picture a corpus's Pi file (after its control bytes) decodes to, when it decodes whole.
bool decoded_picture(const std::vector<uint8_t>& data, std::size_t control, PiPicture& p) {
  if (data.size() <= control) return false;
  const auto d = pitool_test::decode_with_loader({data.begin() + control, data.end()}, 0);
  if (d.status != PI_OK && d.status != PI_SHORT_BODY) return false;
  p.width = d.header.width;
  p.height = d.header.height;
  if (p.width < 1 || p.height < 1 || d.pixels.size() != std::size_t(p.width) * p.height ||
      d.pixels.size() > (std::size_t{1} << 18)) {
    return false;
  }
  p.pixels = d.pixels;
  return true;
}

std::vector<Named> pictures() {
  std::vector<Named> all;
  const std::filesystem::path corpus = BMICHECK_CORPUS_DIR;
  // Each corpus with the control bytes its inputs begin with.
  const std::pair<const char*, std::size_t> corpora[] = {{"fuzz_round_trip", 4},
                                                         {"fuzz_differential", 1},
                                                         {"fuzz_pi_load", 9},
                                                         {"fuzz_pitool_decode", 1}};
  for (const auto& [folder, control] : corpora) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus / folder)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      std::vector<uint8_t> data;
      if (!holds(files::read_file(path.string()), data)) continue;
      Named n{std::string(folder) + "/" + path.filename().string(), {}};
      const bool made = std::string(folder) == "fuzz_round_trip"
                            ? round_trip_picture(data, n.picture)
                            : decoded_picture(data, control, n.picture);
      if (made) all.push_back(std::move(n));
    }
  }
  // The random pictures of the round-trip tests' comparison with the greedy coding.
  std::mt19937 rng(20261221);
  for (int n = 0; n < 3000; ++n) {
    all.push_back({"random/" + std::to_string(n), pitool_test::small_random_picture(rng)});
  }
  return all;
}

// The list's size and fingerprint of each body, by the picture's name.
using Recorded = std::map<std::string, std::pair<std::size_t, uint64_t>>;

Recorded recorded(const std::string& list) {
  Recorded out;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    std::size_t size = 0;
    uint64_t hash = 0;
    fields >> name >> size >> hash;
    out[name] = {size, hash};
  }
  return out;
}

TEST(EncoderBytes, AsBeforeOrSmallerAndExact) {
  const std::string list = std::string(PITOOL_SOURCE_DIR) + "/encoder_bytes.txt";
  const std::vector<Named> all = pictures();
  ASSERT_GT(all.size(), 3000u) << "the corpora were not found in " << BMICHECK_CORPUS_DIR;
  if (const char* out = std::getenv("PITOOL_WRITE_ENCODER_BYTES")) {
    std::ofstream file(out);
    for (const Named& n : all) {
      const auto body = pi::compress_body(n.picture.width, n.picture.height,
                                          n.picture.pixels.data(), pi::BEST_LEVEL);
      file << n.name << ' ' << body.size() << ' ' << fnv1a(body) << '\n';
    }
    GTEST_SKIP() << "wrote " << out;
  }
  const Recorded before = recorded(list);
  ASSERT_FALSE(before.empty()) << list;
  std::size_t same = 0, smaller = 0;
  for (const Named& n : all) {
    const auto it = before.find(n.name);
    ASSERT_NE(it, before.end()) << n.name << " is not in " << list;
    const PiPicture& p = n.picture;
    const auto body = pi::compress_body(p.width, p.height, p.pixels.data(), pi::BEST_LEVEL);
    if (body.size() == it->second.first && fnv1a(body) == it->second.second) {
      ++same;
      continue;
    }
    ASSERT_LT(body.size(), it->second.first) << n.name << ": another body, not smaller";
    pitool_test::expect_round_trip(p, n.name);
    ++smaller;
  }
  std::cout << same << " bodies as before, " << smaller << " smaller\n";
}

}  // namespace

namespace {

// The default level searches less than the best: over the whole corpus its bodies stay within
// 1 % of the best level's recorded ones, and each comes back exact.
TEST(EncoderBytes, TheDefaultWithinOnePercentOfTheRecordedSizes) {
  const std::string list = std::string(PITOOL_SOURCE_DIR) + "/encoder_bytes.txt";
  const Recorded before = recorded(list);
  ASSERT_FALSE(before.empty()) << list;
  std::size_t best = 0, by_default = 0;
  for (const Named& n : pictures()) {
    const auto it = before.find(n.name);
    ASSERT_NE(it, before.end()) << n.name << " is not in " << list;
    const PiPicture& p = n.picture;
    const auto body = pi::compress_body(p.width, p.height, p.pixels.data());
    best += it->second.first;
    by_default += body.size();
    std::vector<uint8_t> file = pi::encode_pi(p);
    const auto d = pitool_test::decode_with_loader(file);
    ASSERT_EQ(d.status, PI_OK) << n.name;
    ASSERT_EQ(d.pixels, p.pixels) << n.name;
  }
  std::cout << "the default level's bodies " << by_default << " bytes, the best's " << best << '\n';
  EXPECT_LE(static_cast<double>(by_default), 1.01 * static_cast<double>(best));
}

}  // namespace
