// The gdk-pixbuf module as image viewers meet it: found through the loader cache named by
// GDK_PIXBUF_MODULE_FILE, it gives the same RGB pixels as pitool decode for every sample, whole
// or fed in pieces, from several threads at once; a bad file ends in a GError carrying the
// library's status, a cut file in its pixbuf and a GError; it saves as pitool encode writes, and
// the table of picture cases holds. The MIME type installed beside it names Pi files by
// extension and by magic.
//
// Run by install_test.sh against an installed tree, which sets GDK_PIXBUF_MODULE_FILE and
// XDG_DATA_DIRS.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pi/pi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "files/host_files.h"
#include "files/png.h"
#include "tests/holds.h"
#include "tests/pictures/cases.h"

namespace {

namespace fs = std::filesystem;

const std::string SAMPLES = BMICHECK_SAMPLES_DIR;

void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(holds(files::write_file(p.string(), bytes)));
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
    files::PngImage image;
    EXPECT_TRUE(holds(files::read_file(out), bytes));
    EXPECT_TRUE(holds(files::decode_png(bytes), image));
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
    ASSERT_TRUE(holds(files::read_file(file), bytes));
    GdkPixbuf* pieces = load_in_pieces(bytes, 7, &error);
    ASSERT_NE(pieces, nullptr) << file << ": " << (error ? error->message : "");
    EXPECT_TRUE(rgb_of(pieces) == expected) << file;
    g_object_unref(pieces);

    // A viewer's or thumbnailer's smaller size, scaled by gdk-pixbuf from the whole picture.
    // The module makes it itself from the colour numbers, never the full-size pixbuf: each pixel
    // the mean of those it covers, as gdk-pixbuf's own area scaling of the whole picture.
    GdkPixbuf* small = gdk_pixbuf_new_from_file_at_size(file.c_str(), 64, 64, &error);
    ASSERT_NE(small, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(small), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(small), expected.height * 64 / expected.width);
    GdkPixbuf* full = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    ASSERT_NE(full, nullptr);
    GdkPixbuf* scaled =
        gdk_pixbuf_scale_simple(full, 64, gdk_pixbuf_get_height(small), GDK_INTERP_TILES);
    const Rgb a = rgb_of(small), b = rgb_of(scaled);
    long difference = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
      difference += std::abs(a.pixels[i] - b.pixels[i]);
    EXPECT_LT(difference / static_cast<long>(a.pixels.size()), 6) << file;
    g_object_unref(scaled);
    g_object_unref(full);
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
    ASSERT_TRUE(holds(files::read_file(file), bytes));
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
  ASSERT_TRUE(holds(files::read_file((dir / "good.pi").string()), good));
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
    // Every message begins with the library's status, as pitool's do.
    EXPECT_EQ(message.rfind("PI_", 0), 0u) << message;
    g_clear_error(&error);
  }
}

struct Loaded {
  GdkPixbuf* pixbuf = nullptr;  // the loader's, also of a load that failed
  bool closed = false;          // the close succeeded
  std::string message;          // the close's error
  int updated_rows = 0;         // the rows the loader was told are ready
  ~Loaded() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

// The bytes through a GdkPixbufLoader, as viewers load: what the loader holds after its close.
void load_with_loader(const std::vector<uint8_t>& bytes, Loaded& out) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("pi", &error);
  ASSERT_NE(loader, nullptr) << (error ? error->message : "");
  void (*on_update)(GdkPixbufLoader*, gint, gint, gint, gint, gpointer) =
      [](GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer rows) {
        *static_cast<int*>(rows) = std::max(*static_cast<int*>(rows), y + height);
      };
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_update), &out.updated_rows);
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  out.closed = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  if (error != nullptr) out.message = error->message;
  g_clear_error(&error);
  out.pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (out.pixbuf) g_object_ref(out.pixbuf);
  g_object_unref(loader);
}

