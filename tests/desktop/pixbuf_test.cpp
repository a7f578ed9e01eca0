// The gdk-pixbuf module as image viewers meet it: found through the loader cache named by
// GDK_PIXBUF_MODULE_FILE, it gives the same RGB pixels as pitool decode for every sample, whole
// or fed in pieces, from several threads at once, and a bad file ends in a GError carrying the
// loader's message. The MIME type installed beside it names Pi files by extension and by magic.
//
// Run by install_test.sh against an installed tree, which sets GDK_PIXBUF_MODULE_FILE and
// XDG_DATA_DIRS.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "files/host_files.h"
#include "files/png.h"

namespace {

namespace fs = std::filesystem;

const std::string SAMPLES = BMICHECK_SAMPLES_DIR;

void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::string error;
  ASSERT_TRUE(files::write_file(p.string(), bytes, error)) << error;
}

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // 3 bytes a pixel, rows packed
  bool operator==(const Rgb&) const = default;
};

Rgb rgb_of(GdkPixbuf* pixbuf) {
  Rgb out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
  const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < out.height; ++y) {
    const guchar* row = rows + static_cast<std::size_t>(y) * stride;
    out.pixels.insert(out.pixels.end(), row, row + out.width * 3);
  }
  return out;
}

class Pixbuf : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("GDK_PIXBUF_MODULE_FILE") == nullptr) {
      GTEST_SKIP() << "run by install_test.sh, which makes the loader cache";
    }
    dir = fs::temp_directory_path() / ("pixbuf_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  // pitool decode's picture as RGB, and its exit code and standard error.
  int pitool_decode(const std::string& in, Rgb& rgb, std::string& err) {
    const std::string out = (dir / "pitool.png").string();
    const std::string log = (dir / "pitool.err").string();
    fs::remove(out);
    const int s = std::system(("'" + std::string(PITOOL_EXECUTABLE) + "' decode '" + in + "' '" +
                               out + "' 2> '" + log + "'")
                                  .c_str());
    std::ifstream text(log);
    std::stringstream all;
    all << text.rdbuf();
    err = all.str();
    if (!WIFEXITED(s) || WEXITSTATUS(s) != 0) return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    std::vector<uint8_t> bytes;
    std::string fault;
    files::PngImage image;
    EXPECT_TRUE(files::read_file(out, bytes, fault)) << fault;
    EXPECT_TRUE(files::decode_png(bytes, image, fault)) << fault;
    rgb.width = image.width;
    rgb.height = image.height;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      rgb.pixels.insert(rgb.pixels.end(), image.rgba.begin() + i, image.rgba.begin() + i + 3);
    }
    return 0;
  }

  std::vector<std::string> samples() {
    std::vector<std::string> out;
    for (const char* name : {"cartoon.pi", "fsgrad.pi", "plasma.pi"}) {
      if (fs::exists(fs::path(SAMPLES) / name)) out.push_back((fs::path(SAMPLES) / name).string());
    }
    return out;
  }

  fs::path dir;
};

// The picture fed to a GdkPixbufLoader a few bytes at a time, as viewers reading a stream do.
GdkPixbuf* load_in_pieces(const std::vector<uint8_t>& bytes, std::size_t piece, GError** error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("pi", error);
  if (loader == nullptr) return nullptr;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size(); at += piece) {
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(piece, bytes.size() - at),
                                 error);
  }
  ok = gdk_pixbuf_loader_close(loader, ok ? error : nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

TEST_F(Pixbuf, SamplesGiveThePixelsOfPitoolDecode) {
  const auto files = samples();
  if (files.empty()) GTEST_SKIP() << "no samples in " << SAMPLES;
  for (const std::string& file : files) {
    Rgb expected;
    std::string err;
    ASSERT_EQ(pitool_decode(file, expected, err), 0) << err;

    GError* error = nullptr;
    GdkPixbuf* whole = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(whole, nullptr) << file << ": " << (error ? error->message : "");
    EXPECT_TRUE(rgb_of(whole) == expected) << file;
    g_object_unref(whole);

    std::vector<uint8_t> bytes;
    std::string fault;
    ASSERT_TRUE(files::read_file(file, bytes, fault)) << fault;
    GdkPixbuf* pieces = load_in_pieces(bytes, 7, &error);
    ASSERT_NE(pieces, nullptr) << file << ": " << (error ? error->message : "");
    EXPECT_TRUE(rgb_of(pieces) == expected) << file;
    g_object_unref(pieces);

    // A viewer's or thumbnailer's smaller size, scaled by gdk-pixbuf from the whole picture.
    GdkPixbuf* small = gdk_pixbuf_new_from_file_at_size(file.c_str(), 64, 64, &error);
    ASSERT_NE(small, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(small), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(small), expected.height * 64 / expected.width);
    g_object_unref(small);

    gint width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "pi");
    g_free(name);
    EXPECT_EQ(width, expected.width);
    EXPECT_EQ(height, expected.height);
  }
}

