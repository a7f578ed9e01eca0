// libpi through its C API alone: decode, header, encode and the statuses.
#include <gtest/gtest.h>
#include <pi/pi.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/libpi/c_caller.h"

namespace {

// BMICHECK_SAMPLES_DIR has to be defined as a string by the build. The tests that read samples
// append "/", a name and ".pi" to it.
const std::string SAMPLES = BMICHECK_SAMPLES_DIR;

// A path that can't be opened gives an empty vector, not an error, so callers check for emptiness
// before they decode.
std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture of every colour in stripes and blocks, with a palette of its own.
pi_image test_picture(unsigned width, unsigned height, std::vector<unsigned char>& pixels) {
  // The returned image only borrows this vector's storage, so the caller must keep the vector
  // alive, and not resize it, while the image is in use.
  pixels.resize(std::size_t{width} * height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      // Stripes 3 wide and blocks 5 high are combined by exclusive or, with 9 mixed in where x * y
      // divides by 7. The mask keeps numbers within 0 to 15, as x / 3 passes 15 from x = 48. At
      // (0, 0) the result is 9, at (18, 1) it is 6. A small picture holds only some of the
      // colours: 8 x 4 has 0, 1, 2, 8, 9 and 11.
      pixels[std::size_t{y} * width + x] =
          static_cast<unsigned char>(((x / 3) ^ (y / 5) ^ (x * y % 7 == 0 ? 9 : 0)) & 15);
    }
  }
  // Zeroed as a whole because the encoder refuses an image whose reserved fields are not 0.
  pi_image image{};
  image.info.width = width;
  image.info.height = height;
  for (unsigned c = 0; c < 16; ++c) {
    // The three levels follow different rules so that swapped channels or entries show up in a
    // comparison. Colour 3 gets 3, 12 and 15; colour 4 gets 4, 11 and 4, since 20 & 15 is 4.
    // Levels stay within 0 to 15, the most the encoder takes.
    image.info.palette[c][0] = static_cast<unsigned char>(c);
    image.info.palette[c][1] = static_cast<unsigned char>(15 - c);
    image.info.palette[c][2] = static_cast<unsigned char>((c * 5) & 15);
  }
  image.pixels = pixels.data();
  return image;
}

// Sets the optional parts of the header to values other than their defaults, so a field dropped on
// either side can't pass by matching a default.
TEST(LibPi, EncodeThenDecodeGivesThePixelsPaletteAndHeaderBack) {
  std::vector<unsigned char> pixels;
  const pi_image image = test_picture(37, 23, pixels);
  pi_encode_options options;
  // The defaults have to be filled in first, and the changes made after, because an uninitialised
  // struct would hold stray values in its reserved fields.
  pi_encode_options_init(&options);
  const char comment[] = "stripes";
  options.comment = comment;
  // The size is given separately and leaves out the terminating zero; a 0x00 inside the comment
  // would be refused.
  options.comment_size = std::strlen(comment);
  options.has_position = 1;
  options.x = 24;
  // 300 is 0x012c, more than one byte can hold, so a position cut to its low byte would come back
  // as 44.
  options.y = 300;
  options.transparent = 6;
  options.aspect_x = 2;
  options.aspect_y = 1;
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(pi_encode(&image, &options, &data, &size), PI_OK);

  pi_image decoded{};
  ASSERT_EQ(pi_decode(data, size, &decoded), PI_OK);
  EXPECT_EQ(decoded.info.width, 37u);
  EXPECT_EQ(decoded.info.height, 23u);
  EXPECT_EQ(decoded.lines_from_file, 23u);
  // Compares width * height bytes, 37 * 23 = 851, which relies on the decoded rows being packed
  // with no gap between them.
  EXPECT_EQ(std::vector<unsigned char>(decoded.pixels, decoded.pixels + pixels.size()), pixels);
  EXPECT_EQ(std::memcmp(decoded.info.palette, image.info.palette, sizeof image.info.palette), 0);
  EXPECT_EQ(std::string(decoded.info.comment, decoded.info.comment_size), "stripes");
  EXPECT_EQ(decoded.info.has_position, 1);
  EXPECT_EQ(decoded.info.x, 24);
  EXPECT_EQ(decoded.info.y, 300);
  EXPECT_EQ(decoded.info.transparent, 6);
  EXPECT_EQ(decoded.info.aspect_x, 2u);
  EXPECT_EQ(decoded.info.aspect_y, 1u);

  // The header alone is read again from the same data, and must agree with what the full decode
  // reported.
  pi_info info{};
  ASSERT_EQ(pi_read_info(data, size, &info), PI_OK);
  EXPECT_EQ(info.width, 37u);
  EXPECT_EQ(info.transparent, 6);
  EXPECT_EQ(std::memcmp(info.palette, image.info.palette, sizeof info.palette), 0);

  pi_image_free(&decoded);
  // Freeing the image also clears its pointer, so a stale pixel address is not left in the struct.
  // The encoded data is a separate allocation and is released by pi_free.
  EXPECT_EQ(decoded.pixels, nullptr);
  pi_free(data);
}