// A cut file gives the loader's pixbuf, the picture as the program's load shows it, with the
// rows that came from the file told as updated, and the close fails with a GError that counts
// them; a whole load of the file is refused with the same message.
TEST_F(Pixbuf, ACutFileGivesThePixbufAndAGError) {
  const auto files = samples();
  if (files.empty()) GTEST_SKIP() << "no samples in " << SAMPLES;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(holds(files::read_file(files.front()), bytes));
  bytes.resize(bytes.size() / 2);
  write(dir / "cut.pi", bytes);
  const std::string cut = (dir / "cut.pi").string();
  ASSERT_EQ(std::system(("'" + std::string(PITOOL_EXECUTABLE) + "' decode --allow-short '" + cut +
                         "' '" + (dir / "cut.png").string() + "'")
                            .c_str()),
            0);
  std::vector<uint8_t> png;
  files::PngImage want;
  ASSERT_TRUE(holds(files::read_file((dir / "cut.png").string()), png));
  ASSERT_TRUE(holds(files::decode_png(png), want));

  Loaded loaded;
  load_with_loader(bytes, loaded);
  EXPECT_FALSE(loaded.closed);
  ASSERT_NE(loaded.pixbuf, nullptr) << loaded.message;
  Rgb got = rgb_of(loaded.pixbuf);
  Rgb expected{want.width, want.height, {}};
  for (std::size_t i = 0; i < want.rgba.size(); i += 4) {
    expected.pixels.insert(expected.pixels.end(), want.rgba.begin() + i, want.rgba.begin() + i + 3);
  }
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(loaded.message.rfind("PI_SHORT_BODY (-35): ", 0), 0u) << loaded.message;
  const std::string of = " of 400 lines come from the file";
  ASSERT_NE(loaded.message.find(of), std::string::npos) << loaded.message;
  const std::size_t colon = loaded.message.rfind(": ", loaded.message.find(of));
  EXPECT_EQ(std::to_string(loaded.updated_rows),
            loaded.message.substr(colon + 2, loaded.message.find(of) - colon - 2));
  EXPECT_GT(loaded.updated_rows, 0);
  EXPECT_LT(loaded.updated_rows, 400);

  GError* error = nullptr;
  EXPECT_EQ(gdk_pixbuf_new_from_file(cut.c_str(), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error->message).find(loaded.message), std::string::npos) << error->message;
  g_clear_error(&error);
}

// The module saves: gdk_pixbuf_save(..., "pi", ...) writes the file pitool encode writes of the
// same picture, with the header options; the module names its licence and that it writes.
TEST_F(Pixbuf, SavesAsPitoolEncodes) {
  GdkPixbufFormat* format = nullptr;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* f = formats; f != nullptr; f = f->next) {
    gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
    if (std::string(name) == "pi") format = static_cast<GdkPixbufFormat*>(f->data);
    g_free(name);
  }
  g_slist_free(formats);
  ASSERT_NE(format, nullptr);
  EXPECT_TRUE(gdk_pixbuf_format_is_writable(format));
  gchar* licence = gdk_pixbuf_format_get_license(format);
  EXPECT_STRNE(licence, "");
  g_free(licence);
  EXPECT_TRUE(gdk_pixbuf_format_is_save_option_supported(format, "comment"));
  EXPECT_TRUE(gdk_pixbuf_format_is_save_option_supported(format, "transparent"));

  std::vector<uint8_t> rgb(8 * 4 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(17 * ((i / 3) % 5));
  write(dir / "plain.png", files::encode_png_rgb(8, 4, rgb.data()));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, 8, 4, 24,
                                               nullptr, nullptr);
  struct Case {
    std::vector<const char*> options;  // key, value, ...
    std::vector<std::string> pitool;
  };
  const Case cases[] = {
      {{}, {}},
      {{"comment", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "transparent", "2", "position", "3,4",
        "aspect", "2,1"},
       {"--comment", "\x83\x65\x83\x58\x83\x67", "--transparent", "2", "--position", "3,4",
        "--aspect", "2,1"}},
      {{"x-dpi", "144", "y-dpi", "72"}, {"--aspect", "2,1"}},
  };
  for (const Case& c : cases) {
    std::vector<char*> keys, values;
    for (std::size_t i = 0; i < c.options.size(); i += 2) {
      keys.push_back(const_cast<char*>(c.options[i]));
      values.push_back(const_cast<char*>(c.options[i + 1]));
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    gchar* data = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    ASSERT_TRUE(
        gdk_pixbuf_save_to_bufferv(pixbuf, &data, &size, "pi", keys.data(), values.data(), &error))
        << (error ? error->message : "");
    std::string command = "'" + std::string(PITOOL_EXECUTABLE) + "' encode '" +
                          (dir / "plain.png").string() + "' '" + (dir / "plain.pi").string() + "'";
    for (const std::string& a : c.pitool) command += " '" + a + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<uint8_t> want;
    ASSERT_TRUE(holds(files::read_file((dir / "plain.pi").string()), want));
    EXPECT_TRUE(std::vector<uint8_t>(data, data + size) == want) << c.options.size();
    g_free(data);
  }
  // An option it does not know, or a value out of range, is refused with the reason.
  GError* error = nullptr;
  gchar* data = nullptr;
  gsize size = 0;
  EXPECT_FALSE(
      gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "pi", &error, "transparent", "256", nullptr));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_BAD_OPTION);
  g_clear_error(&error);
  g_object_unref(pixbuf);
}

