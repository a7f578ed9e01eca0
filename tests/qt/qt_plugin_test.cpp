// The Qt plug-in as Qt programs meet it, through QImageReader and QImageWriter with the plug-in
// found on QT_PLUGIN_PATH: every picture reads to pitool decode's colour numbers and colours, a
// written picture is the file pitool encode makes of the same picture, the header's fields are
// known before the body is read and kept through a read and a write (the comment's bytes too),
// bad files are refused and cut files give their picture with the library's status, the table
// of picture cases holds, and readers on eight threads at once see what one sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <pi/pi.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "tests/holds.h"
#include "tests/pictures/cases.h"

namespace {

namespace fs = std::filesystem;

const fs::path SAMPLES = BMICHECK_SAMPLES_DIR;
const fs::path BUILD = BMICHECK_BUILD_DIR;

// What the plug-in says on Qt's warning channel.
std::mutex said_lock;
std::vector<std::string> said;
std::vector<std::string> categories;  // each message's logging category

void keep_message(QtMsgType, const QMessageLogContext& context, const QString& text) {
  const std::lock_guard<std::mutex> lock(said_lock);
  said.push_back(text.toStdString());
  categories.push_back(context.category == nullptr ? "" : context.category);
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
  categories.clear();
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(holds(files::read_file(p.string()), bytes));
  return bytes;
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(holds(files::write_file(p.string(), bytes)));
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
  QImage pitool_decode(const fs::path& picture, const std::vector<std::string>& options = {}) {
    const fs::path png = dir_ / "decoded.png";
    std::vector<std::string> args = {"decode", picture.string(), png.string(), "--strip"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_TRUE(pitool(args)) << picture;
    files::PngImage image;
    EXPECT_TRUE(holds(files::decode_png(read_bytes(png)), image));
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
  // Its transparent colour is clear in the colour table, and only it.
  QImage clear = want;
  clear.setColor(3, want.color(3) & 0x00ffffff);
  expect_same_picture(got, clear, "VOSK.002 with a long tail");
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

// The file with its empty comment replaced by these bytes: "Pi", the comment, then the rest of
// the header and the body as they were.
QByteArray with_comment(const std::vector<uint8_t>& file, const std::string& comment) {
  EXPECT_EQ(file[2], 0x1a);
  return QByteArray("Pi") + QByteArray(comment.data(), static_cast<int>(comment.size())) +
         qbytes(std::vector<uint8_t>(file.begin() + 2, file.end()));
}

QByteArray write_pi(const QImage& image, const std::vector<std::pair<QString, QString>>& texts) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "pi");
  for (const auto& [key, value] : texts) writer.setText(key, value);
  EXPECT_TRUE(writer.write(image)) << all_said();
  return buffer.data();
}

// A comment reads as text, and a read then write keeps its bytes, whatever they are.
TEST_F(QtPlugin, KeepsTheCommentsBytesThroughAReadAndAWrite) {
  struct Case {
    const char* name;
    std::string bytes;
    QString text;
    // Qt's reader parses the texts it is given as "Key: value" paragraphs, so a comment of
    // paragraphs comes whole only with the image.
    bool through_reader = true;
  };
  const Case cases[] = {
      {"Shift-JIS", "\x83\x65\x83\x58\x83\x67",
       QString::fromUtf8("\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88")},
      {"Shift-JIS hiragana", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd",
       QString::fromUtf8("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf")},
      {"UTF-8 with a Shift-JIS form", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88",
       QString::fromUtf8("\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88")},
      {"UTF-8 without one", "caf\xc3\xa9 au lait", QString::fromUtf8("caf\xc3\xa9 au lait")},
      {"neither", "\xff\xfe\x80 end",
       QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd end")},
      {"two paragraphs", "two lines\n\nNote: the second", QString("two lines\n\nNote: the second"),
       false},
  };
  const std::vector<uint8_t> file = read_bytes(BUILD / "VOSK.002");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray bytes = with_comment(file, c.bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "pi");
    if (c.through_reader) {
      EXPECT_EQ(reader.text("Description"), c.text);
    }
    const QImage got = reader.read();
    ASSERT_FALSE(got.isNull()) << all_said();
    EXPECT_EQ(got.text("Description"), c.text);
    EXPECT_TRUE(write_pi(got, {}) == bytes);
    if (!c.through_reader) continue;
    // Through the writer's texts too, as a program that copies the reader's texts does.
    std::vector<std::pair<QString, QString>> texts;
    for (const QString& key : reader.textKeys()) texts.emplace_back(key, reader.text(key));
    EXPECT_TRUE(write_pi(got, texts) == bytes);
  }
}

// A comment given as text is written in Shift-JIS when every character has a Shift-JIS form,
// else in UTF-8; a new text replaces the one read, bytes and all.
TEST_F(QtPlugin, WritesACommentGivenAsTextByTheCommentRule) {
  struct Case {
    const char* name;
    QString text;
    std::string bytes;
  };
  const Case cases[] = {
      {"Japanese", QString::fromUtf8("\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"),
       "\x83\x65\x83\x58\x83\x67"},
      {"plain letters", QString("harbour at dusk"), "harbour at dusk"},
      {"a letter Shift-JIS lacks", QString::fromUtf8("caf\xc3\xa9 \xe3\x83\x86"),
       "caf\xc3\xa9 \xe3\x83\x86"},
  };
  const std::vector<uint8_t> file = read_bytes(BUILD / "VOSK.002");
  const QImage read = read_bytes_as_pi(with_comment(file, "\xff\xfe old"));
  ASSERT_FALSE(read.isNull());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray want = with_comment(file, c.bytes);
    EXPECT_TRUE(write_pi(read, {{"Description", c.text}}) == want);
    QImage image = read;
    image.setText("Description", c.text);
    EXPECT_TRUE(write_pi(image, {}) == want);
  }
  // Comments longer than the first block of the file the header is read from, and than the
  // block after it: the header is read on until it ends.
  const QImage picture = pitool_decode(BUILD / "VOSK.002");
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
  QImage sixteen_and_clear(17, 1, QImage::Format_ARGB32);
  for (int x = 0; x < 16; ++x) sixteen_and_clear.setPixel(x, 0, qRgb(17 * x, 0, 0));
  sixteen_and_clear.setPixel(16, 0, qRgba(0, 0, 0, 0));
  QImage past_table = off_level_table;
  past_table.setColorTable({qRgb(0, 0, 0)});
  past_table.scanLine(0)[1] = 1;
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
      {"sixteen colours and clear pixels",
       sixteen_and_clear,
       {},
       "17 colours, the transparent one included"},
      {"an index past the table", past_table, {}, "index 1, past the palette's 1 entries"},
      {"too wide", rgb(1281, 1, 0xff000000), {}, "width 1281 is outside 1 to 1280"},
      {"a comment with its end byte",
       rgb(2, 2, 0xff000000),
       {{"Description",
         "a\x1a"
         "b"}},
       "holds a byte 0x1a"},
      {"a position out of range", bad_position, {}, "Position is not X,Y of 0 to 65535"},
      {"a colour past 255", rgb(2, 2, 0xff000000), {{"Transparent", "256"}}, "Transparent is not"},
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
  // 1,280 x 1,000 takes 1.28 MB at a byte a pixel, the reader's own 8-bit image.
  for (const int megabytes : {1, 2, 16}) {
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

// A cut file gives the picture as the program's load shows it (pitool decode --allow-short),
// with a warning of how many lines came from the file, and the read fails, as Qt's own readers
// do with a cut file: read(QImage*) leaves the image, read() gives a null one.
TEST_F(QtPlugin, GivesACutFilesPictureAndFailsTheRead) {
  const std::vector<uint8_t> good = read_bytes(BUILD / "VOSK.002");
  for (const std::size_t size : {good.size() / 2, std::size_t{200}, good.size() - 1}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(size));
    write_bytes(dir_ / "cut.pi", bytes);
    const QImage want = pitool_decode(dir_ / "cut.pi", {"--allow-short"});
    forget_said();
    QBuffer buffer;
    buffer.setData(qbytes(bytes));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "pi");
    QImage got;
    EXPECT_FALSE(reader.read(&got));
    EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
    expect_same_picture(got, want, "the cut file");
    EXPECT_NE(all_said().find("pi: the picture is cut short: PI_SHORT_BODY (-35)"),
              std::string::npos)
        << all_said();
    EXPECT_NE(all_said().find(" of 400 lines come from the file"), std::string::npos);
    EXPECT_TRUE(read_bytes_as_pi(qbytes(bytes)).isNull());
  }
}

// The plug-in's messages go to a logging category of its own, which rules can silence.
TEST_F(QtPlugin, WarnsInALoggingCategoryOfItsOwn) {
  const QByteArray cut = qbytes(read_bytes(BUILD / "VOSK.002")).left(20);
  EXPECT_TRUE(read_bytes_as_pi(cut).isNull());
  ASSERT_FALSE(categories.empty());
  for (const std::string& category : categories) EXPECT_EQ(category, "imageformats.pi");
  forget_said();
  QLoggingCategory::setFilterRules("imageformats.pi.warning=false");
  EXPECT_TRUE(read_bytes_as_pi(cut).isNull());
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  EXPECT_FALSE(QImageWriter(&buffer, "pi").write(QImage(1281, 1, QImage::Format_RGB32)));
  QLoggingCategory::setFilterRules("");
  EXPECT_EQ(all_said(), "");
}

// Every cut of a file: refused in the header, or the picture of the header's size; the read
// succeeds only when what is cut off holds no bit the picture needs. Never a fault.
TEST_F(QtPlugin, ReadsEveryCutOfAFileSafely) {
  const std::vector<uint8_t> good = read_bytes(BUILD / "VOSK.002");
  const QImage want = read_bytes_as_pi(qbytes(good));
  ASSERT_FALSE(want.isNull());
  std::size_t whole = 0, pictures = 0;
  for (std::size_t size = 0; size < good.size(); size += 7) {
    QBuffer buffer;
    buffer.setData(qbytes({good.begin(), good.begin() + static_cast<long>(size)}));
    buffer.open(QIODevice::ReadOnly);
    QImage got;
    const bool read = QImageReader(&buffer, "pi").read(&got);
    if (got.isNull()) {
      EXPECT_FALSE(read);
      continue;
    }
    ++pictures;
    EXPECT_EQ(got.size(), want.size()) << size << " bytes";
    if (!read) continue;
    ++whole;
    EXPECT_TRUE(indices_of(got) == indices_of(want)) << size << " bytes";
    EXPECT_GT(size, good.size() - 8) << "a whole picture from " << size << " bytes";
  }
  EXPECT_LE(whole, 1u);
  EXPECT_GT(pictures, good.size() / 7 - 20);  // all but the cuts in the header
}

// The transparent colour is clear in the colour table, and an indexed image's one clear entry
// is written as the transparent colour; a colour named as the text Transparent wins.
TEST_F(QtPlugin, GivesTheTransparentColourAsAClearColourTableEntry) {
  QImage picture = pitool_decode(BUILD / "VOSK.002");
  struct Case {
    const char* name;
    int clear;                // the image's clear entry, or -1
    const char* transparent;  // the writer's text Transparent, or null
    int in_file;              // the transparent colour the file names, or -1
  };
  const Case cases[] = {
      {"a clear entry", 5, nullptr, 5},
      {"colour 0", 0, nullptr, 0},
      {"none", -1, nullptr, -1},
      {"the text", -1, "9", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image = picture;
    if (c.clear >= 0) image.setColor(c.clear, image.color(c.clear) & 0x00ffffff);
    std::vector<std::pair<QString, QString>> texts;
    if (c.transparent) texts.emplace_back("Transparent", c.transparent);
    const QByteArray file = write_pi(image, texts);
    std::vector<std::string> options;
    if (c.in_file >= 0) options = {"--transparent", std::to_string(c.in_file)};
    EXPECT_TRUE(file == pitool_encode(picture, options));
    const QImage back = read_bytes_as_pi(file);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(qAlpha(back.color(i)), i == c.in_file ? 0 : 255) << "entry " << i;
      EXPECT_EQ(back.color(i) & 0xffffff, picture.color(i) & 0xffffff) << "entry " << i;
    }
    EXPECT_EQ(back.text("Transparent"), c.in_file >= 0 ? QString::number(c.in_file) : QString());
  }
}

// A file may name a transparent colour above 15, of which the program's loads take the low four
// bits: that colour reads clear, and a read then write gives the file back as it was.
TEST_F(QtPlugin, RewritesATransparentColourAbove15AsItWas) {
  const QImage picture = pitool_decode(BUILD / "VOSK.002");
  const QByteArray file = write_pi(picture, {{"Transparent", "200"}});
  pi_info info;
  ASSERT_EQ(pi_read_info(file.constData(), static_cast<size_t>(file.size()), &info), PI_OK);
  EXPECT_EQ(info.transparent, 200);
  const QImage read = read_bytes_as_pi(file);
  ASSERT_FALSE(read.isNull());
  EXPECT_EQ(read.text("Transparent"), QString("200"));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(qAlpha(read.color(i)), i == 200 % 16 ? 0 : 255) << i;
  EXPECT_TRUE(write_pi(read, {}) == file);
}

// Aspect 2,1, the 200-line display's tall pixels, reads as half as many dots per metre down as
// across, and such an image writes aspect 2,1; the text Aspect, when given, says it instead.
TEST_F(QtPlugin, GivesAspectTwoToOneAsDotsPerMetre) {
  const QImage picture = pitool_decode(BUILD / "VOSK.002");
  const QImage tall = read_bytes_as_pi(write_pi(picture, {{"Aspect", "2,1"}}));
  ASSERT_FALSE(tall.isNull());
  EXPECT_EQ(tall.dotsPerMeterX(), 2835);
  EXPECT_EQ(tall.dotsPerMeterY(), 1417);
  for (const char* aspect : {"0,0", "1,1", "1,2"}) {
    const QImage other = read_bytes_as_pi(write_pi(picture, {{"Aspect", aspect}}));
    EXPECT_EQ(other.dotsPerMeterX(), other.dotsPerMeterY()) << aspect;
  }
  // Kept through a round trip, also without the texts: from the dots per metre alone.
  QImage bare(picture.size(), QImage::Format_Indexed8);
  bare.setColorTable(picture.colorTable());
  std::memcpy(bare.bits(), picture.constBits(), static_cast<std::size_t>(picture.sizeInBytes()));
  bare.setDotsPerMeterX(tall.dotsPerMeterX());
  bare.setDotsPerMeterY(tall.dotsPerMeterY());
  ASSERT_TRUE(bare.textKeys().isEmpty());
  EXPECT_TRUE(write_pi(bare, {}) == pitool_encode(picture, {"--aspect", "2,1"}));
  bare.setDotsPerMeterY(2835);
  EXPECT_TRUE(write_pi(bare, {}) == pitool_encode(picture, {}));
  EXPECT_TRUE(write_pi(tall, {}) == pitool_encode(picture, {"--aspect", "2,1"}));
  EXPECT_TRUE(write_pi(tall, {{"Aspect", "0,0"}}) == pitool_encode(picture, {}));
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

// Many colours are refused with their count, or reduced to 16 of levels by the writer's subtype
// "quantized".
TEST_F(QtPlugin, QuantizesOnTheWritersSubtype) {
  QImage many(64, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 64; ++x) many.setPixel(x, y, qRgb(4 * x, 255 - 4 * x, 16 * y));
  }
  QBuffer refused;
  refused.open(QIODevice::WriteOnly);
  QImageWriter exact(&refused, "pi");
  EXPECT_TRUE(exact.supportedSubTypes().contains("quantized"));
  EXPECT_FALSE(exact.write(many));
  EXPECT_NE(all_said().find("the picture has 256 colours"), std::string::npos) << all_said();

  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "pi");
  writer.setSubType("quantized");
  ASSERT_TRUE(writer.write(many)) << all_said();
  const QImage back = read_bytes_as_pi(buffer.data());
  std::set<uint8_t> used;
  for (const uint8_t i : indices_of(back)) used.insert(i);
  EXPECT_LE(used.size(), 16u);
  EXPECT_GT(used.size(), 8u);
  // Each pixel near its own colour: a reduction, not noise.
  for (const auto& [x, y] : {std::pair{0, 0}, {63, 3}, {31, 2}}) {
    const QRgb want = many.pixel(x, y), got = back.pixel(x, y);
    EXPECT_LT(std::abs(qRed(want) - qRed(got)) + std::abs(qGreen(want) - qGreen(got)) +
                  std::abs(qBlue(want) - qBlue(got)),
              120)
        << x << "," << y;
  }
}

