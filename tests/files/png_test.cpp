// PNG files in memory and whole host files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "files/host_files.h"
#include "files/output.h"
#include "files/png.h"
#include "files/png_chunks.h"
#include "tests/case_name.h"
#include "tests/holds.h"

namespace {

class IndexedDepth : public testing::TestWithParam<int> {};

TEST_P(IndexedDepth, IndicesAndPaletteComeBack) {
  const int depth = GetParam();
  const int colours = 1 << depth;
  // Odd widths leave part of the last byte of a row unused.
  for (int w : {1, 3, 7, 9, 17}) {
    const int h = 5;
    std::vector<uint8_t> indices(w * h);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = (i * 7 + i / w) % colours;
    std::vector<files::Rgb8> palette;
    for (int c = 0; c < colours; ++c) {
      palette.push_back({static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), 17});
    }
    const auto png = files::encode_png_indexed(w, h, indices.data(), palette, depth);
    files::PngImage image;
    ASSERT_TRUE(holds(files::decode_png(png), image));
    EXPECT_TRUE(image.paletted);
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.indices, indices) << "depth " << depth << " width " << w;
    ASSERT_EQ(image.palette.size(), palette.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
      ASSERT_EQ(image.rgba[i * 4 + 1], 255 - indices[i]);
      ASSERT_EQ(image.rgba[i * 4 + 3], 255);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, IndexedDepth, testing::Values(1, 2, 4, 8),
                         test_support::CaseName{});

// A pixel's index must name an entry of the palette: the last entry is a colour, the one just
// past it (the palette's count) is refused as any index beyond it is, at every depth.
TEST(Png, AnIndexAtThePalettesCountIsBeyondIt) {
  const struct {
    int depth;
    std::size_t entries;
    uint8_t index;
    bool read;
  } cases[] = {
      {2, 3, 2, true},   {2, 3, 3, false},   {4, 9, 8, true},     {4, 9, 9, false},
      {8, 16, 15, true}, {8, 16, 16, false}, {8, 255, 254, true}, {8, 255, 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", " + std::to_string(c.entries) +
                 " entries, index " + std::to_string(c.index));
    std::vector<files::Rgb8> palette(c.entries, files::Rgb8{1, 2, 3});
    const std::vector<uint8_t> indices = {0, c.index, 0, 1, 0};
    const auto png = files::encode_png_indexed(5, 1, indices.data(), palette, c.depth);
    const pi::Result<files::PngImage> image = files::decode_png(png);
    ASSERT_EQ(image.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(image->indices, indices);
    } else {
      EXPECT_EQ(image.error().kind, pi::Fault::Kind::bad_file);
      EXPECT_NE(image.error().message.find("pixel index beyond the palette"), std::string::npos)
          << image.error().message;
    }
  }
}

TEST(Png, RgbComesBackAsRgba) {
  std::vector<uint8_t> rgb = {1, 2, 3, 250, 251, 252, 9, 8, 7, 0, 128, 255};
  const auto png = files::encode_png_rgb(2, 2, rgb.data());
  files::PngImage image;
  ASSERT_TRUE(holds(files::decode_png(png), image));
  EXPECT_FALSE(image.paletted);
  EXPECT_EQ(image.rgba, (std::vector<uint8_t>{1, 2, 3, 255, 250, 251, 252, 255, 9, 8, 7, 255, 0,
                                              128, 255, 255}));
}

TEST(Png, BrokenFilesAreRefusedWithAMessage) {
  const pi::Result<files::PngImage> not_png =
      files::decode_png({'n', 'o', 't', ' ', 'p', 'n', 'g', '!', '!'});
  ASSERT_FALSE(not_png);
  EXPECT_EQ(not_png.error(), (pi::Fault{pi::Fault::Kind::bad_file, "not a PNG file"}));
  std::vector<uint8_t> rgb(3 * 64 * 64, 77);
  auto png = files::encode_png_rgb(64, 64, rgb.data());
  png.resize(png.size() / 2);
  const pi::Result<files::PngImage> cut = files::decode_png(png);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, pi::Fault::Kind::bad_file);
  EXPECT_NE(cut.error().message.find("unreadable PNG"), std::string::npos) << cut.error().message;
}

class Files : public testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("pitool_files_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(Files, AtomicWriteReplacesTheFileAndLeavesNothingElse) {
  const std::string path = (dir / "out.bin").string();
  ASSERT_TRUE(holds(files::write_file(path, {1, 2, 3})));
  ASSERT_TRUE(holds(files::write_file(path, {4, 5})));
  std::vector<uint8_t> back;
  ASSERT_TRUE(holds(files::read_file(path), back));
  EXPECT_EQ(back, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(Files, FaultsNameTheFile) {
  const std::string missing = (dir / "no such folder" / "out.bin").string();
  const pi::Result<void> written = files::write_file(missing, {1});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, pi::Fault::Kind::unwritable);
  EXPECT_NE(written.error().message.find(missing), std::string::npos) << written.error().message;
  const pi::Result<std::vector<uint8_t>> read = files::read_file((dir / "absent").string());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, pi::Fault::Kind::unreadable);
  EXPECT_NE(read.error().message.find("absent"), std::string::npos) << read.error().message;
}