// Every cut of a sample either gives a picture of the header's size or a GError with a message:
// nothing the file holds takes the host program down.
TEST_F(Pixbuf, EveryCutOfASampleLoadsOrIsRefused) {
  const auto files = samples();
  if (files.empty()) GTEST_SKIP() << "no samples in " << SAMPLES;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(holds(files::read_file(files.back()), bytes));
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

// ---- The table of picture cases ------------------------------------------------------------
//
// Every row of tests/pictures/cases.tsv through gdk-pixbuf: the loader's pixbuf and options, a
// save with the options a load left (as a program that keeps them does), and the errors. The
// PNGs of the write rows are made pixbufs here (the loader cache holds this module alone).

const std::string CASES = BMICHECK_CASES_DIR;

// Rows gdk-pixbuf cannot run, and why.
const std::map<std::string, std::string> PIXBUF_CANNOT = {
    {"header_fields",
     "a pixbuf holds colours, not colour numbers: a save numbers them anew, so the palette and "
     "pixels are kept only for pictures numbered as pitool numbers them, and the transparent "
     "colour's own colour (under alpha 0) is not kept; the row's other fields are run in "
     "PixbufCase.HeaderFieldsButThePalette"},
};

// The keys the runner checks: every key of the table.
const std::set<std::string> PIXBUF_CHECKS = {
    "width",      "height",   "status",      "lines",  "comment", "text",
    "given_text", "position", "transparent", "aspect", "shape",   "transparent_at",
    "opaque_at",  "colours",  "says",        "kept"};

std::string option(GdkPixbuf* pixbuf, const char* key) {
  const gchar* value = gdk_pixbuf_get_option(pixbuf, key);
  return value == nullptr ? std::string() : value;
}

struct Saved {
  bool ok = false;
  std::string message;
  std::vector<uint8_t> bytes;
};

// The pixbuf saved as a Pi file with the options a load left on it, and more.
Saved save_with_options(GdkPixbuf* pixbuf, std::vector<std::pair<std::string, std::string>> extra) {
  std::vector<std::pair<std::string, std::string>> options;
  GHashTable* table = gdk_pixbuf_get_options(pixbuf);
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, table);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    options.emplace_back(static_cast<const char*>(key), static_cast<const char*>(value));
  }
  g_hash_table_destroy(table);
  options.insert(options.end(), extra.begin(), extra.end());
  std::vector<char*> keys, values;
  for (auto& [k, v] : options) {
    keys.push_back(k.data());
    values.push_back(v.data());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  Saved out;
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  out.ok =
      gdk_pixbuf_save_to_bufferv(pixbuf, &data, &size, "pi", keys.data(), values.data(), &error);
  if (error) out.message = error->message;
  g_clear_error(&error);
  if (out.ok) out.bytes.assign(data, data + size);
  g_free(data);
  return out;
}

// The comment's bytes, position, transparent colour and aspect of a Pi file, from its header.
struct Header {
  std::string comment;
  std::string position, transparent, aspect;
};

// Through libpi itself, the ground truth.
Header header_of(const std::vector<uint8_t>& file) {
  pi_info info;
  Header out;
  EXPECT_EQ(pi_read_info(file.data(), file.size(), &info), PI_OK);
  out.comment.assign(info.comment == nullptr ? "" : info.comment, info.comment_size);
  if (info.has_position) out.position = std::to_string(info.x) + "," + std::to_string(info.y);
  if (info.transparent >= 0) out.transparent = std::to_string(info.transparent);
  out.aspect = std::to_string(info.aspect_x) + "," + std::to_string(info.aspect_y);
  return out;
}

