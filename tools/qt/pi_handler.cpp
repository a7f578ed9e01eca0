#include "pi_handler.h"

#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>
#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "libpi/levels.h"
#include "tools/picture_colours/comment_text.h"
#include "tools/picture_colours/picture_colours.h"
#include "tools/picture_colours/quantize.h"
#include "tools/picture_colours/transparent_record.h"

// The plug-in's own messages, which QT_LOGGING_RULES="imageformats.pi.warning=false" silences.
Q_LOGGING_CATEGORY(pi_category, "imageformats.pi")

namespace {

// How far the comment's end may lie for the first bytes to be taken for a Pi file.
constexpr qint64 MAGIC_SPAN = 2049;
// The first read for a header; a longer header is read on in doubling steps.
constexpr qint64 FIRST_HEADER_READ = 4096;

void warn(const char* what, const std::string& why) {
  qCWarning(pi_category, "pi: %s: %s", what, why.c_str());
}

// "PI_NOT_PI (-31): not a Pi file", as pitool names a status.
std::string status_text(int status) {
  return std::string(pi_status_name(status)) + " (" + std::to_string(status) +
         "): " + pi_status_message(status);
}

// The comment's bytes as text, and text as a comment's bytes, by the comment rule: bytes read as
// UTF-8 when they are, else Shift-JIS; text written in Shift-JIS when every character has a
// Shift-JIS form, else in UTF-8.
QString comment_text(const QByteArray& bytes) {
  return QString::fromStdString(picture_colours::comment_as_text(bytes.toStdString()));
}

QByteArray comment_bytes(const QString& text) {
  return QByteArray::fromStdString(picture_colours::comment_from_text(text.toStdString()));
}

// The text that carries the comment's own bytes, percent-encoded, when the comment as text would
// not give them back (a UTF-8 comment that has a Shift-JIS form too, a comment in neither): a
// read then write keeps them while the comment's text is left as it was read.
constexpr char COMMENT_BYTES_KEY[] = "Comment-Bytes";

// Qt's reader and writer pass an image's texts as "Key: value" pairs with a blank line between;
// a pair without a key (no colon, or a space before it) is the description.
QString text_of(const QString& description, const QString& key, bool& found) {
  found = false;
  QString value;
  const auto pairs = description.split(QStringLiteral("\n\n"));
  for (const QString& pair : pairs) {
    const auto colon = pair.indexOf(QLatin1Char(':'));
    const auto space = pair.indexOf(QLatin1Char(' '));
    if (colon < 0 || (space >= 0 && space < colon)) {
      if (key == QLatin1String("Description") && !pair.trimmed().isEmpty()) {
        value = pair;
        found = true;
      }
    } else if (colon >= 0 && pair.left(colon) == key) {
      value = pair.mid(colon + 2);
      found = true;
    }
  }
  return value;
}

// The writer's subtypes: the picture's own colours, at most 16 of levels, or any colours reduced
// to such.
const QByteArray EXACT("exact");
const QByteArray QUANTIZED("quantized");

// Aspect 2,1 is the 200-line display, whose pixels are twice as tall as they are wide: as dots
// per metre, half as many down as across.
constexpr int ACROSS_DOTS_PER_METRE = 2835;  // 72 dots per inch, Qt's own default
constexpr int DOWN_DOTS_PER_METRE = ACROSS_DOTS_PER_METRE / 2;

// Dots per metre that say the pixels are twice as tall as wide (to a dot, as rounding leaves
// them).
bool tall_pixels(int across, int down) {
  return down > 0 && std::abs(across - 2 * down) <= 2;
}

// Numbers from a text "A" or "A,B", each from 0 to `most`.
bool numbers_of(const QString& text, int count, int most, int* out) {
  const auto parts = text.trimmed().split(QLatin1Char(','));
  if (parts.size() != count) return false;
  for (int i = 0; i < count; ++i) {
    bool ok = false;
    const int n = parts[i].trimmed().toInt(&ok);
    if (!ok || n < 0 || n > most) return false;
    out[i] = n;
  }
  return true;
}

// The header's fields for a write, from the writer's texts or else the image's.
pi::Result<void> encode_options(const QImage& image, const QString& description,
                                QByteArray& comment, pi_encode_options& options) {
  const auto refused = [](std::string why) {
    return pi::Fault{pi::Fault::Kind::bad_file, std::move(why)};
  };
  pi_encode_options_init(&options);
  auto text = [&](const char* key, bool& found) {
    QString value = text_of(description, QLatin1String(key), found);
    if (!found && image.textKeys().contains(QLatin1String(key))) {
      value = image.text(QLatin1String(key));
      found = true;
    }
    return value;
  };
  bool found;
  const QString description_text = text("Description", found);
  if (description_text.contains(QChar(0x1a)) || description_text.contains(QChar(0))) {
    return refused("the comment holds a byte 0x1a or 0x00, which would end it");
  }
  const QString kept = text(COMMENT_BYTES_KEY, found);
  const QByteArray read = found ? QByteArray::fromPercentEncoding(kept.toLatin1()) : QByteArray();
  comment = QByteArray::fromStdString(
      picture_colours::comment_to_write(description_text.toStdString(), read.toStdString()));
  if (comment.contains('\x1a') || comment.contains('\0')) {
    return refused("the comment holds a byte 0x1a or 0x00, which would end it");
  }
  options.comment = comment.constData();
  options.comment_size = static_cast<size_t>(comment.size());
  int n[2];
  const QString position = text("Position", found);
  if (found) {
    if (!numbers_of(position, 2, 65535, n)) {
      return refused("the text Position is not X,Y of 0 to 65535: \"" + position.toStdString() +
                     "\"");
    }
    options.x = n[0];
    options.y = n[1];
    options.has_position = 1;
  }
  const QString transparent = text("Transparent", found);
  if (found) {
    if (!numbers_of(transparent, 1, 255, n)) {
      return refused("the text Transparent is not a colour of 0 to 255: \"" +
                     transparent.toStdString() + "\"");
    }
    options.transparent = n[0];
  }
  const QString aspect = text("Aspect", found);
  if (found) {
    if (!numbers_of(aspect, 2, 255, n)) {
      return refused("the text Aspect is not N,M of 0 to 255: \"" + aspect.toStdString() + "\"");
    }
    options.aspect_x = static_cast<unsigned>(n[0]);
    options.aspect_y = static_cast<unsigned>(n[1]);
  } else if (tall_pixels(image.dotsPerMeterX(), image.dotsPerMeterY())) {
    options.aspect_x = 2;
    options.aspect_y = 1;
  }
  return {};
}

// The image's colour numbers and palette: an indexed image by its colour table (its indices
// kept when the table has at most 16 entries), any other by its colours; reduced to 16 colours
// of levels first when `quantize`. The clear pixels (alpha below 128, a clear colour table entry
// as the plug-in reads a transparent colour) take one colour number, transparent.
pi::Result<picture_colours::Numbered> numbered(const QImage& image, bool quantize) {
  const auto width = static_cast<unsigned>(image.width());
  const auto height = static_cast<unsigned>(image.height());
  QImage indexed = image;
  if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
    indexed = image.convertToFormat(QImage::Format_Indexed8);
  }
  if (indexed.format() == QImage::Format_Indexed8 && !quantize) {
    std::vector<picture_colours::Rgb> palette;
    std::vector<uint8_t> alpha;
    for (const QRgb c : indexed.colorTable()) {
      palette.push_back({static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                         static_cast<uint8_t>(qBlue(c))});
      alpha.push_back(static_cast<uint8_t>(qAlpha(c)));
    }
    return picture_colours::from_indexed(width, height, indexed.constBits(),
                                         static_cast<std::size_t>(indexed.bytesPerLine()), palette,
                                         alpha);
  }
  const bool clear = image.hasAlphaChannel();
  const QImage rgb = image.convertToFormat(clear ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  if (rgb.isNull()) {
    return pi::Fault{pi::Fault::Kind::no_memory, "not enough memory for the picture's colours"};
  }
  const auto stride = static_cast<std::size_t>(rgb.bytesPerLine());
  if (quantize) {
    return picture_colours::quantized(width, height, rgb.constBits(), stride, clear ? 4 : 3);
  }
  return clear ? picture_colours::from_rgba(width, height, rgb.constBits(), stride)
               : picture_colours::from_colours(width, height, rgb.constBits(), stride);
}

}  // namespace