// The size is told from the header alone, as soon as it is in: half of a sample fed to a loader
// tells 640 x 400 before the loader is closed, and a file cut in its body, which does not load,
// still gives its size to gdk_pixbuf_get_file_info.
TEST_F(Pixbuf, TheSizeComesFromTheHeaderAlone) {
  const auto files = samples();
  if (files.empty()) GTEST_SKIP() << "no samples in " << SAMPLES;
  for (const std::string& file : files) {
    std::vector<uint8_t> bytes;
    std::string fault;
    ASSERT_TRUE(files::read_file(file, bytes, fault)) << fault;
    bytes.resize(bytes.size() / 2);

    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("pi", &error);
    ASSERT_NE(loader, nullptr) << (error ? error->message : "");
    std::pair<int, int> told{0, 0};
    void (*on_size)(GdkPixbufLoader*, gint, gint, gpointer) = [](GdkPixbufLoader*, gint w, gint h,
                                                                 gpointer size) {
      *static_cast<std::pair<int, int>*>(size) = {w, h};
    };
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), &told);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error))
        << file << ": " << (error ? error->message : "");
    EXPECT_EQ(told, std::make_pair(640, 400)) << file << ": not told before the end";
    EXPECT_FALSE(gdk_pixbuf_loader_close(loader, &error)) << file << ": a cut body loaded";
    g_clear_error(&error);
    g_object_unref(loader);

    write(dir / "cut.pi", bytes);
    gint width = 0, height = 0;
    EXPECT_NE(gdk_pixbuf_get_file_info((dir / "cut.pi").c_str(), &width, &height), nullptr);
    EXPECT_EQ(width, 640) << file;
    EXPECT_EQ(height, 400) << file;
  }
}

