// The Qt plug-in as Qt programs meet it, through QImageReader and QImageWriter with the plug-in
// found on QT_PLUGIN_PATH: every picture reads to pitool decode's colour numbers and colours, a
// written picture is the file pitool encode makes of the same picture, the header's fields are
// known before the body is read, bad and cut files are refused with the library's status, and
// readers on eight threads at once see what one sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"

namespace {

namespace fs = std::filesystem;

const fs::path SAMPLES = BMICHECK_SAMPLES_DIR;
const fs::path BUILD = BMICHECK_BUILD_DIR;

// What the plug-in says on Qt's warning channel.
std::mutex said_lock;
std::vector<std::string> said;

void keep_message(QtMsgType, const QMessageLogContext&, const QString& text) {
  const std::lock_guard<std::mutex> lock(said_lock);
  said.push_back(text.toStdString());
}

std::string all_said() {
  const std::lock_guard<std::mutex> lock(said_lock);
  std::string text;
  for (const std::string& line : said) text += line + "\n";
  return text;
}

void forget_said() {
  const std::lock_guard<std::mutex> lock(said_lock);
  said.clear();
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(files::read_file(p.string(), bytes, error)) << error;
  return bytes;
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::string error;
  ASSERT_TRUE(files::write_file(p.string(), bytes, error)) << error;
}

QByteArray qbytes(const std::vector<uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The pictures every read is checked on: the samples, when they are there, and the program's two.
std::vector<fs::path> pictures() {
  std::vector<fs::path> out;
  for (const char* name : {"cartoon.pi", "plasma.pi", "fsgrad.pi"}) {
    if (fs::exists(SAMPLES / name)) out.push_back(SAMPLES / name);
  }
  if (out.empty()) std::fprintf(stderr, "note: no sample pictures in %s\n", SAMPLES.c_str());
  out.push_back(BUILD / "VOSK.001");
  out.push_back(BUILD / "VOSK.002");
  return out;
}

class QtPlugin : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qt_plugin_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    forget_said();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs pitool with the arguments (each quoted) and says whether it ended with 0.
  bool pitool(const std::vector<std::string>& args) {
    std::string command = "'" + std::string(PITOOL_EXECUTABLE) + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>'" + (dir_ / "pitool.err").string() + "'";
    return std::system(command.c_str()) == 0;
  }

  // pitool decode's palette PNG of the picture, as a QImage of its indices and colours.
  QImage pitool_decode(const fs::path& picture) {
    const fs::path png = dir_ / "decoded.png";
    EXPECT_TRUE(pitool({"decode", picture.string(), png.string()})) << picture;
    files::PngImage image;
    std::string error;
    EXPECT_TRUE(files::decode_png(read_bytes(png), image, error)) << error;
    EXPECT_TRUE(image.paletted);
    QImage out(image.width, image.height, QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (const files::Rgb8& c : image.palette) table.append(qRgb(c.r, c.g, c.b));
    out.setColorTable(table);
    for (int y = 0; y < image.height; ++y) {
      std::memcpy(out.scanLine(y), &image.indices[static_cast<std::size_t>(y) * image.width],
                  static_cast<std::size_t>(image.width));
    }
    return out;
  }

  // pitool encode's file of the image, written as a palette PNG when it is indexed, else as
  // an RGB PNG.
  QByteArray pitool_encode(const QImage& image, const std::vector<std::string>& options) {
    const fs::path png = dir_ / "to_encode.png";
    const fs::path pi = dir_ / "encoded.pi";
    if (image.format() == QImage::Format_Indexed8) {
      std::vector<files::Rgb8> palette;
      for (QRgb c : image.colorTable()) {
        palette.push_back({static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                           static_cast<uint8_t>(qBlue(c))});
      }
      std::vector<uint8_t> indices;
      for (int y = 0; y < image.height(); ++y) {
        indices.insert(indices.end(), image.constScanLine(y),
                       image.constScanLine(y) + image.width());
      }
      write_bytes(png, files::encode_png_indexed(image.width(), image.height(), indices.data(),
                                                 palette, 8, 1));
    } else {
      const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
      std::vector<uint8_t> packed;
      for (int y = 0; y < rgb.height(); ++y) {
        packed.insert(packed.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 3 * rgb.width());
      }
      write_bytes(png, files::encode_png_rgb(rgb.width(), rgb.height(), packed.data()));
    }
    std::vector<std::string> args = {"encode", png.string(), pi.string()};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_TRUE(pitool(args));
    return qbytes(read_bytes(pi));
  }

  fs::path dir_;
};

// The image's colour numbers row by row, and its colours.
std::vector<uint8_t> indices_of(const QImage& image) {
  std::vector<uint8_t> out;
  for (int y = 0; y < image.height(); ++y) {
    out.insert(out.end(), image.constScanLine(y), image.constScanLine(y) + image.width());
  }
  return out;
}

std::vector<QRgb> colours_of(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  std::vector<QRgb> out;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    out.insert(out.end(), row, row + rgb.width());
  }
  return out;
}

void expect_same_picture(const QImage& got, const QImage& want, const std::string& name) {
  ASSERT_FALSE(got.isNull()) << name;
  EXPECT_EQ(got.format(), QImage::Format_Indexed8) << name;
  EXPECT_EQ(got.size(), want.size()) << name;
  EXPECT_EQ(got.colorTable(), want.colorTable()) << name;
  EXPECT_TRUE(indices_of(got) == indices_of(want)) << name;
}

QImage read_bytes_as_pi(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "pi");
  return reader.read();
}