// A header with a further text, two position records and a transparent one, and a palette.
std::vector<unsigned char> handmade_header() {
  // Offsets other tests depend on: comment at 2, text at 5, mode at 9, aspect at 10 and 11, planes
  // at 12, saver code at 13, extension size at 17, records at 19. The extension size is 15, high
  // byte first, for three records of 5 bytes. Any change of length here moves the numbers used in
  // those tests.
  std::vector<unsigned char> file = {'P', 'i', 'h', 'i', 0x1a, 't', 'x', 't', 0, 0,
                                     3,   4,   4,   'S', 'A',  'V', 'E', 0,   15};
  // Three records, each a type byte and four data bytes: position (5, 6), transparent colour 9,
  // then position (0x102, 0x304). The two positions differ so that a test can tell which of them
  // won.
  const unsigned char records[] = {1, 0, 5, 0, 6, 2, 0, 0, 0, 9, 1, 1, 2, 3, 4};
  file.insert(file.end(), records, records + sizeof records);
  // Width sits at offsets 34 and 35 and height at 36 and 37, both high byte first.
  file.insert(file.end(), {0, 12, 0, 2});  // 12 x 2
  // 48 bytes, three levels for each of 16 colours, from offset 38 to 85. The level is in the high
  // four bits and the low four are always 3, so a reader that used the wrong half would get 3
  // everywhere. For k = 16 the high half starts again at 0, giving 0x03.
  for (unsigned k = 0; k < 48; ++k) file.push_back(static_cast<unsigned char>(k % 16 << 4 | 3));
  // The 16 body bytes bring the file to 102 bytes and put the body at offset 86.
  file.insert(file.end(), 16, 0);  // a body of colour 0
  return file;
}

// Reads the handmade file instead of an encoded one, so the decoder's view of the layout is
// checked without leaning on the encoder.
TEST(LibPi, TheWholeHeaderIsShownAsTheFileHoldsIt) {
  const std::vector<unsigned char> file = handmade_header();
  pi_header header{};
  ASSERT_EQ(pi_read_header(file.data(), file.size(), &header), PI_OK);
  EXPECT_EQ(std::string(header.info.comment, header.info.comment_size), "hi");
  EXPECT_EQ(std::string(header.text, header.text_size), "txt");
  EXPECT_EQ(header.mode, 0u);
  EXPECT_EQ(header.info.aspect_x, 3u);
  EXPECT_EQ(header.info.aspect_y, 4u);
  EXPECT_EQ(header.planes, 4u);
  EXPECT_EQ(std::string(header.saver_code, header.saver_code + 4), "SAVE");
  EXPECT_EQ(header.extension_size, 15u);
  ASSERT_EQ(header.record_count, 3u);
  // The records are not copied: the pointer leads into the caller's data, so the file must outlive
  // the header.
  EXPECT_EQ(header.records, file.data() + 19);
  // The last position record places the picture; the first transparent one counts.
  EXPECT_EQ(header.info.has_position, 1);
  // The bytes 1, 2 read high byte first make 0x102, and the earlier record's 5 is overridden.
  EXPECT_EQ(header.info.x, 0x102);
  EXPECT_EQ(header.info.y, 0x304);
  EXPECT_EQ(header.info.transparent, 9);
  EXPECT_EQ(header.info.width, 12u);
  EXPECT_EQ(header.info.height, 2u);
  EXPECT_EQ(header.file_palette, 1);
  EXPECT_EQ(header.info.palette[1][0], 3u);  // the high four bits of the byte 0x33
  // The body offset is 86, the total of 102 less the 16 body bytes, which shows that comment,
  // text, records and palette were all stepped over.
  EXPECT_EQ(header.body_offset, file.size() - 16);
}

// A file that ends inside the records names only those it holds whole, each 5 bytes inside the
// data, however far into the next one it ends.
TEST(LibPi, AHeaderCutInItsRecordsCountsOnlyTheWholeOnes) {
  const std::vector<unsigned char> file = handmade_header();
  const std::size_t records_at = 19;
  // Runs from no record byte at all, size 19, to one byte short of the third record's end, size
  // 33. The upper bound is excluded because at 34 the records are complete.
  for (std::size_t size = records_at; size < records_at + 3 * 5; ++size) {
    SCOPED_TRACE("cut at " + std::to_string(size));
    pi_header header{};
    ASSERT_EQ(pi_read_header(file.data(), size, &header), PI_SHORT_FILE);
    // Integer division drops the partial record: size 23 gives 0, 24 to 28 give 1, and 29 to 33
    // give 2.
    const std::size_t whole = (size - records_at) / 5;
    EXPECT_EQ(header.record_count, whole);
    // With no whole record the pointer is null, not an address just past the data, so the count
    // and the pointer agree.
    EXPECT_EQ(header.records, whole == 0 ? nullptr : file.data() + records_at);
    EXPECT_EQ(header.info.has_position, whole == 0 ? 0 : 1);
    // The transparent record is the second, so it counts only from size 29 on; before that the
    // field holds -1, its value for none.
    EXPECT_EQ(header.info.transparent, whole < 2 ? -1 : 9);
  }
}

TEST(LibPi, DefaultOptionsWriteNoRecordsAndNoTransparentColour) {
  std::vector<unsigned char> pixels;
  const pi_image image = test_picture(8, 4, pixels);
  void* data = nullptr;
  size_t size = 0;
  // Null options stand for the defaults, so a caller with nothing to set needs no options struct.
  ASSERT_EQ(pi_encode(&image, nullptr, &data, &size), PI_OK);
  pi_info info{};
  ASSERT_EQ(pi_read_info(data, size, &info), PI_OK);
  EXPECT_EQ(info.has_position, 0);
  EXPECT_EQ(info.transparent, -1);
  // The comment pointer leads straight into the encoded data, just after the two bytes "Pi". It is
  // therefore valid only until pi_free(data), which comes after the last check.
  EXPECT_EQ(info.comment, static_cast<const char*>(data) + 2);  // an empty comment, in place
  EXPECT_EQ(info.comment_size, 0u);
  EXPECT_EQ(info.aspect_x, 0u);
  pi_free(data);
}