// Loads from several threads at once give every picture whole.
TEST_F(Pixbuf, LoadsFromSeveralThreadsAtOnce) {
  const auto files = samples();
  if (files.empty()) GTEST_SKIP() << "no samples in " << SAMPLES;
  std::vector<Rgb> expected(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string err;
    ASSERT_EQ(pitool_decode(files[i], expected[i], err), 0) << err;
  }
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const std::size_t i = static_cast<std::size_t>(t + round) % files.size();
        GdkPixbuf* p = gdk_pixbuf_new_from_file(files[i].c_str(), nullptr);
        if (p == nullptr || !(rgb_of(p) == expected[i])) ++wrong[t];
        if (p) g_object_unref(p);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

struct BadFile {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Every file that pitool refuses, the module refuses with the same message, whole or in pieces,
// and the program that asked lives on.
TEST_F(Pixbuf, BadFilesEndInAGErrorWithTheLoadersMessage) {
  std::vector<uint8_t> indices(64 * 64);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = (i * 7 + i / 64 * 3) % 16;
  std::vector<files::Rgb8> palette(16, files::Rgb8{255, 0, 0});
  write(dir / "good.png", files::encode_png_indexed(64, 64, indices.data(), palette, 4));
  ASSERT_EQ(std::system(("'" + std::string(PITOOL_EXECUTABLE) + "' encode '" +
                         (dir / "good.png").string() + "' '" + (dir / "good.pi").string() + "'")
                            .c_str()),
            0);
  std::vector<uint8_t> good;
  std::string fault;
  ASSERT_TRUE(files::read_file((dir / "good.pi").string(), good, fault)) << fault;
  auto planes8 = good;
  planes8[7] = 8;
  auto cut = good;
  cut.resize(10);
  auto cut_body = good;
  cut_body.resize(good.size() / 2);
  for (const BadFile& bad : std::vector<BadFile>{
           {"not_pi.pi", {'P', 'I', 0x1a, 0, 0, 0, 0, 4}},
           {"planes8.pi", planes8},
           {"cut_header.pi", cut},
           {"only_magic.pi", {'P', 'i'}},
           {"cut_body.pi", cut_body},
       }) {
    const std::string path = (dir / bad.name).string();
    write(path, bad.bytes);
    Rgb unused;
    std::string err;
    ASSERT_EQ(pitool_decode(path, unused, err), 1) << bad.name;
    const std::string prefix = "pitool: " + path + ": ";
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    // The fault itself, without what pitool did about it.
    std::string message = err.substr(prefix.size(), err.size() - prefix.size() - 1);
    message = message.substr(0, message.find("; nothing written"));

    GError* error = nullptr;
    GdkPixbuf* whole = gdk_pixbuf_new_from_file(path.c_str(), &error);
    EXPECT_EQ(whole, nullptr) << bad.name;
    ASSERT_NE(error, nullptr) << bad.name;
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    // gdk-pixbuf puts the file's name before the module's message.
    const std::string said = error->message;
    EXPECT_EQ(said.substr(said.size() - std::min(said.size(), message.size() + 2)), ": " + message)
        << bad.name;
    g_clear_error(&error);

    GdkPixbuf* pieces = load_in_pieces(bad.bytes, 3, &error);
    EXPECT_EQ(pieces, nullptr) << bad.name;
    ASSERT_NE(error, nullptr) << bad.name;
    EXPECT_EQ(std::string(error->message), message) << bad.name;
    g_clear_error(&error);
  }
}

// Every cut of a sample either gives a picture of the header's size or a GError with a message:
// nothing the file holds takes the host program down.
TEST_F(Pixbuf, EveryCutOfASampleLoadsOrIsRefused) {
  const auto files = samples();
  if (files.empty()) GTEST_SKIP() << "no samples in " << SAMPLES;
  std::vector<uint8_t> bytes;
  std::string fault;
  ASSERT_TRUE(files::read_file(files.back(), bytes, fault)) << fault;
  int loaded = 0, refused = 0;
  for (std::size_t size = 0; size < bytes.size(); size += 1 + size / 8) {
    GError* error = nullptr;
    GdkPixbuf* p =
        load_in_pieces(std::vector<uint8_t>(bytes.begin(), bytes.begin() + size), 4096, &error);
    if (p != nullptr) {
      EXPECT_EQ(gdk_pixbuf_get_width(p), 640) << size;
      EXPECT_EQ(error, nullptr);
      g_object_unref(p);
      ++loaded;
    } else {
      ASSERT_NE(error, nullptr) << size;
      EXPECT_GT(std::strlen(error->message), 0u);
      g_clear_error(&error);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);  // the cuts inside the header
  EXPECT_GT(loaded + refused, 40);
}

// The MIME type: by the .pi extension, and by the magic "Pi" (with the 0x1a that ends the
// comment) for a file of another name.
TEST_F(Pixbuf, TheMimeTypeByNameAndByMagic) {
  static const guchar start[] = {'P', 'i', 0x1a, 0, 0, 0, 0, 4, 'B', 'M', 'C', 'K'};
  struct Guess {
    const char* name;
    const guchar* data;
    gsize size;
  };
  for (const Guess& g : {Guess{"picture.pi", nullptr, 0}, Guess{"PICTURE.PI", nullptr, 0},
                         Guess{nullptr, start, sizeof start}}) {
    gchar* type = g_content_type_guess(g.name, g.data, g.size, nullptr);
    gchar* mime = g_content_type_get_mime_type(type);
    EXPECT_STREQ(mime, "image/x-pi") << (g.name ? g.name : "magic");
    g_free(mime);
    g_free(type);
  }
  // A text that happens to begin with "Pi" has no 0x1a ending a comment: not a picture.
  static const guchar text[] = "Pizza for everyone on Friday.\nBring plates.\n";
  gchar* type = g_content_type_guess(nullptr, text, sizeof text - 1, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  EXPECT_STRNE(mime, "image/x-pi");
  g_free(mime);
  g_free(type);
}

}  // namespace