TEST_F(QtPlugin, IsListedAmongQtsFormats) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("pi"));
  EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("pi"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-pi"));
}

// Read from the file by name, found by its first bytes (VOSK.00N have no .pi to go by).
TEST_F(QtPlugin, ReadsEveryPictureAsPitoolDecodes) {
  for (const fs::path& picture : pictures()) {
    const QImage want = pitool_decode(picture);
    QImageReader reader(QString::fromStdString(picture.string()));
    EXPECT_EQ(reader.format(), QByteArray("pi")) << picture;
    EXPECT_EQ(reader.size(), want.size()) << picture;
    EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8) << picture;
    const QImage got = reader.read();
    EXPECT_TRUE(reader.error() == QImageReader::UnknownError) << reader.errorString().toStdString();
    expect_same_picture(got, want, picture.string());
  }
  EXPECT_EQ(all_said(), "");
}

// The header is read on its own: the size and the texts come before the body, which can be far
// longer, has been read; the read after them gives the whole picture.
TEST_F(QtPlugin, GivesSizeAndHeaderFieldsWithoutReadingTheBody) {
  const QImage want = pitool_decode(BUILD / "VOSK.002");
  QImage marked = want;
  marked.setText("Description", "harbour at dusk");
  marked.setText("Position", "160,100");
  marked.setText("Transparent", "3");
  marked.setText("Aspect", "2,1");
  QBuffer written;
  written.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&written, "pi").write(marked)) << all_said();
  QByteArray bytes = written.data() + QByteArray(200000, '\x55');

  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  EXPECT_EQ(reader.size(), QSize(640, 400));
  EXPECT_EQ(reader.text("Description"), QString("harbour at dusk"));
  EXPECT_EQ(reader.text("Position"), QString("160,100"));
  EXPECT_EQ(reader.text("Transparent"), QString("3"));
  EXPECT_EQ(reader.text("Aspect"), QString("2,1"));
  EXPECT_LT(buffer.pos(), 10000);
  EXPECT_TRUE(reader.canRead());
  const QImage got = reader.read();
  expect_same_picture(got, want, "VOSK.002 with a long tail");
  // One picture a file: a program that reads while it can stops after it.
  EXPECT_FALSE(reader.canRead());
  EXPECT_TRUE(reader.read().isNull());
  EXPECT_EQ(got.text("Description"), QString("harbour at dusk"));
  EXPECT_EQ(got.text("Position"), QString("160,100"));
  EXPECT_EQ(got.text("Transparent"), QString("3"));
  EXPECT_EQ(got.text("Aspect"), QString("2,1"));
}