// ---- The table of picture cases ------------------------------------------------------------
//
// Every row of tests/pictures/cases.tsv through Qt's reader and writer: the picture read, the
// file written (looked at through libpi itself), and what the plug-in said. Qt runs every row.

const fs::path CASES = BMICHECK_CASES_DIR;

// Rows Qt cannot run, and why (none: a QImage holds everything a row asks of it).
const std::map<std::string, std::string> QT_CANNOT = {};
// The keys the runner checks: every key of the table.
const std::set<std::string> QT_CHECKS = {"width",       "height",  "status",     "lines",
                                         "comment",     "text",    "given_text", "position",
                                         "transparent", "aspect",  "shape",      "transparent_at",
                                         "opaque_at",   "colours", "says",       "kept"};

struct QtRead {
  QImage image;
  bool ok = false;  // read() succeeded
  std::string said;
};

QtRead qt_read(const QByteArray& bytes) {
  forget_said();
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QtRead out;
  QImageReader reader(&buffer, "pi");
  out.ok = reader.read(&out.image);
  out.said = all_said();
  return out;
}

// The file's header and pixels through libpi.
struct PiFile {
  int status = PI_SHORT_FILE;
  pi_info info{};
  std::string comment;
  std::vector<uint8_t> pixels;
};

PiFile pi_file(const QByteArray& bytes) {
  PiFile out;
  out.status = pi_read_info(bytes.constData(), static_cast<size_t>(bytes.size()), &out.info);
  if (out.status != PI_OK) return out;
  out.comment.assign(out.info.comment, out.info.comment_size);
  out.pixels.resize(std::size_t{out.info.width} * out.info.height);
  pi_decode_into(bytes.constData(), static_cast<size_t>(bytes.size()), nullptr, PI_COLOUR_NUMBERS,
                 out.pixels.data(), out.info.width, out.pixels.size(), nullptr, nullptr);
  out.info.comment = nullptr;
  return out;
}