// A PNG as a pixbuf, RGBA.
GdkPixbuf* pixbuf_of_png(const std::string& path) {
  std::vector<uint8_t> bytes;
  files::PngImage image;
  EXPECT_TRUE(holds(files::read_file(path), bytes));
  EXPECT_TRUE(holds(files::decode_png(bytes), image));
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(gdk_pixbuf_get_pixels(pixbuf) +
                    static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf),
                &image.rgba[static_cast<std::size_t>(y) * image.width * 4],
                static_cast<std::size_t>(image.width) * 4);
  }
  return pixbuf;
}

int alpha_at(GdkPixbuf* pixbuf, const std::string& at) {
  const auto [x, y] = picture_cases::pair_of(at);
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) return 255;
  return gdk_pixbuf_read_pixels(
      pixbuf)[static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf) +
              static_cast<std::size_t>(x) * 4 + 3];
}

// What a row expects of a pixbuf as the loader gave it.
void check_pixbuf(const picture_cases::Case& c, GdkPixbuf* pixbuf) {
  ASSERT_NE(pixbuf, nullptr);
  if (c.has("width")) {
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), std::stoi(c.value("width")));
  }
  if (c.has("height")) {
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), std::stoi(c.value("height")));
  }
  if (c.has("text")) {
    EXPECT_EQ(option(pixbuf, "comment"), picture_cases::from_hex(c.value("text")));
  }
  if (c.has("position")) {
    EXPECT_EQ(option(pixbuf, "position"), c.value("position"));
  }
  if (c.has("transparent")) {
    EXPECT_EQ(option(pixbuf, "transparent"), c.value("transparent"));
  }
  if (c.has("aspect")) {
    EXPECT_EQ(option(pixbuf, "aspect").empty() ? "0,0" : option(pixbuf, "aspect"),
              c.value("aspect"));
  }
  if (c.has("shape")) {
    // A pixel's width to its height is the dots per inch down to those across.
    const auto [w, h] = picture_cases::pair_of(c.value("shape"));
    const double across = std::stod(option(pixbuf, "x-dpi"));
    const double down = std::stod(option(pixbuf, "y-dpi"));
    EXPECT_NEAR(down * h / (across * w), 1, 0.01);
  }
  for (const std::string& at : c.values("transparent_at")) {
    EXPECT_EQ(alpha_at(pixbuf, at), 0) << at;
  }
  for (const std::string& at : c.values("opaque_at")) {
    EXPECT_EQ(alpha_at(pixbuf, at), 255) << at;
  }
  if (c.has("colours")) {
    // Colours as the pixbuf shows them, the clear pixels one.
    std::set<uint32_t> used;
    const int n = gdk_pixbuf_get_n_channels(pixbuf);
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
      const guchar* row = gdk_pixbuf_read_pixels(pixbuf) +
                          static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf);
      for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
        const guchar* p = row + static_cast<std::size_t>(x) * n;
        used.insert(n == 4 && p[3] == 0 ? 0xffffffffu : uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
      }
    }
    EXPECT_EQ(used.size(), std::stoul(c.value("colours")));
  }
}

void check_file(const picture_cases::Case& c, const std::vector<uint8_t>& file) {
  const Header header = header_of(file);
  if (c.has("comment")) {
    EXPECT_EQ(header.comment, picture_cases::from_hex(c.value("comment")));
  }
  if (c.has("position")) {
    EXPECT_EQ(header.position, c.value("position"));
  }
  if (c.has("transparent")) {
    EXPECT_EQ(header.transparent, c.value("transparent"));
  }
  if (c.has("aspect")) {
    EXPECT_EQ(header.aspect, c.value("aspect"));
  }
}