// A file without a position record or transparent colour has no such texts.
TEST_F(QtPlugin, HasNoTextsForFieldsTheFileLacks) {
  QImageReader reader(QString::fromStdString((BUILD / "VOSK.001").string()));
  const QImage got = reader.read();
  ASSERT_FALSE(got.isNull());
  EXPECT_FALSE(got.textKeys().contains("Position"));
  EXPECT_FALSE(got.textKeys().contains("Transparent"));
  EXPECT_FALSE(got.textKeys().contains("Description"));
  EXPECT_EQ(got.text("Aspect"), QString("0,0"));
}

TEST_F(QtPlugin, GivesTheCommentWholeInUtf8OrShiftJis) {
  struct Case {
    std::string bytes;
    QString text;
  };
  const Case cases[] = {
      {"caf\xc3\xa9 au lait", QString::fromUtf8("caf\xc3\xa9 au lait")},
      {"two lines\n\nNote: the second", QString("two lines\n\nNote: the second")},
      {"\x83\x73\x81\x5b\x83\x5c", QString::fromUtf8("\xe3\x83\x94\xe3\x83\xbc\xe3\x82\xbd")},
      {"\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd",
       QString::fromUtf8("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf")},
  };
  const QImage picture = pitool_decode(BUILD / "VOSK.002");
  for (const Case& c : cases) {
    const QImage got = read_bytes_as_pi(pitool_encode(picture, {"--comment", c.bytes}));
    EXPECT_EQ(got.text("Description"), c.text) << c.bytes;
  }
  // Comments longer than the first block of the file the header is read from, and than the
  // block after it: the header is read on until it ends.
  for (const std::size_t size : {5000u, 10000u}) {
    std::string comment;
    while (comment.size() < size) comment += "harbour at dusk " + std::to_string(comment.size());
    const QImage got = read_bytes_as_pi(pitool_encode(picture, {"--comment", comment}));
    EXPECT_EQ(got.text("Description"), QString::fromStdString(comment)) << comment.size();
    expect_same_picture(got, picture, std::to_string(comment.size()) + " bytes of comment");
  }
}

