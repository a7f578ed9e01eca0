// Makes the launcher's icons from the title picture: bmicheck-N.png, N x N, for each size given.
// From 48 up the icon shows the title's "BMI" over "CHECK"; smaller ones show "BMI" alone,
// which still reads at 16 pixels, across the middle of a transparent square. Each is the crop
// scaled by area (every output pixel the mean of the picture it covers, also when enlarging),
// so that the picture's edges stay sharp at whole steps and nothing is made up.
//
// make_icons TITLE.png OUT_DIR SIZE...
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"

namespace {

struct Crop {
  int x, y, width, height;
};
// The title's words, as it lays them out on its 640 x 400 screen.
constexpr Crop BMI_AND_CHECK{220, 30, 200, 200};
constexpr Crop BMI_ONLY{220, 36, 200, 106};
constexpr int SMALL_BELOW = 48;

// For each output pixel along one axis, the source pixels it covers and by how much.
struct Cover {
  int first = 0;
  std::vector<double> weights;
};
std::vector<Cover> covers(int from, int to) {
  std::vector<Cover> out(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int o = 0; o < to; ++o) {
    const double start = o * step;
    const double end = start + step;
    Cover& c = out[static_cast<std::size_t>(o)];
    c.first = static_cast<int>(start);
    for (int s = c.first; s < from && s < end; ++s) {
      const double lo = s > start ? s : start;
      const double hi = s + 1 < end ? s + 1 : end;
      c.weights.push_back((hi - lo) / step);
    }
  }
  return out;
}

// The crop of an RGBA picture scaled to width x height, placed at (left, top) of a transparent
// size x size square.
std::vector<uint8_t> icon(const files::PngImage& picture, const Crop& crop, int size, int width,
                          int height) {
  std::vector<uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
  const int left = (size - width) / 2;
  const int top = (size - height) / 2;
  const auto across = covers(crop.width, width);
  const auto down = covers(crop.height, height);
  for (int oy = 0; oy < height; ++oy) {
    for (int ox = 0; ox < width; ++ox) {
      double sum[4] = {0, 0, 0, 0};
      const Cover& cy = down[static_cast<std::size_t>(oy)];
      const Cover& cx = across[static_cast<std::size_t>(ox)];
      for (std::size_t j = 0; j < cy.weights.size(); ++j) {
        for (std::size_t i = 0; i < cx.weights.size(); ++i) {
          const std::size_t at =
              (static_cast<std::size_t>(crop.y + cy.first + static_cast<int>(j)) *
                   static_cast<std::size_t>(picture.width) +
               static_cast<std::size_t>(crop.x + cx.first + static_cast<int>(i))) *
              4;
          const double w = cy.weights[j] * cx.weights[i];
          for (int k = 0; k < 4; ++k) sum[k] += w * picture.rgba[at + static_cast<std::size_t>(k)];
        }
      }
      uint8_t* px = &out[(static_cast<std::size_t>(top + oy) * size + left + ox) * 4];
      for (int k = 0; k < 4; ++k) px[k] = static_cast<uint8_t>(std::lround(sum[k]));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_icons TITLE.png OUT_DIR SIZE...\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  files::PngImage title;
  if (!files::read_file(argv[1], bytes, error) || !files::decode_png(bytes, title, error)) {
    std::fprintf(stderr, "make_icons: %s\n", error.c_str());
    return 1;
  }
  if (title.width != 640 || title.height != 400) {
    std::fprintf(stderr, "make_icons: the title is %d x %d, not 640 x 400\n", title.width,
                 title.height);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const int size = std::stoi(argv[i]);
    const bool small = size < SMALL_BELOW;
    const Crop& crop = small ? BMI_ONLY : BMI_AND_CHECK;
    const int height = small ? (size * crop.height + crop.width / 2) / crop.width : size;
    const std::vector<uint8_t> rgba = icon(title, crop, size, size, height);
    const std::string path = std::string(argv[2]) + "/bmicheck-" + std::to_string(size) + ".png";
    if (!files::write_file(path, files::encode_png_rgba(size, size, rgba.data()), error)) {
      std::fprintf(stderr, "make_icons: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