TEST(LibPi, ACutBodyGivesTheWholePictureAndTheLinesFromTheFile) {
  std::vector<unsigned char> pixels;
  const pi_image image = test_picture(64, 64, pixels);
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(pi_encode(&image, nullptr, &data, &size), PI_OK);
  const auto* bytes = static_cast<const unsigned char*>(data);
  // 66 is the header's length with an empty comment, no text and no records: 18 bytes of fields
  // and 48 of palette. Half of what follows is dropped, so the cut falls in the body and never in
  // the header. A body of 100 bytes would keep 50.
  const std::vector<unsigned char> cut(bytes, bytes + size - (size - 66) / 2);
  pi_free(data);

  pi_image decoded{};
  // A short body is a status that still comes with an image, unlike a short header, so the caller
  // has pixels to free here too.
  ASSERT_EQ(pi_decode(cut.data(), cut.size(), &decoded), PI_SHORT_BODY);
  ASSERT_NE(decoded.pixels, nullptr);
  EXPECT_LT(decoded.lines_from_file, 64u);
  EXPECT_GT(decoded.lines_from_file, 0u);
  // The lines from the file are the picture's own.
  const std::size_t kept = std::size_t{decoded.lines_from_file} * 64;
  EXPECT_EQ(std::vector<unsigned char>(decoded.pixels, decoded.pixels + kept),
            std::vector<unsigned char>(pixels.begin(), pixels.begin() + kept));
  pi_image_free(&decoded);
}