std::string pair_text(int a, int b) {
  return std::to_string(a) + "," + std::to_string(b);
}

// What a row expects of a picture as Qt holds it.
void check_image(const picture_cases::Case& c, const QImage& image) {
  ASSERT_FALSE(image.isNull());
  if (c.has("width")) {
    EXPECT_EQ(image.width(), std::stoi(c.value("width")));
  }
  if (c.has("height")) {
    EXPECT_EQ(image.height(), std::stoi(c.value("height")));
  }
  if (c.has("text")) {
    EXPECT_EQ(image.text("Description"),
              QString::fromStdString(picture_cases::from_hex(c.value("text"))));
  }
  if (c.has("position")) {
    EXPECT_EQ(image.text("Position").toStdString(), c.value("position"));
  }
  if (c.has("transparent")) {
    EXPECT_EQ(image.text("Transparent").toStdString(), c.value("transparent"));
  }
  if (c.has("aspect")) {
    EXPECT_EQ(image.text("Aspect").toStdString(), c.value("aspect"));
  }
  if (c.has("shape")) {
    // A pixel's width to its height is the dots per metre down to those across.
    const auto [w, h] = picture_cases::pair_of(c.value("shape"));
    EXPECT_NEAR(double(image.dotsPerMeterY()) * h / (double(image.dotsPerMeterX()) * w), 1, 0.01);
  }
  for (const std::string& at : c.values("transparent_at")) {
    const auto [x, y] = picture_cases::pair_of(at);
    EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << at;
  }
  for (const std::string& at : c.values("opaque_at")) {
    const auto [x, y] = picture_cases::pair_of(at);
    EXPECT_EQ(qAlpha(image.pixel(x, y)), 255) << at;
  }
  if (c.has("colours")) {
    std::set<uint8_t> used;
    for (const uint8_t i : indices_of(image)) used.insert(i);
    EXPECT_EQ(used.size(), std::stoul(c.value("colours")));
  }
}