bool PiHandler::canRead(QIODevice* device) {
  if (device == nullptr) return false;
  const QByteArray head = device->peek(MAGIC_SPAN);
  return head.size() > 2 && head[0] == 'P' && head[1] == 'i' &&
         std::memchr(head.constData() + 2, 0x1a, static_cast<size_t>(head.size() - 2)) != nullptr;
}

bool PiHandler::canRead() const {
  if (picture_read_) return false;
  if (header_ == Header::read) return true;
  if (header_ == Header::unread && canRead(device())) {
    const_cast<PiHandler*>(this)->setFormat("pi");
    return true;
  }
  return false;
}

bool PiHandler::read_device(qint64 size) const {
  QIODevice* in = device();
  if (in == nullptr) return false;
  while (bytes_.size() < size) {
    // In doubling steps: the bound is far beyond most files, and is never taken at once.
    const qint64 had = bytes_.size();
    const qint64 step = std::min(std::max<qint64>(had, FIRST_HEADER_READ), size - had);
    bytes_.resize(static_cast<qsizetype>(had + step));
    const qint64 got = in->read(bytes_.data() + had, step);
    bytes_.resize(static_cast<qsizetype>(had + (got > 0 ? got : 0)));
    if (got <= 0) return false;
  }
  return true;
}

