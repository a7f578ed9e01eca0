// The decodes' heap, counted at malloc itself (this executable's malloc, calloc and realloc
// stand before the C library's, so the library's calls and its operator new come here too): a
// decode into the caller's rows takes nothing from the heap, and pi_decode takes the pixels
// alone, whatever the header holds (a long comment, text after it, position records).
#include <gtest/gtest.h>
#include <pi/pi.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);

std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

void* malloc(size_t size) {
  if (counting) ++allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  if (counting) ++allocations;
  return __libc_realloc(p, size);
}
}

namespace {

// The allocations the call makes.
template <class Call>
int allocations_of(Call&& call) {
  allocations = 0;
  counting = true;
  call();
  counting = false;
  return allocations.load();
}

struct File {
  std::string what;
  std::vector<unsigned char> bytes;
};

std::vector<File> files() {
  std::vector<File> all;
  for (const char* name : {"cartoon.pi", "fsgrad.pi"}) {
    std::ifstream in(std::string(BMICHECK_SAMPLES_DIR) + "/" + name, std::ios::binary);
    if (in) all.push_back({name, {std::istreambuf_iterator<char>(in), {}}});
  }
  // A header of every kind of field the reader would otherwise keep: a comment longer than a
  // string holds in itself, text after it, a position record.
  std::vector<unsigned char> pixels(61 * 17);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i % 7);
  pi_image image{};
  image.info.width = 61;
  image.info.height = 17;
  image.pixels = pixels.data();
  pi_encode_options options;
  pi_encode_options_init(&options);
  const std::string comment(300, 'c');
  options.comment = comment.data();
  options.comment_size = comment.size();
  options.has_position = 1;
  options.x = 8;
  options.y = 40;
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pi_encode(&image, &options, &data, &size), PI_OK);
  std::vector<unsigned char> file(static_cast<unsigned char*>(data),
                                  static_cast<unsigned char*>(data) + size);
  pi_free(data);
  // Text after the comment's end byte, before the zero byte that ends the header's text.
  const std::size_t end = 2 + comment.size();
  EXPECT_EQ(file[end], 0x1a);
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(end) + 1, 40, 't');
  all.push_back({"a header of a long comment, text and a position", file});
  // And the same file cut in its body.
  all.push_back(
      {"cut", {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() - 9)}});
  return all;
}

TEST(LibPiHeap, ADecodeIntoTheCallersRowsTakesNothingAndPiDecodeThePixelsAlone) {
  const std::vector<File> all = files();
  ASSERT_GE(all.size(), 2u);
  for (const File& f : all) {
    SCOPED_TRACE(f.what);
    pi_info info{};
    ASSERT_EQ(pi_read_info(f.bytes.data(), f.bytes.size(), &info), PI_OK);
    std::vector<unsigned char> rows((info.width + 3) * info.height * 4);
    int status = 0;
    EXPECT_EQ(allocations_of([&] {
                status = pi_decode_into(f.bytes.data(), f.bytes.size(), nullptr, PI_COLOUR_NUMBERS,
                                        rows.data(), info.width + 3, rows.size(), &info, nullptr);
              }),
              0);
    EXPECT_TRUE(status == PI_OK || status == PI_SHORT_BODY) << pi_status_name(status);
    EXPECT_EQ(allocations_of([&] {
                pi_decode_into(f.bytes.data(), f.bytes.size(), nullptr, PI_RGBA8, rows.data(),
                               info.width * 4, rows.size(), &info, nullptr);
              }),
              0);
    EXPECT_EQ(allocations_of([&] {
                pi_info read{};
                pi_read_info(f.bytes.data(), f.bytes.size(), &read);
              }),
              0);
    pi_image image{};
    EXPECT_EQ(allocations_of([&] { pi_decode(f.bytes.data(), f.bytes.size(), &image); }), 1);
    EXPECT_EQ(image.info.comment_size, info.comment_size);
    pi_image_free(&image);
  }
}

}  // namespace