// Qt's reader takes a file for a Pi picture by its first bytes as the MIME type's magic does.
TEST_F(QtPlugin, KnowsPiFilesByTheirFirstBytes) {
  auto header_with_end_at = [](int offset) {
    QByteArray bytes = "Pi" + QByteArray(offset - 2, 'a') + "\x1a";
    return bytes + QByteArray(3000, '\0');
  };
  struct Case {
    const char* name;
    QByteArray bytes;
    bool pi;
  };
  const Case cases[] = {
      {"the comment's end right after the magic", header_with_end_at(2), true},
      {"the comment's end at 2048", header_with_end_at(2048), true},
      {"the comment's end at 2049", header_with_end_at(2049), false},
      {"a text that begins with Pi", QByteArray("Pie and mash, twice.\n"), false},
      {"the magic alone", QByteArray("Pi"), false},
      {"another magic", QByteArray("PI\x1a\0\0", 5), false},
  };
  for (const Case& c : cases) {
    QBuffer buffer;
    buffer.setData(c.bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(QImageReader::imageFormat(&buffer) == "pi", c.pi) << c.name;
    EXPECT_EQ(buffer.pos(), 0) << c.name;
  }
}

// A written picture is the file pitool encode makes of the same picture, and reads back as it.
TEST_F(QtPlugin, WritesAsPitoolEncodes) {
  struct Case {
    const char* name;
    fs::path picture;
    bool rgb;  // written from RGB colours rather than the indexed image
    std::vector<std::pair<QString, QString>> texts;
    std::vector<std::string> pitool_options;
  };
  std::vector<Case> cases = {
      {"title, indexed", BUILD / "VOSK.001", false, {}, {}},
      {"entry screen, RGB, every field",
       BUILD / "VOSK.002",
       true,
       {{"Description", "harbour at dusk"},
        {"Position", "160,100"},
        {"Transparent", "0"},
        {"Aspect", "2,1"}},
       {"--comment", "harbour at dusk", "--position", "160,100", "--transparent", "0", "--aspect",
        "2,1"}},
  };
  for (const fs::path& sample : pictures()) {
    if (sample.parent_path() == SAMPLES) {
      cases.push_back({"indexed sample", sample, false, {}, {}});
      cases.push_back({"RGB sample", sample, true, {}, {}});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.picture.string());
    QImage image = pitool_decode(c.picture);
    if (c.rgb) image = image.convertToFormat(QImage::Format_RGB32);
    const QByteArray want = pitool_encode(image, c.pitool_options);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "pi");
    for (const auto& [key, value] : c.texts) writer.setText(key, value);
    ASSERT_TRUE(writer.write(image)) << all_said();
    EXPECT_TRUE(buffer.data() == want) << buffer.data().size() << " bytes, not " << want.size();

    const QImage back = read_bytes_as_pi(buffer.data());
    EXPECT_TRUE(colours_of(back) == colours_of(image));
    if (!c.rgb) expect_same_picture(back, image, c.name);
    for (const auto& [key, value] : c.texts) EXPECT_EQ(back.text(key), value);
  }
}

// Colours are numbered as pitool numbers them: as in the default palette when all of them are
// there (and the file then has no palette), else darkest first; the image's own texts are the
// header's fields when the writer is given none.
TEST_F(QtPlugin, NumbersColoursAsPitool) {
  struct Case {
    const char* name;
    std::vector<QRgb> colours;  // a 4 x 2 picture
    QImage::Format format;
  };
  const Case cases[] = {
      {"default colours",
       {0xff000000, 0xff0000ff, 0xffff00ff, 0xffffffff, 0xff777777, 0xff007700, 0xff000000,
        0xffffff00},
       QImage::Format_RGB32},
      {"own colours",
       {0xffeeddcc, 0xff112233, 0xffff0000, 0xffeeddcc, 0xff112233, 0xff0000ff, 0xffffffff,
        0xff000000},
       QImage::Format_ARGB32},
      {"a short colour table",
       {0xffeeddcc, 0xff112233, 0xffff0000, 0xffeeddcc, 0xff112233, 0xffff0000, 0xffeeddcc,
        0xffeeddcc},
       QImage::Format_Indexed8},
      {"grey",
       {0xff000000, 0xff111111, 0xff222222, 0xff333333, 0xffffffff, 0xffeeeeee, 0xffdddddd,
        0xffcccccc},
       QImage::Format_Grayscale8},
  };
  for (const Case& c : cases) {
    QImage image(4, 2, QImage::Format_RGB32);
    for (int i = 0; i < 8; ++i)
      image.setPixel(i % 4, i / 4, c.colours[static_cast<std::size_t>(i)]);
    image = image.convertToFormat(c.format);
    if (c.format == QImage::Format_Indexed8) {
      ASSERT_EQ(image.colorCount(), 3);
    }
    image.setText("Description", "own text");
    const QByteArray want = pitool_encode(image, {"--comment", "own text"});
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "pi").write(image)) << c.name << ": " << all_said();
    EXPECT_TRUE(buffer.data() == want) << c.name;
  }
}

