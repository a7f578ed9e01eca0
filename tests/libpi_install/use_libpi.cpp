// A C++ program of someone else's on the installed libpi, built with nothing but
// `pkg-config --cflags --libs libpi`: the header is taken as C++ and its functions link.
//
//   use_libpi_cxx FILE.pi
//
// Decodes the file, encodes it again with the defaults and decodes that: the pixels must come
// back. Exit 0 when they do.
#include <pi/pi.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  pi_image image{};
  int status = pi_decode(bytes.data(), bytes.size(), &image);
  if (status != PI_OK) {
    std::fprintf(stderr, "use_libpi_cxx: %s: %s: %s\n", argv[1], pi_status_name(status),
                 pi_status_message(status));
    return 1;
  }
  void* data = nullptr;
  std::size_t size = 0;
  pi_image again{};
  status = pi_encode(&image, nullptr, &data, &size);
  if (status == PI_OK) status = pi_decode(data, size, &again);
  const bool same = status == PI_OK && again.info.width == image.info.width &&
                    again.info.height == image.info.height &&
                    std::memcmp(again.pixels, image.pixels,
                                std::size_t{image.info.width} * image.info.height) == 0;
  pi_image_free(&again);
  pi_image_free(&image);
  pi_free(data);
  if (!same) std::fprintf(stderr, "use_libpi_cxx: %s: no round trip (%d)\n", argv[1], status);
  return same ? 0 : 1;
}
