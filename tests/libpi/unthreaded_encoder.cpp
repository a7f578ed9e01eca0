// The encoder as the browser edition builds it, with no threads, as a program of its own (its
// names are the threaded encoder's, so the two cannot share one executable): reads a picture
// and writes its file at every level, for the test that holds both builds to the same bytes.
//
//   unthreaded_encoder PICTURE OUT
// PICTURE: width and height (two bytes each, low first), then one byte a pixel, row by row.
// OUT: for each level from the quickest to the best, the file's size (four bytes, low first)
// and the file.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "libpi/encoder.h"
#include "libpi/format.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unthreaded_encoder PICTURE OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() < 4) return 1;
  pi::PiPicture picture;
  picture.width = bytes[0] | bytes[1] << 8;
  picture.height = bytes[2] | bytes[3] << 8;
  picture.palette = pi::default_palette();
  picture.pixels.assign(bytes.begin() + 4, bytes.end());
  if (!pi::check_picture(picture)) return 1;
  std::ofstream out(argv[2], std::ios::binary);
  for (int level = pi::FASTEST_LEVEL; level <= pi::BEST_LEVEL; ++level) {
    const std::vector<uint8_t> file = pi::encode_pi(picture, level);
    const uint32_t size = static_cast<uint32_t>(file.size());
    for (int k = 0; k < 4; ++k) out.put(static_cast<char>(size >> 8 * k));
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(size));
  }
  return out ? 0 : 1;
}