TEST_F(QtPlugin, RefusesImagesAPiPictureCannotHold) {
  auto rgb = [](int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
  };
  QImage seventeen(17, 1, QImage::Format_RGB32);
  for (int x = 0; x < 17; ++x) seventeen.setPixel(x, 0, qRgb(17 * (x % 16), 17 * (x / 16), 0));
  QImage off_level_table(2, 1, QImage::Format_Indexed8);
  off_level_table.setColorTable({qRgb(0, 0, 0), qRgb(16, 0, 0)});
  off_level_table.fill(0);
  QImage translucent_table = off_level_table;
  translucent_table.setColorTable({qRgb(0, 0, 0), qRgba(17, 0, 0, 128)});
  QImage past_table = off_level_table;
  past_table.setColorTable({qRgb(0, 0, 0)});
  past_table.scanLine(0)[1] = 1;
  QImage transparent_pixel(3, 1, QImage::Format_ARGB32);
  transparent_pixel.fill(qRgba(0, 0, 0, 255));
  transparent_pixel.setPixel(2, 0, qRgba(0, 0, 0, 0));
  QImage bad_position = rgb(2, 2, 0xff000000);
  bad_position.setText("Position", "70000,1");

  struct Case {
    const char* name;
    QImage image;
    std::vector<std::pair<QString, QString>> texts;
    const char* said;
  };
  const Case cases[] = {
      {"seventeen colours", seventeen, {}, "the picture has 17 colours"},
      {"a colour off the levels", rgb(2, 2, qRgb(0x10, 0x22, 0x33)), {}, "#102233 is not of"},
      {"a table colour off the levels", off_level_table, {}, "palette entry 1, #100000"},
      {"a table colour not opaque", translucent_table, {}, "entry 1 is not opaque"},
      {"an index past the table", past_table, {}, "index 1, past the palette's 1 entries"},
      {"a transparent pixel", transparent_pixel, {}, "pixel 2,0 is not opaque"},
      {"too wide", rgb(1281, 1, 0xff000000), {}, "width 1281 is outside 1 to 1280"},
      {"a comment with its end byte",
       rgb(2, 2, 0xff000000),
       {{"Description",
         "a\x1a"
         "b"}},
       "holds a byte 0x1a"},
      {"a position out of range", bad_position, {}, "Position is not X,Y of 0 to 65535"},
      {"a colour past 15", rgb(2, 2, 0xff000000), {{"Transparent", "16"}}, "Transparent is not"},
      {"an aspect of one number", rgb(2, 2, 0xff000000), {{"Aspect", "2"}}, "Aspect is not"},
  };
  for (const Case& c : cases) {
    forget_said();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "pi");
    for (const auto& [key, value] : c.texts) writer.setText(key, value);
    EXPECT_FALSE(writer.write(c.image)) << c.name;
    EXPECT_EQ(buffer.size(), 0) << c.name;
    EXPECT_NE(all_said().find(c.said), std::string::npos) << c.name << ": " << all_said();
  }
}