TEST(LibPi, RefusalsAreStatusesWithoutPixels) {
  // The array includes the terminating zero, so its size is 7.
  const unsigned char not_pi[] = "GIF89a";
  const unsigned char cut_header[] = {'P', 'i', 'h', 'e', 'l', 'l', 'o'};
  // Each case goes through pi_decode, pi_read_info and pi_decode_into, which have to agree on the
  // status.
  struct Case {
    const char* what;
    const void* data;
    size_t size;
    int status;
  } cases[] = {
      {"not a Pi file", not_pi, sizeof not_pi, PI_NOT_PI},
      {"empty", not_pi, 0, PI_SHORT_FILE},
      {"a header cut in its comment", cut_header, sizeof cut_header, PI_SHORT_FILE},
      // Refused by its size alone, before a byte is read.
      {"longer than any picture", not_pi, PI_MAX_INPUT_BYTES + 1, PI_TOO_LARGE},
      {"no data", nullptr, 10, PI_NULL_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pi_image image{};
    // The value is not a real address, so a decode that tried to free or read it, instead of
    // overwriting it, would fail at once.
    image.pixels = reinterpret_cast<unsigned char*>(1);  // overwritten by the decode
    EXPECT_EQ(pi_decode(c.data, c.size, &image), c.status);
    EXPECT_EQ(image.pixels, nullptr);
    // Nothing read, so no transparent colour either.
    EXPECT_EQ(image.info.transparent, -1);
    pi_info info{};
    EXPECT_EQ(pi_read_info(c.data, c.size, &info), c.status);
    EXPECT_EQ(info.transparent, -1);
    unsigned char buffer[16];
    // Both outputs are given values that a refusal must replace, with -1 and 0, so a caller never
    // sees what an earlier call left there.
    info.transparent = 5;
    unsigned lines = 7;
    EXPECT_EQ(pi_decode_into(c.data, c.size, nullptr, PI_COLOUR_NUMBERS, buffer, 4, sizeof buffer,
                             &info, &lines),
              c.status);
    EXPECT_EQ(info.transparent, -1);
    EXPECT_EQ(lines, 0u);
  }
}

// The largest input taken is taken whole: a picture at the start of PI_MAX_INPUT_BYTES of data
// decodes as it does alone. The rest of the data is untouched pages of zeros.
TEST(LibPi, AnInputOfTheLargestSizeIsTaken) {
  std::vector<unsigned char> pixels;
  const pi_image picture = test_picture(24, 6, pixels);
  void* file = nullptr;
  size_t file_size = 0;
  ASSERT_EQ(pi_encode(&picture, nullptr, &file, &file_size), PI_OK);
  // Anonymous pages read as zeros and take memory only when touched, and MAP_NORESERVE asks for no
  // swap to be set aside, so the huge size costs little.
  void* const room = ::mmap(nullptr, PI_MAX_INPUT_BYTES, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure with MAP_FAILED, which is not null, so a null check would miss it.
  ASSERT_NE(room, MAP_FAILED);
  // The file is copied to the start of the mapping, after which the encoder's own buffer is no
  // longer needed.
  std::memcpy(room, file, file_size);
  pi_free(file);

  pi_info info{};
  EXPECT_EQ(pi_read_info(room, PI_MAX_INPUT_BYTES, &info), PI_OK);
  EXPECT_EQ(info.width, 24u);
  pi_image image{};
  ASSERT_EQ(pi_decode(room, PI_MAX_INPUT_BYTES, &image), PI_OK);
  EXPECT_EQ(std::vector<unsigned char>(image.pixels, image.pixels + pixels.size()), pixels);
  pi_image_free(&image);
  // One byte past the limit is also one byte past the length asked of mmap; the size alone has to
  // settle it.
  EXPECT_EQ(pi_read_info(room, PI_MAX_INPUT_BYTES + 1, &info), PI_TOO_LARGE);
  ::munmap(room, PI_MAX_INPUT_BYTES);
}

// On a refusal, pi_read_info has filled every field it read before the fault, and no other.
TEST(LibPi, ARefusalKeepsTheFieldsReadBeforeIt) {
  struct Case {
    const char* what;
    std::size_t at;  // the byte changed, or none beyond the file
    unsigned char byte;
    std::size_t size;  // the data given, 0 for the whole file
    int status;
    unsigned width, height;
    bool records;  // the extension's records were read
  } cases[] = {
      {"height 0", 37, 0, 0, PI_BAD_SIZE, 12, 0, true},
      {"width over 1280", 34, 0x05, 0, PI_BAD_SIZE, 0x50c, 0, true},
      {"cut inside the palette", 999, 0, 50, PI_SHORT_FILE, 12, 2, true},
      {"8 planes", 12, 8, 0, PI_NOT_16_COLOURS, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case, so one case's changed byte doesn't carry over into the next.
    std::vector<unsigned char> file = handmade_header();
    if (c.at < file.size()) file[c.at] = c.byte;
    pi_info info{};
    info.transparent = 77;  // every field is written, read or not
    EXPECT_EQ(pi_read_info(file.data(), c.size == 0 ? file.size() : c.size, &info), c.status);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.aspect_x, 3u);
    EXPECT_EQ(info.aspect_y, 4u);
    EXPECT_EQ(std::string(info.comment, info.comment_size), "hi");
    EXPECT_EQ(info.has_position, c.records ? 1 : 0);
    EXPECT_EQ(info.x, c.records ? 0x102 : 0);
    EXPECT_EQ(info.transparent, c.records ? 9 : -1);
  }
}

// Each cause its own status, and each status's message true of it.
TEST(LibPi, EncodeRefusesWhatNoPiFileCanHoldEachWithItsOwnStatus) {
  std::vector<unsigned char> pixels;
  const pi_image good = test_picture(8, 4, pixels);
  // The literal is in two pieces because a hex escape takes as many hex digits as follow; written
  // together, the b would become part of the number.
  static const char bad_comment[] =
      "a\x1a"
      "b";
  // Static, like the one above, so the lambdas can name it without a capture. A lambda with
  // captures would not convert to the plain function pointer in Case.
  static const char zero_comment[] = {'a', 0, 'b'};
  struct Case {
    const char* what;
    void (*change)(pi_image&, pi_encode_options&);
    int status;
    const char* in_message;
  } cases[] = {
      {"width 1281", [](pi_image& i, pi_encode_options&) { i.info.width = 1281; }, PI_BAD_SIZE,
       "width"},
      {"height 65536", [](pi_image& i, pi_encode_options&) { i.info.height = 65536; }, PI_BAD_SIZE,
       "height outside 1 to 65535"},
      {"height 0", [](pi_image& i, pi_encode_options&) { i.info.height = 0; }, PI_BAD_SIZE,
       "height"},
      {"a pixel 16", [](pi_image& i, pi_encode_options&) { i.pixels[5] = 16; },
       PI_BAD_COLOUR_NUMBER, "colour number"},
      {"a level 16", [](pi_image& i, pi_encode_options&) { i.info.palette[3][1] = 16; },
       PI_BAD_LEVEL, "level"},
      {"a comment with 0x1a",
       [](pi_image&, pi_encode_options& o) {
         // The size is counted by hand, since the point is the byte in the middle.
         o.comment = bad_comment;
         o.comment_size = 3;
       },
       PI_BAD_COMMENT, "0x1a"},
      {"a comment with 0x00",
       [](pi_image&, pi_encode_options& o) {
         o.comment = zero_comment;
         o.comment_size = 3;
       },
       PI_BAD_COMMENT, "0x00"},
      {"a comment's size without its bytes",
       [](pi_image&, pi_encode_options& o) { o.comment_size = 3; }, PI_NULL_POINTER, "null"},
      {"transparent 16", [](pi_image&, pi_encode_options& o) { o.transparent = 16; },
       PI_BAD_TRANSPARENT, "-1 to 15"},
      {"transparent -2", [](pi_image&, pi_encode_options& o) { o.transparent = -2; },
       PI_BAD_TRANSPARENT, "-1 to 15"},
      {"position 65536",
       [](pi_image&, pi_encode_options& o) {
         // The position is switched on so that its values matter; 65536 is the first that doesn't
         // fit in 16 bits.
         o.has_position = 1;
         o.y = 65536;
       },
       PI_BAD_POSITION, "position"},
      {"aspect 256", [](pi_image&, pi_encode_options& o) { o.aspect_y = 256; }, PI_BAD_ASPECT,
       "aspect"},
      {"reserved options", [](pi_image&, pi_encode_options& o) { o.reserved[6] = 1; },
       PI_RESERVED_NOT_ZERO, "reserved"},
      {"level 10", [](pi_image&, pi_encode_options& o) { o.level = 10; }, PI_BAD_ENCODE_LEVEL,
       "0 to 9"},
      {"level -1", [](pi_image&, pi_encode_options& o) { o.level = -1; }, PI_BAD_ENCODE_LEVEL,
       "0 to 9"},
      {"reserved image", [](pi_image& i, pi_encode_options&) { i.info.reserved[0] = 1; },
       PI_RESERVED_NOT_ZERO, "reserved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pixels are copied for each case because the change may write through image.pixels. The
    // copy of the image alone would still point at the shared vector, and the 16 at pixel 5 would
    // spoil the cases after it.
    std::vector<unsigned char> own = pixels;
    pi_image image = good;
    image.pixels = own.data();
    pi_encode_options options;
    pi_encode_options_init(&options);
    // One change to an otherwise valid request, so the status can only come from that change.
    c.change(image, options);
    // Neither output starts as null or 0, which proves that a refusal resets both and leaves the
    // caller nothing to free.
    void* data = reinterpret_cast<void*>(1);
    size_t size = 5;
    EXPECT_EQ(pi_encode(&image, &options, &data, &size), c.status);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    // The message has to mention the cause, not just exist; the search is for a part of the text,
    // so the rest of the wording can change.
    EXPECT_NE(std::string(pi_status_message(c.status)).find(c.in_message), std::string::npos)
        << pi_status_message(c.status);
  }
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pi_encode(&good, nullptr, nullptr, &size), PI_NULL_POINTER);
  // The unchanged picture encodes, which shows that the refusals above came from the changes and
  // that the shared pixels were not altered.
  EXPECT_EQ(pi_encode(&good, nullptr, &data, &size), PI_OK);
  pi_free(data);
}

// A comment no decode would take is refused before anything is written: the bound is the
// decoder's, so the same bytes pi_decode refuses as PI_TOO_LARGE are never made.
TEST(LibPi, EncodeRefusesACommentPastTheDecodersBound) {
  std::vector<unsigned char> pixels;
  const pi_image image = test_picture(8, 4, pixels);
  pi_encode_options options;
  pi_encode_options_init(&options);
  // Never read: the size alone is refused.
  const char one = 'x';
  options.comment = &one;
  // Far more than the one byte behind the pointer, so an encoder that looked at the comment before
  // its size would read out of bounds.
  options.comment_size = 300000000;
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pi_encode(&image, &options, &data, &size), PI_TOO_LARGE);
  EXPECT_EQ(data, nullptr);
}

// A picture encoded with the options, as a file.
std::vector<unsigned char> encoded(const pi_image& image, const pi_encode_options* options) {
  void* data = nullptr;
  size_t size = 0;
  // EXPECT and not ASSERT, because an ASSERT may only be used in a function returning void. On a
  // refusal data is null and size 0, so the result is an empty vector and the caller's own checks
  // fail.
  EXPECT_EQ(pi_encode(&image, options, &data, &size), PI_OK);
  std::vector<unsigned char> file(static_cast<unsigned char*>(data),
                                  static_cast<unsigned char*>(data) + size);
  pi_free(data);
  return file;
}

// Into the caller's rows at a stride longer than a row, whole and cut: the pixels pi_decode
// gives, row by row, the bytes past each row and past the picture untouched.
TEST(LibPi, DecodeIntoWritesTheRowsAtTheStrideAndNothingElse) {
  std::vector<unsigned char> pixels;
  const pi_image image = test_picture(37, 23, pixels);
  const std::vector<unsigned char> whole = encoded(image, nullptr);
  // The half size is expected to end inside the body; the check on the status below stops the test
  // if it ends in the header.
  for (const size_t size : {whole.size(), whole.size() / 2}) {
    SCOPED_TRACE(size);
    pi_image reference{};
    const int status = pi_decode(whole.data(), size, &reference);
    ASSERT_TRUE(status == PI_OK || status == PI_SHORT_BODY);
    const size_t stride = 41;
    // A row of 37 pixels at a stride of 41 leaves 4 spare bytes, and 3 more follow the last row,
    // 946 in all. 0xee is no colour number, so a stray pixel written there can't go unseen.
    std::vector<unsigned char> buffer(stride * 23 + 3, 0xee);
    pi_info info{};
    unsigned lines = 0;
    EXPECT_EQ(pi_decode_into(whole.data(), size, nullptr, PI_COLOUR_NUMBERS, buffer.data(), stride,
                             buffer.size(), &info, &lines),
              status);
    EXPECT_EQ(lines, reference.lines_from_file);
    EXPECT_EQ(info.width, 37u);
    EXPECT_EQ(info.height, 23u);
    for (size_t y = 0; y < 23; ++y) {
      SCOPED_TRACE(y);
      // All 23 rows are compared, for the cut file too, so the lines that did not come from the
      // file must also match what pi_decode gives.
      ASSERT_EQ(0, std::memcmp(buffer.data() + y * stride, reference.pixels + y * 37, 37));
      for (size_t x = 37; x < stride; ++x) ASSERT_EQ(buffer[y * stride + x], 0xee);
    }
    for (size_t i = stride * 23; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xee);
    pi_image_free(&reference);
  }
}

// RGBA: each colour number's palette levels as 8-bit values, the transparent colour's alpha 0
// and every other 255.
TEST(LibPi, DecodeIntoRgbaGivesThePaletteAndTheTransparentColoursAlpha) {
  std::vector<unsigned char> pixels;
  const pi_image image = test_picture(19, 9, pixels);
  pi_encode_options options;
  pi_encode_options_init(&options);
  options.transparent = 6;
  const std::vector<unsigned char> file = encoded(image, &options);
  const size_t stride = 19 * 4;
  // Exactly the picture: the last row needs no room past its pixels.
  std::vector<unsigned char> rgba(stride * 9);
  pi_info info{};
  ASSERT_EQ(pi_decode_into(file.data(), file.size(), nullptr, PI_RGBA8, rgba.data(), stride,
                           rgba.size(), &info, nullptr),
            PI_OK);
  EXPECT_EQ(info.transparent, 6);
  bool saw_transparent = false;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const unsigned c = pixels[i];
    SCOPED_TRACE(i);
    // Multiplying by 17 spreads 0 to 15 evenly over 0 to 255: level 3 becomes 51 and level 15
    // becomes 255.
    for (unsigned k = 0; k < 3; ++k) ASSERT_EQ(rgba[4 * i + k], image.info.palette[c][k] * 17);
    ASSERT_EQ(rgba[4 * i + 3], c == 6 ? 0 : 255);
    saw_transparent = saw_transparent || c == 6;
  }
  // Guards against a picture without colour 6, for which the alpha check would prove nothing. At
  // this size only x = 18, the last column, holds it, in rows 1 to 4; a width of 18 would have
  // none.
  EXPECT_TRUE(saw_transparent);
}

