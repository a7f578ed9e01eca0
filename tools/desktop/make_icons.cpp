// Makes the launcher's icons from the title picture: bmicheck-N.png, N x N, for each size given.
// From 48 up the icon shows the title's "BMI" over "CHECK"; smaller ones show "BMI" alone,
// which still reads at 16 pixels, across the middle of a transparent square. Each is the crop
// scaled by area (every output pixel the mean of the picture it covers, also when enlarging),
// so that the picture's edges stay sharp at whole steps and nothing is made up.
//
// With --mime, the icon of the Pi picture type instead, image-x-pi-N.png: a sheet with its top
// right corner folded over, and on it a picture (the entry screen) scaled as the launcher's, so
// that a Pi file is known as a picture and not taken for the program.
//
// make_icons TITLE.png OUT_DIR SIZE...
// make_icons --mime PICTURE.png OUT_DIR SIZE...
#include <algorithm>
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

// The picture type's icon: a white sheet with a grey edge, its corner folded, the whole
// picture scaled across it.
std::vector<uint8_t> sheet_icon(const files::PngImage& picture, int size) {
  const int edge = std::max(1, size / 48);
  const int left = size * 3 / 16, right = size - size * 3 / 16;
  const int top = size / 16, bottom = size - size / 16;
  const int fold = (right - left) / 4;
  std::vector<uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* px = &out[(static_cast<std::size_t>(y) * size + x) * 4];
    px[0] = r;
    px[1] = g;
    px[2] = b;
    px[3] = 255;
  };
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      // Past the fold's diagonal the corner is cut away; on it, the fold's edge.
      const int into = (x - (right - fold)) - (y - top);
      if (into > 0) continue;
      const bool border = x < left + edge || x >= right - edge || y < top + edge ||
                          y >= bottom - edge || into > -edge;
      const bool folded = x >= right - fold && y < top + fold && into <= -edge &&
                          (x - (right - fold)) + (y - top) >= fold - edge;
      if (border || folded) {
        put(x, y, 96, 96, 96);
      } else {
        put(x, y, 255, 255, 255);
      }
    }
  }
  const int margin = edge + std::max(1, size / 16);
  const int width = right - left - 2 * margin;
  const int height = width * picture.height / picture.width;
  const std::vector<uint8_t> scaled =
      icon(picture, Crop{0, 0, picture.width, picture.height}, width, width, height);
  const int picture_top = (top + bottom - height) / 2 + fold / 4;
  const int picture_left = left + margin;
  for (int y = 0; y < height; ++y) {
    const int row = (width - height) / 2 + y;  // icon() centres the scaled picture
    for (int x = 0; x < width; ++x) {
      const uint8_t* px = &scaled[(static_cast<std::size_t>(row) * width + x) * 4];
      put(picture_left + x, picture_top + y, px[0], px[1], px[2]);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool mime = argc > 1 && std::string(argv[1]) == "--mime";
  if (mime) {
    ++argv;
    --argc;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: make_icons TITLE.png OUT_DIR SIZE...\n"
                 "       make_icons --mime PICTURE.png OUT_DIR SIZE...\n");
    return 2;
  }
  const pi::Result<std::vector<uint8_t>> bytes = files::read_file(argv[1]);
  const pi::Result<files::PngImage> decoded =
      bytes ? files::decode_png(*bytes) : pi::Result<files::PngImage>(bytes.error());
  if (!decoded) {
    std::fprintf(stderr, "make_icons: %s\n", decoded.error().message.c_str());
    return 1;
  }
  const files::PngImage& title = *decoded;
  if (title.width != 640 || title.height != 400) {
    std::fprintf(stderr, "make_icons: the title is %d x %d, not 640 x 400\n", title.width,
                 title.height);
    return 1;
  }
  for (int i = 3; i < argc && mime; ++i) {
    const int size = std::stoi(argv[i]);
    const std::string path = std::string(argv[2]) + "/image-x-pi-" + std::to_string(size) + ".png";
    if (const pi::Result<void> written = files::write_file(
            path, files::encode_png_rgba(size, size, sheet_icon(title, size).data()));
        !written) {
      std::fprintf(stderr, "make_icons: %s\n", written.error().message.c_str());
      return 1;
    }
  }
  for (int i = 3; i < argc && !mime; ++i) {
    const int size = std::stoi(argv[i]);
    const bool small = size < SMALL_BELOW;
    const Crop& crop = small ? BMI_ONLY : BMI_AND_CHECK;
    const int height = small ? (size * crop.height + crop.width / 2) / crop.width : size;
    const std::vector<uint8_t> rgba = icon(title, crop, size, size, height);
    const std::string path = std::string(argv[2]) + "/bmicheck-" + std::to_string(size) + ".png";
    if (const pi::Result<void> written =
            files::write_file(path, files::encode_png_rgba(size, size, rgba.data()));
        !written) {
      std::fprintf(stderr, "make_icons: %s\n", written.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