TEST_F(QtPlugin, RefusesBadAndCutFilesWithTheLibrarysStatus) {
  const std::vector<uint8_t> good = read_bytes(BUILD / "VOSK.002");
  // The title's header: "Pi", an empty comment and text, then mode, aspect, planes at 7, saver
  // code, an empty extension, width at 14 and height at 16.
  ASSERT_EQ(good[2], 0x1a);
  ASSERT_EQ(good[3], 0x00);
  auto changed = [&](std::size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  auto cut = [&](std::size_t size) {
    return std::vector<uint8_t>(good.begin(), good.begin() + size);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* said;
  };
  const Case cases[] = {
      {"not a Pi file", {'P', 'N', 'G', 0x1a, 0}, "PI_NOT_PI (-31): not a Pi file"},
      {"eight planes", changed(7, 8), "PI_NOT_16_COLOURS (-32)"},
      {"width 0",
       [&] {
         auto b = changed(14, 0);
         b[15] = 0;
         return b;
       }(),
       "PI_BAD_SIZE (-33)"},
      {"cut in the header", cut(20), "PI_SHORT_FILE (-34)"},
      {"cut in the body", cut(good.size() / 2), "PI_SHORT_BODY (-35)"},
      {"empty", {}, "PI_SHORT_FILE (-34)"},
  };
  for (const Case& c : cases) {
    forget_said();
    const QImage got = read_bytes_as_pi(qbytes(c.bytes));
    EXPECT_TRUE(got.isNull()) << c.name;
    EXPECT_NE(all_said().find(c.said), std::string::npos) << c.name << ": " << all_said();
  }
  forget_said();
  EXPECT_FALSE(read_bytes_as_pi(qbytes(good)).isNull()) << all_said();
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// Qt 6 readers hold pictures to an allocation limit: a larger one is refused from its header.
TEST_F(QtPlugin, KeepsToTheReadersAllocationLimit) {
  QImage wide(1280, 1000, QImage::Format_RGB32);
  wide.fill(0xff000000);
  QBuffer written;
  written.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&written, "pi").write(wide));
  const int before = QImageReader::allocationLimit();  // one limit for every reader
  for (const int megabytes : {1, 16}) {
    forget_said();
    QBuffer buffer;
    buffer.setData(written.data());
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "pi");
    QImageReader::setAllocationLimit(megabytes);
    const QImage got = reader.read();
    EXPECT_EQ(got.isNull(), megabytes == 1) << megabytes << " MB";
    if (megabytes == 1) {
      EXPECT_NE(all_said().find("more than the reader may take"), std::string::npos);
    }
  }
  QImageReader::setAllocationLimit(before);
}
#endif

// Every cut of a file: refused, or (when what is cut off holds no bit the picture needs) the
// whole picture; never anything else, and never a fault.
TEST_F(QtPlugin, ReadsEveryCutOfAFileSafely) {
  const std::vector<uint8_t> good = read_bytes(BUILD / "VOSK.002");
  const QImage want = read_bytes_as_pi(qbytes(good));
  ASSERT_FALSE(want.isNull());
  std::size_t whole = 0;
  for (std::size_t size = 0; size < good.size(); size += 7) {
    const QImage got = read_bytes_as_pi(qbytes({good.begin(), good.begin() + size}));
    if (got.isNull()) continue;
    ++whole;
    EXPECT_TRUE(indices_of(got) == indices_of(want)) << size << " bytes";
    EXPECT_GT(size, good.size() - 8) << "a whole picture from " << size << " bytes";
  }
  EXPECT_LE(whole, 1u);
}

TEST_F(QtPlugin, ReadsAndWritesOnEightThreadsAtOnce) {
  struct Expected {
    QString path;
    QImage picture;
    QByteArray file;
  };
  std::vector<Expected> expected;
  for (const fs::path& picture : pictures()) {
    expected.push_back({QString::fromStdString(picture.string()), pitool_decode(picture),
                        qbytes(read_bytes(picture))});
  }
  // The file the plug-in writes of each picture, written once here.
  for (Expected& e : expected) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "pi").write(e.picture));
    e.file = buffer.data();
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
          const Expected& e = expected[(i + static_cast<std::size_t>(t)) % expected.size()];
          QImageReader reader(e.path);
          const QImage got = reader.read();
          if (got.isNull() || got.colorTable() != e.picture.colorTable() ||
              indices_of(got) != indices_of(e.picture)) {
            ++wrong;
          }
          if (round > 0) continue;
          QBuffer buffer;
          buffer.open(QIODevice::WriteOnly);
          if (!QImageWriter(&buffer, "pi").write(got) || buffer.data() != e.file) ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Image reading and writing need no display and no platform: a core application, as a
  // command-line program or a thumbnailer has, finds the image plug-ins. (A platform's objects
  // would be left for the leak checker besides.)
  QCoreApplication app(argc, argv);
  qInstallMessageHandler(keep_message);
  return RUN_ALL_TESTS();
}