TEST(LibPi, DecodeIntoRefusesABufferThatCannotHoldThePicture) {
  std::vector<unsigned char> pixels;
  const pi_image image = test_picture(10, 6, pixels);
  const std::vector<unsigned char> file = encoded(image, nullptr);
  std::vector<unsigned char> buffer(1000);
  pi_decode_options reserved;
  pi_decode_options_init(&reserved);
  // Only one reserved field is set; the rest are the defaults, so this field alone causes the
  // refusal.
  reserved.reserved[2] = 1;
  const struct {
    const char* what;
    const pi_decode_options* options;
    int format;
    void* pixels;
    size_t stride;
    size_t capacity;
    int status;
  } cases[] = {
      {"exactly the picture", nullptr, PI_COLOUR_NUMBERS, buffer.data(), 12, 12 * 5 + 10, PI_OK},
      {"a byte short", nullptr, PI_COLOUR_NUMBERS, buffer.data(), 12, 12 * 5 + 9,
       PI_BUFFER_TOO_SMALL},
      {"a stride of less than a row", nullptr, PI_COLOUR_NUMBERS, buffer.data(), 9, 1000,
       PI_BAD_STRIDE},
      {"RGBA at a colour number's stride", nullptr, PI_RGBA8, buffer.data(), 10, 1000,
       PI_BAD_STRIDE},
      {"RGBA a byte short", nullptr, PI_RGBA8, buffer.data(), 40, 40 * 6 - 1, PI_BUFFER_TOO_SMALL},
      // Five strides of this wrap round to 4 bytes, which with a row of 10 looks like room.
      {"a stride whose rows pass the largest size", nullptr, PI_COLOUR_NUMBERS, buffer.data(),
       SIZE_MAX / 5 + 1, 1000, PI_BUFFER_TOO_SMALL},
      {"no buffer", nullptr, PI_COLOUR_NUMBERS, nullptr, 10, 1000, PI_NULL_POINTER},
      {"an unknown format", nullptr, 2, buffer.data(), 40, 1000, PI_BAD_FORMAT},
      {"reserved room not zero", &reserved, PI_COLOUR_NUMBERS, buffer.data(), 10, 1000,
       PI_RESERVED_NOT_ZERO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer is really 1000 bytes even where a smaller capacity is stated, so a write past
    // that capacity stays inside the vector and is found by the count below.
    std::fill(buffer.begin(), buffer.end(), 0xa5);
    pi_info info{};
    EXPECT_EQ(pi_decode_into(file.data(), file.size(), c.options, c.format, c.pixels, c.stride,
                             c.capacity, &info, nullptr),
              c.status);
    if (c.status == PI_OK) continue;
    // Refused before the body is read: not a byte of the buffer written.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xa5), 1000);
    if (c.status == PI_BUFFER_TOO_SMALL || c.status == PI_BAD_STRIDE) {
      // The header was read to measure the picture, and is given as read.
      EXPECT_EQ(info.width, 10u);
      EXPECT_EQ(info.height, 6u);
    }
  }
}

TEST(LibPi, ACCallerRoundTripsAPicture) {
  // The helper declared in c_caller.h reports through a status, so a failure appears here as a
  // number other than PI_OK.
  EXPECT_EQ(c_round_trip(), PI_OK);
}

TEST(LibPi, TheWorkSizeIsTheProgramsRange) {
  std::vector<unsigned char> pixels;
  const pi_image picture = test_picture(16, 8, pixels);
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(pi_encode(&picture, nullptr, &data, &size), PI_OK);
  const struct {
    unsigned work_size;
    int status;
  } cases[] = {{8097, PI_WORK_TOO_SMALL}, {8098, PI_OK}, {65535, PI_OK}, {65536, PI_BAD_WORK_SIZE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.work_size);
    pi_decode_options options;
    pi_decode_options_init(&options);
    EXPECT_EQ(options.work_size, 10000u);
    options.work_size = c.work_size;
    pi_image image{};
    EXPECT_EQ(pi_decode_with(data, size, &options, &image), c.status);
    EXPECT_EQ(image.pixels != nullptr, c.status == PI_OK);
    // Called for the refused cases as well, where pixels is null.
    pi_image_free(&image);
  }
  pi_free(data);
}

// The options' level: 0 is the default level, each level its own file of the caller's pixels,
// which the encode leaves as they were; the quickest and the best differ on this picture.
TEST(LibPi, TheEncodeLevelIsTheOptionsWord) {
  pi_image image{};
  image.info.width = 96;
  image.info.height = 24;
  std::vector<unsigned char> pixels(96 * 24);
  uint32_t x = 11;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // A fixed sequence in 32-bit unsigned arithmetic, where overflow wraps by definition, so the
    // picture is the same on each run. The first step turns 11 into 3548745448, whose upper 16
    // bits, 54149, give colour 5.
    x = x * 1103515245 + 12345;
    // After the first row about four pixels in five copy the one above or the one above and to the
    // right, and the others are fresh colours. The source index is at most i - 95, so it is
    // already filled. The near repeats give the levels something to differ on.
    pixels[i] = i >= 96 && (x >> 16) % 5 != 0 ? pixels[i - 96 + (x >> 20) % 2]
                                              : static_cast<unsigned char>((x >> 16) % 16);
  }
  const std::vector<unsigned char> before = pixels;
  image.pixels = pixels.data();
  // Hides the function of the same name for the rest of this test; this one takes a level and
  // works on the local image.
  auto encoded = [&](int level) {
    pi_encode_options options;
    pi_encode_options_init(&options);
    options.level = level;
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(pi_encode(&image, &options, &data, &size), PI_OK) << level;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> file(bytes, bytes + size);
    pi_free(data);
    return file;
  };
  EXPECT_EQ(encoded(0), encoded(PI_DEFAULT_ENCODE_LEVEL));
  EXPECT_LT(encoded(9).size(), encoded(1).size());
  for (int level = 0; level <= 9; ++level) {
    const std::vector<unsigned char> file = encoded(level);
    pi_image back{};
    ASSERT_EQ(pi_decode(file.data(), file.size(), &back), PI_OK) << level;
    // Compared with the copy made before any encode, so pixels altered by the encoder can't match
    // themselves.
    EXPECT_EQ(std::vector<unsigned char>(back.pixels, back.pixels + pixels.size()), before)
        << level;
    pi_image_free(&back);
  }
  EXPECT_EQ(pixels, before) << "the caller's pixels";
}