bool PiHandler::read_header() const {
  if (header_ != Header::unread) return header_ == Header::read;
  header_ = Header::failed;
  try {
    int status = PI_SHORT_FILE;
    for (qint64 want = FIRST_HEADER_READ;; want *= 2) {
      const qint64 limit = static_cast<qint64>(PI_MAX_INPUT_BYTES) + 1;
      const bool more = read_device(want < limit ? want : limit);
      status = pi_read_info(bytes_.constData(), static_cast<size_t>(bytes_.size()), &info_);
      if (status != PI_SHORT_FILE || !more || want >= limit) break;
    }
    if (status != PI_OK) {
      warn("the header cannot be read", status_text(status));
      return false;
    }
    comment_ = QByteArray(info_.comment, static_cast<qsizetype>(info_.comment_size));
    info_.comment = nullptr;
    header_ = Header::read;
    return true;
  } catch (...) {
    warn("the header cannot be read", "not enough memory");
    return false;
  }
}

QVector<QPair<QString, QString>> PiHandler::fields() const {
  QVector<QPair<QString, QString>> out;
  out.append({QStringLiteral("Description"), comment_text(comment_)});
  if (info_.has_position) {
    out.append({QStringLiteral("Position"), QStringLiteral("%1,%2").arg(info_.x).arg(info_.y)});
  }
  if (comment_bytes(out[0].second) != comment_) {
    out.append(
        {QLatin1String(COMMENT_BYTES_KEY), QString::fromLatin1(comment_.toPercentEncoding())});
  }
  if (info_.transparent >= 0) {
    out.append({QStringLiteral("Transparent"), QString::number(info_.transparent)});
  }
  out.append(
      {QStringLiteral("Aspect"), QStringLiteral("%1,%2").arg(info_.aspect_x).arg(info_.aspect_y)});
  return out;
}

QString PiHandler::description() const {
  QStringList pairs;
  for (const auto& [key, value] : fields()) pairs.append(key + QStringLiteral(": ") + value);
  return pairs.join(QStringLiteral("\n\n"));
}

namespace {

// Whether the reader's allocation limit (Qt 6's, in megabytes; 0 for none) leaves room for an
// 8-bit picture of this size: one byte a pixel, each row padded to 4 bytes as QImage keeps it.
bool within_allocation_limit(unsigned width, unsigned height) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  const int limit = QImageReader::allocationLimit();
  if (limit <= 0) return true;
  const std::uint64_t bytes = (std::uint64_t{width} + 3) / 4 * 4 * height;
  return bytes <= std::uint64_t(limit) * 1024 * 1024;
#else
  (void)width;
  (void)height;
  return true;
#endif
}

}  // namespace