// A read stopped by the bound is too large; one the system refuses (a folder opens, but its
// bytes cannot be read) is unreadable. Both name the file and leave no bytes.
TEST_F(Files, ReadFaultsSayWhichKind) {
  const std::string path = (dir / "four.bin").string();
  ASSERT_TRUE(holds(files::write_file(path, {1, 2, 3, 4})));
  std::vector<uint8_t> whole;
  ASSERT_TRUE(holds(files::read_file(path, 4), whole));
  EXPECT_EQ(whole, (std::vector<uint8_t>{1, 2, 3, 4}));
  struct Case {
    std::string path;
    std::size_t limit;
    pi::Fault::Kind kind;
    std::string says;
  };
  for (const Case& c :
       {Case{path, 3, pi::Fault::Kind::too_large, "larger than 3 bytes"},
        Case{dir.string(), files::NO_LIMIT, pi::Fault::Kind::unreadable, std::strerror(EISDIR)}}) {
    SCOPED_TRACE(c.path);
    const pi::Result<std::vector<uint8_t>> read = files::read_file(c.path, c.limit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().message, files::printable(c.path) + ": " + c.says);
  }
}

// A new file only: written where nothing has the name, and where something has, false with the
// old file untouched.
TEST_F(Files, NewFileOnlyLeavesATakenName) {
  const std::string path = (dir / "new.bin").string();
  bool wrote = false;
  ASSERT_TRUE(holds(files::write_new_file(path, {7}), wrote));
  EXPECT_TRUE(wrote);
  ASSERT_TRUE(holds(files::write_new_file(path, {8, 9}), wrote));
  EXPECT_FALSE(wrote);
  std::vector<uint8_t> back;
  ASSERT_TRUE(holds(files::read_file(path), back));
  EXPECT_EQ(back, (std::vector<uint8_t>{7}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

}  // namespace

namespace {

// The chunks read from a PNG's bytes: texts of either kind (Latin-1 made UTF-8), the named
// chunks; a compressed text, a chunk whose CRC is wrong and one that runs past the end are left
// out. What with_extras puts in, read_extras finds, and libpng reads the file as before.
TEST(PngChunks, WrittenAndReadBack) {
  const std::vector<uint8_t> pixels(4, 1);
  const std::vector<uint8_t> plain =
      files::encode_png_indexed(2, 2, pixels.data(), {{0, 0, 0}, {9, 9, 9}}, 1);
  files::PngExtras extras;
  extras.chunks = {{"abCd", {1, 2, 3}}, {"zzZz", {}}};
  extras.texts = {{"Comment", "ascii"}, {"Title", "\xe6\x97\xa5"}};
  const std::vector<uint8_t> png = files::with_extras(plain, extras);
  const files::PngExtras back = files::read_extras(png, {"abCd", "zzZz"});
  EXPECT_EQ(back.chunks, extras.chunks);
  EXPECT_EQ(back.texts, extras.texts);
  EXPECT_TRUE(files::read_extras(png, {}).chunks.empty());  // only the chunks asked for
  files::PngImage image;
  ASSERT_TRUE(holds(files::decode_png(png), image));
  EXPECT_EQ(image.indices, pixels);

  // Chunks made by hand after the header: a Latin-1 tEXt, a compressed iTXt, a bad CRC.
  auto chunk = [](const std::string& name, const std::string& data, bool sound) {
    files::PngExtras one;
    one.chunks = {{name, std::vector<uint8_t>(data.begin(), data.end())}};
    std::vector<uint8_t> bytes = files::with_extras(
        files::encode_png_indexed(1, 1, std::vector<uint8_t>(1, 0).data(), {{0, 0, 0}}, 1), one);
    if (!sound) bytes[33 + 8 + data.size()] ^= 1;  // the chunk's CRC, after the header
    return bytes;
  };
  using std::string_literals::operator""s;
  EXPECT_EQ(files::read_extras(chunk("tEXt", "k\0caf\xe9"s, true), {}).texts,
            (std::vector<files::PngText>{{"k", "caf\xc3\xa9"}}));
  EXPECT_TRUE(files::read_extras(chunk("iTXt", "k\0\1\0\0\0xyz"s, true), {}).texts.empty());
  EXPECT_EQ(files::read_extras(chunk("iTXt", "k\0\0\0en\0K\0xyz"s, true), {}).texts,
            (std::vector<files::PngText>{{"k", "xyz"}}));
  EXPECT_TRUE(files::read_extras(chunk("abCd", "data", false), {"abCd"}).chunks.empty());
  EXPECT_EQ(files::read_extras(chunk("abCd", "data", true), {"abCd"}).chunks.size(), 1u);
  std::vector<uint8_t> cut = chunk("abCd", "data", true);
  cut.resize(33 + 10);  // inside the chunk
  EXPECT_TRUE(files::read_extras(cut, {"abCd"}).chunks.empty());
  EXPECT_EQ(files::with_extras({'n', 'o'}, extras), (std::vector<uint8_t>{'n', 'o'}));
}

}  // namespace