TEST(LibPi, TheVersionIsTheHeaders) {
  EXPECT_EQ(pi_version(), PI_VERSION);
  // The number fits the string as 1 * 10000 + 2 * 100 + 0. All three checks have to be changed
  // together when the version moves.
  EXPECT_EQ(PI_VERSION, 10200);
  EXPECT_STREQ(pi_version_string(), "1.2.0");
}

TEST(LibPi, EveryStatusHasANameAndMessageOfItsOwn) {
  std::set<std::string> names;
  std::set<std::string> messages;
  // Statuses are 0 or negative here, so the walk goes up from PI_BAD_ENCODE_LEVEL to PI_OK. A
  // status numbered below that start would not be visited, and the start has to move with it.
  for (int status = PI_BAD_ENCODE_LEVEL; status <= PI_OK; ++status) {
    const std::string name = pi_status_name(status);
    // Numbers in the gaps share one name, which would otherwise count as a duplicate.
    if (name == "PI_UNKNOWN_STATUS") continue;
    // insert reports false in second when the text is already in the set, which is how a duplicate
    // is found.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(messages.insert(pi_status_message(status)).second) << name;
  }
  // Without these two, a lookup that answered unknown for every number would pass the loop.
  EXPECT_NE(names.count("PI_BUFFER_TOO_SMALL"), 0u);
  EXPECT_NE(names.count("PI_WORK_TOO_SMALL"), 0u);
}