bool PiHandler::read(QImage* image) {
  if (image == nullptr || picture_read_ || !read_header()) return false;
  try {
    // The image is made first, from the header's size: a picture larger than the reader allows
    // (Qt 6's allocation limit) or than memory holds is refused before its body is read. The
    // picture decodes straight into its rows.
    const int width = static_cast<int>(info_.width);
    const int height = static_cast<int>(info_.height);
    QImage out;
    if (within_allocation_limit(info_.width, info_.height)) {
      out = QImage(width, height, QImage::Format_Indexed8);
    }
    if (out.isNull()) {
      warn("the picture cannot be read", "a " + std::to_string(width) + " x " +
                                             std::to_string(height) +
                                             " picture is more than the reader may take");
      return false;
    }
    read_device(static_cast<qint64>(PI_MAX_INPUT_BYTES) + 1);
    unsigned lines_from_file = 0;
    const int status =
        pi_decode_into(bytes_.constData(), static_cast<size_t>(bytes_.size()), nullptr,
                       PI_COLOUR_NUMBERS, out.bits(), static_cast<size_t>(out.bytesPerLine()),
                       static_cast<size_t>(out.sizeInBytes()), nullptr, &lines_from_file);
    if (status != PI_OK && status != PI_SHORT_BODY) {
      warn("the picture cannot be read", status_text(status));
      return false;
    }
    QVector<QRgb> table;
    for (const auto& level : info_.palette) {
      table.append(qRgb(pi::level_to_8bit(level[0]), pi::level_to_8bit(level[1]),
                        pi::level_to_8bit(level[2])));
    }
    // The transparent colour is left undrawn by the program's loads, which look at its low four
    // bits alone.
    if (info_.transparent >= 0) {
      QRgb& clear = table[info_.transparent & 15];
      clear = qRgba(qRed(clear), qGreen(clear), qBlue(clear), 0);
    }
    out.setColorTable(table);
    if (info_.aspect_x == 2 && info_.aspect_y == 1) {
      out.setDotsPerMeterX(ACROSS_DOTS_PER_METRE);
      out.setDotsPerMeterY(DOWN_DOTS_PER_METRE);
    }
    for (const auto& [key, value] : fields()) {
      if (!value.isEmpty()) out.setText(key, value);
    }
    *image = out;
    picture_read_ = true;
    // A cut file gives the picture as the program's load shows it, and fails the read, as Qt's
    // own readers do with a cut file: QImageReader::read(QImage*) leaves the image, read() gives
    // a null one.
    if (status == PI_SHORT_BODY) {
      warn("the picture is cut short", status_text(status) + ": " +
                                           std::to_string(lines_from_file) + " of " +
                                           std::to_string(height) + " lines come from the file");
      return false;
    }
    return true;
  } catch (...) {
    warn("the picture cannot be read", "not enough memory");
    return false;
  }
}

bool PiHandler::write(const QImage& image) {
  try {
    pi::Result<picture_colours::Numbered> made =
        pi::Fault{pi::Fault::Kind::usage, "the image is empty"};
    if (!image.isNull()) made = numbered(image, quantize_);
    QByteArray comment;
    pi_encode_options options;
    const pi::Result<void> ready =
        made ? encode_options(image, write_description_, comment, options) : made.error();
    if (!ready) {
      warn("the image cannot be written as a Pi picture", ready.error().message);
      return false;
    }
    if (made->transparent >= 0 && (options.transparent & 15) != made->transparent) {
      // The clear pixels' own number is the transparent colour; the text Transparent names
      // one for a picture without clear pixels, or the number as a file named it (above 15,
      // its low four bits the colour).
      options.transparent = made->transparent;
    }
    const picture_colours::Numbered& picture = *made;
    const pi_image in = picture_colours::pi_image_of(picture);
    void* data = nullptr;
    size_t size = 0;
    const int status = picture_colours::encode_keeping_transparent(in, options, &data, &size);
    if (status != PI_OK) {
      warn("the image cannot be written as a Pi picture", status_text(status));
      return false;
    }
    const qint64 written =
        device()->write(static_cast<const char*>(data), static_cast<qint64>(size));
    pi_free(data);
    if (written != static_cast<qint64>(size)) {
      warn("the picture cannot be written", device()->errorString().toStdString());
      return false;
    }
    return true;
  } catch (...) {
    warn("the image cannot be written as a Pi picture", "not enough memory");
    return false;
  }
}

QVariant PiHandler::option(ImageOption option) const {
  if (option == SubType || option == SupportedSubTypes) {
    if (option == SubType) return quantize_ ? QUANTIZED : EXACT;
    return QVariant::fromValue(QList<QByteArray>{EXACT, QUANTIZED});
  }
  if (!supportsOption(option) || !read_header()) return {};
  switch (option) {
    case Size:
      return QSize(static_cast<int>(info_.width), static_cast<int>(info_.height));
    case ImageFormat:
      return QImage::Format_Indexed8;
    case Description:
      return description();

    default:
      return {};
  }
}

void PiHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == Description) write_description_ = value.toString();
  if (option == SubType) quantize_ = value.toByteArray() == QUANTIZED;
}

bool PiHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == Description || option == SubType ||
         option == SupportedSubTypes;
}