// What a row expects of a file Qt wrote.
void check_file(const picture_cases::Case& c, const PiFile& file) {
  ASSERT_EQ(file.status, PI_OK);
  if (c.has("comment")) {
    EXPECT_EQ(file.comment, picture_cases::from_hex(c.value("comment")));
  }
  if (c.has("position")) {
    EXPECT_TRUE(file.info.has_position);
    EXPECT_EQ(pair_text(file.info.x, file.info.y), c.value("position"));
  }
  if (c.has("transparent")) {
    EXPECT_EQ(std::to_string(file.info.transparent), c.value("transparent"));
  }
  if (c.has("aspect")) {
    EXPECT_EQ(pair_text(int(file.info.aspect_x), int(file.info.aspect_y)), c.value("aspect"));
  }
}

void check_kept(const picture_cases::Case& c, const PiFile& in, const PiFile& out) {
  if (c.keeps("comment")) {
    EXPECT_EQ(out.comment, in.comment);
  }
  if (c.keeps("position")) {
    EXPECT_EQ(pair_text(out.info.x, out.info.y), pair_text(in.info.x, in.info.y));
    EXPECT_EQ(out.info.has_position, in.info.has_position);
  }
  if (c.keeps("transparent")) {
    EXPECT_EQ(out.info.transparent, in.info.transparent);
  }
  if (c.keeps("aspect")) {
    EXPECT_EQ(pair_text(int(out.info.aspect_x), int(out.info.aspect_y)),
              pair_text(int(in.info.aspect_x), int(in.info.aspect_y)));
  }
  if (c.keeps("palette")) {
    EXPECT_EQ(std::memcmp(out.info.palette, in.info.palette, 48), 0);
  }
  if (c.keeps("pixels")) {
    EXPECT_TRUE(out.pixels == in.pixels);
  }
}