// The statuses of a load by their numbers, those of the header and every one of DOS's errors,
// each with its own name and message; a number that is none of them is unknown.
TEST(LibPi, StatusNamesAndMessagesAreTheLoaders) {
  // The numbers are written out instead of the constants, so a constant that changed its value
  // would be noticed. The last three rows lie outside the known numbers: -30 is just above
  // PI_NOT_PI and 1 just before the first DOS error.
  const struct {
    int status;
    const char* name;
    const char* message;
  } cases[] = {
      {0, "PI_OK", "done"},
      {-8, "PI_WORK_TOO_SMALL", "the work buffer is too small"},
      {-31, "PI_NOT_PI", "not a Pi file"},
      {-32, "PI_NOT_16_COLOURS", "not a 16-colour picture"},
      {-33, "PI_BAD_SIZE", "a width outside 1 to 1280 or a height outside 1 to 65535"},
      {-34, "PI_SHORT_FILE", "the file ends inside its header"},
      {-35, "PI_SHORT_BODY", "the body ends early"},
      {-36, "PI_TOO_LARGE", "larger than any Pi picture can be"},
      {-37, "PI_NO_MEMORY", "out of memory"},
      {2, "DOS_FILE_NOT_FOUND", "file not found"},
      {3, "DOS_PATH_NOT_FOUND", "path not found"},
      {4, "DOS_NO_HANDLE", "no file handle left"},
      {5, "DOS_ACCESS_DENIED", "access denied"},
      {6, "DOS_INVALID_HANDLE", "invalid handle"},
      {30, "DOS_READ_FAULT", "the file could not be read"},
      {-99, "PI_UNKNOWN_STATUS", "unknown status"},
      {1, "PI_UNKNOWN_STATUS", "unknown status"},
      {-30, "PI_UNKNOWN_STATUS", "unknown status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_STREQ(pi_status_name(c.status), c.name);
    EXPECT_STREQ(pi_status_message(c.status), c.message);
  }
}

TEST(LibPi, TheSamplesDecodeToTheirHeadersSize) {
  for (const char* name : {"cartoon", "fsgrad", "plasma"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> file = read_bytes(SAMPLES + "/" + name + ".pi");
    // Separates a missing directory from a decoder fault, which would otherwise show up only as a
    // wrong status.
    ASSERT_FALSE(file.empty()) << "the sample pictures are missing from " << SAMPLES;
    pi_image image{};
    ASSERT_EQ(pi_decode(file.data(), file.size(), &image), PI_OK);
    EXPECT_EQ(image.info.width, 640u);
    EXPECT_EQ(image.info.height, 400u);
    EXPECT_EQ(image.lines_from_file, 400u);
    pi_image_free(&image);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// The largest picture with a body of one byte: 84 MB of pixels for a few bytes of file.
std::vector<unsigned char> largest_picture() {
  // 18 header bytes with mode 0x80 and no palette: the test below expects this header to read as
  // complete with a single byte after it. The last four bytes are the width 0x0500, 1280, and the
  // height 0xffff, 65535.
  std::vector<unsigned char> file = {'P', 'i', 0x1a, 0, 0x80, 0,    0,    4,    'T',
                                     'E', 'S', 'T',  0, 0,    0x05, 0x00, 0xff, 0xff};
  file.push_back(0);
  return file;
}

// The address space the process has now.
unsigned long long address_space() {
  unsigned long long pages = 0;
  // The first number in statm is the process's total size in pages, turned into bytes below for
  // pages of 4096. If it can't be read the result is 0.
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * 4096;
}

// 0 when the decode says PI_NO_MEMORY, with no pixels, in 32 MiB more address space than there
// is now.
int decode_with_little_room(const std::vector<unsigned char>& file) {
  // The limit counts what is already mapped, so the present size is added. The 32 MiB on top are
  // well short of the 83,884,800 bytes of pixels.
  const rlim_t room = address_space() + (rlim_t{32} << 20);
  const rlimit limit{room, room};
  // A limit that couldn't be set returns 1 and a wrong decode result returns 2, so the child's
  // exit code tells the two apart.
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 1;
  pi_image image{};
  const int status = pi_decode(file.data(), file.size(), &image);
  return status == PI_NO_MEMORY && image.pixels == nullptr ? 0 : 2;
}

// GoogleTest runs suites whose name ends in DeathTest before the others, so the child is started
// before the test below has created threads.
TEST(LibPiDeathTest, AnAllocationThatFailsIsAStatus) {
  const std::vector<unsigned char> file = largest_picture();
  pi_info info{};
  // Shows first that the file itself is acceptable, so the failure in the child comes from memory
  // and not from the header.
  ASSERT_EQ(pi_read_info(file.data(), file.size(), &info), PI_OK);
  ASSERT_EQ(info.width, 1280u);
  ASSERT_EQ(info.height, 65535u);
  // In a child whose address space has room for the work buffer, not for the pixels.
  EXPECT_EXIT(std::exit(decode_with_little_room(file)), ::testing::ExitedWithCode(0), "");
}
#endif

// What one thread makes: every sample decoded, cut and whole, and a picture encoded.
std::vector<std::vector<unsigned char>> decode_and_encode(
    const std::vector<std::vector<unsigned char>>& files) {
  std::vector<std::vector<unsigned char>> made;
  for (const auto& file : files) {
    for (const std::size_t size : {file.size(), file.size() / 2}) {
      pi_image image{};
      const int status = pi_decode(file.data(), size, &image);
      // Each result starts with the status in one byte, -35 becoming 221, so runs that differ only
      // in status still compare unequal.
      std::vector<unsigned char> out = {static_cast<unsigned char>(status & 0xff)};
      if (image.pixels != nullptr) {
        out.insert(out.end(), image.pixels,
                   image.pixels + std::size_t{image.info.width} * image.info.height);
        out.push_back(static_cast<unsigned char>(image.lines_from_file & 0xff));
      }
      pi_image_free(&image);
      // Pushed for failed decodes too, so the results keep their positions: whole then cut for
      // each file, and the encoded picture last.
      made.push_back(std::move(out));
    }
  }
  std::vector<unsigned char> pixels;
  const pi_image picture = test_picture(300, 40, pixels);
  void* data = nullptr;
  size_t size = 0;
  if (pi_encode(&picture, nullptr, &data, &size) == PI_OK) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    made.emplace_back(bytes, bytes + size);
  }
  pi_free(data);
  return made;
}

TEST(LibPi, EightThreadsAtOnceMakeWhatOneMakes) {
  std::vector<std::vector<unsigned char>> files;
  for (const char* name : {"cartoon", "fsgrad", "plasma"}) {
    files.push_back(read_bytes(SAMPLES + "/" + name + ".pi"));
    ASSERT_FALSE(files.back().empty()) << "the sample pictures are missing from " << SAMPLES;
  }
  const auto alone = decode_and_encode(files);
  // Two results for each of three samples and one encoded picture; a failed encode adds nothing
  // and would leave six.
  ASSERT_EQ(alone.size(), 7u);
  // Sized before the threads start, because each thread holds a reference to its own element and
  // growing the vector would move them.
  std::vector<std::vector<std::vector<unsigned char>>> made(8);
  std::vector<std::thread> threads;
  // The files are shared but only read, and each thread writes to its own element, so the test
  // needs no lock. Any interference would have to come from the library.
  for (auto& out : made) threads.emplace_back([&files, &out] { out = decode_and_encode(files); });
  for (std::thread& thread : threads) thread.join();
  // Compared after all the joins. EXPECT_TRUE on the comparison keeps a failure from printing
  // whole pictures.
  for (const auto& out : made) EXPECT_TRUE(out == alone);
}

}  // namespace