void run_case(const picture_cases::Case& c, const fs::path& dir) {
  std::vector<uint8_t> input;
  ASSERT_TRUE(holds(files::read_file(CASES + "/" + c.file), input));
  if (c.action == "read" || c.action == "round_trip") {
    Loaded loaded;
    load_with_loader(input, loaded);
    if (c.has("status")) {
      EXPECT_FALSE(loaded.closed);
      EXPECT_EQ(loaded.message.rfind(c.value("status") + " (", 0), 0u) << loaded.message;
    } else {
      EXPECT_TRUE(loaded.closed) << loaded.message;
    }
    if (c.has("lines")) {
      EXPECT_NE(loaded.message.find(c.value("lines") + " of " + c.value("height") + " lines"),
                std::string::npos)
          << loaded.message;
      EXPECT_EQ(loaded.updated_rows, std::stoi(c.value("lines")));
    }
    check_pixbuf(c, loaded.pixbuf);
    if (c.action == "round_trip" && loaded.pixbuf != nullptr) {
      const Saved saved = save_with_options(loaded.pixbuf, {});
      ASSERT_TRUE(saved.ok) << saved.message;
      check_file(c, saved.bytes);
      const Header before = header_of(input), after = header_of(saved.bytes);
      if (c.keeps("comment")) {
        EXPECT_EQ(after.comment, before.comment);
      }
      if (c.keeps("position")) {
        EXPECT_EQ(after.position, before.position);
      }
      if (c.keeps("transparent")) {
        EXPECT_EQ(after.transparent, before.transparent);
      }
      if (c.keeps("aspect")) {
        EXPECT_EQ(after.aspect, before.aspect);
      }
      if (c.keeps("pixels") || c.keeps("palette")) {
        EXPECT_TRUE(saved.bytes == input);
      }
    }
  } else if (c.action == "write") {
    GdkPixbuf* png = pixbuf_of_png(CASES + "/" + c.file);
    std::vector<std::pair<std::string, std::string>> extra;
    if (c.has("given_text"))
      extra.emplace_back("comment", picture_cases::from_hex(c.value("given_text")));
    const Saved saved = save_with_options(png, extra);
    g_object_unref(png);
    ASSERT_TRUE(saved.ok) << saved.message;
    check_file(c, saved.bytes);
    Loaded back;
    load_with_loader(saved.bytes, back);
    EXPECT_TRUE(back.closed) << back.message;
    check_pixbuf(c, back.pixbuf);
  } else if (c.action == "refuse_read") {
    Loaded loaded;
    load_with_loader(input, loaded);
    EXPECT_FALSE(loaded.closed);
    EXPECT_EQ(loaded.pixbuf, nullptr);
    if (c.has("status")) {
      EXPECT_EQ(loaded.message.rfind(c.value("status") + " (", 0), 0u) << loaded.message;
    }
  } else if (c.action == "refuse_write") {
    GdkPixbuf* png = pixbuf_of_png(CASES + "/" + c.file);
    const Saved saved = save_with_options(png, {});
    g_object_unref(png);
    EXPECT_FALSE(saved.ok);
    if (c.has("says")) {
      EXPECT_NE(saved.message.find(c.value("says")), std::string::npos) << saved.message;
    }
  } else {
    ADD_FAILURE() << "an action the runner does not know";
  }
  (void)dir;
}

TEST_F(Pixbuf, RunsEveryPictureCaseItCan) {
  const auto cases = picture_cases::read_cases(CASES + "/cases.tsv");
  ASSERT_FALSE(cases.empty());
  for (const picture_cases::Case& c : cases) {
    SCOPED_TRACE(c.name + " (" + c.action + " " + c.file + "): " + c.what);
    if (const auto cannot = PIXBUF_CANNOT.find(c.name); cannot != PIXBUF_CANNOT.end()) {
      std::printf("gdk-pixbuf: cannot run %s: %s\n", c.name.c_str(), cannot->second.c_str());
      continue;
    }
    for (const auto& [key, value] : c.expect) {
      EXPECT_TRUE(PIXBUF_CHECKS.count(key))
          << "a key the runner neither checks nor excuses: " << key;
    }
    run_case(c, dir);
    std::printf("gdk-pixbuf: ran %s\n", c.name.c_str());
  }
}

// The header_fields row but its palette and pixels: every field through a load and a save.
TEST_F(Pixbuf, HeaderFieldsButThePalette) {
  for (picture_cases::Case c : picture_cases::read_cases(CASES + "/cases.tsv")) {
    if (c.name != "header_fields") continue;
    c.expect.erase("kept");
    c.expect.emplace("kept", "comment,position,transparent,aspect");
    run_case(c, dir);
    return;
  }
  FAIL() << "no header_fields row";
}

}  // namespace