TEST_F(QtPlugin, RunsEveryPictureCase) {
  const auto cases = picture_cases::read_cases((CASES / "cases.tsv").string());
  ASSERT_FALSE(cases.empty());
  for (const picture_cases::Case& c : cases) {
    SCOPED_TRACE(c.name + " (" + c.action + " " + c.file + "): " + c.what);
    if (const auto cannot = QT_CANNOT.find(c.name); cannot != QT_CANNOT.end()) {
      std::printf("qt: cannot run %s: %s\n", c.name.c_str(), cannot->second.c_str());
      continue;
    }
    for (const auto& [key, value] : c.expect) {
      EXPECT_TRUE(QT_CHECKS.count(key)) << "a key the runner neither checks nor excuses: " << key;
    }
    const QByteArray input = qbytes(read_bytes(CASES / c.file));
    if (c.action == "read" || c.action == "round_trip") {
      const QtRead read = qt_read(input);
      if (c.has("status")) {
        EXPECT_FALSE(read.ok);
        EXPECT_NE(read.said.find(c.value("status") + " ("), std::string::npos) << read.said;
      } else {
        EXPECT_TRUE(read.ok) << read.said;
      }
      if (c.has("lines")) {
        EXPECT_NE(read.said.find(c.value("lines") + " of " + c.value("height") + " lines"),
                  std::string::npos)
            << read.said;
      }
      check_image(c, read.image);
      if (c.action == "round_trip") {
        const QByteArray written = write_pi(read.image, {});
        check_file(c, pi_file(written));
        check_kept(c, pi_file(input), pi_file(written));
        check_image(c, qt_read(written).image);
      }
    } else if (c.action == "write") {
      // The PNG through Qt's own reader, as a Qt program has it.
      QImage png;
      ASSERT_TRUE(png.loadFromData(input, "png"));
      std::vector<std::pair<QString, QString>> texts;
      if (c.has("given_text")) {
        texts.emplace_back("Description",
                           QString::fromStdString(picture_cases::from_hex(c.value("given_text"))));
      }
      const QByteArray written = write_pi(png, texts);
      check_file(c, pi_file(written));
      const QtRead back = qt_read(written);
      EXPECT_TRUE(back.ok) << back.said;
      check_image(c, back.image);
    } else if (c.action == "refuse_read") {
      const QtRead read = qt_read(input);
      EXPECT_FALSE(read.ok);
      EXPECT_TRUE(read.image.isNull());
      if (c.has("status")) {
        EXPECT_NE(read.said.find(c.value("status") + " ("), std::string::npos) << read.said;
      }
    } else if (c.action == "refuse_write") {
      QImage png;
      ASSERT_TRUE(png.loadFromData(input, "png"));
      forget_said();
      QBuffer buffer;
      buffer.open(QIODevice::WriteOnly);
      EXPECT_FALSE(QImageWriter(&buffer, "pi").write(png));
      EXPECT_EQ(buffer.size(), 0);
      if (c.has("says")) {
        EXPECT_NE(all_said().find(c.value("says")), std::string::npos) << all_said();
      }
    } else {
      ADD_FAILURE() << "an action the runner does not know";
    }
    std::printf("qt: ran %s\n", c.name.c_str());
  }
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
