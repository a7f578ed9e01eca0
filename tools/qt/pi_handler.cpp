#include "pi_handler.h"

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QVariant>
#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "libpi/levels.h"
#include "tools/picture_colours/picture_colours.h"

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#else
#include <QTextCodec>
#endif

namespace {

// How far the comment's end may lie for the first bytes to be taken for a Pi file.
constexpr qint64 MAGIC_SPAN = 2049;
// The first read for a header; a longer header is read on in doubling steps.
constexpr qint64 FIRST_HEADER_READ = 4096;

void warn(const char* what, const std::string& why) {
  qWarning("pi: %s: %s", what, why.c_str());
}

// "PI_NOT_PI (-31): not a Pi file", as pitool names a status.
std::string status_text(int status) {
  return std::string(pi_status_name(status)) + " (" + std::to_string(status) +
         "): " + pi_status_message(status);
}

// The comment's bytes as text: UTF-8 when they are, else Shift-JIS (the PC-9801's own text, in
// Windows' form with NEC's additions), else one character a byte.
QString comment_text(const QByteArray& bytes) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  for (const char* name : {"windows-31j", "Shift_JIS"}) {
    QStringDecoder sjis(name, QStringDecoder::Flag::Stateless);
    if (!sjis.isValid()) continue;
    text = sjis.decode(bytes);
    if (!sjis.hasError() && !text.contains(QChar::ReplacementCharacter)) return text;
  }
#else
  for (const char* name : {"UTF-8", "windows-31j", "Shift_JIS"}) {
    QTextCodec* codec = QTextCodec::codecForName(name);
    if (codec == nullptr) continue;
    QTextCodec::ConverterState state;
    QString text = codec->toUnicode(bytes.constData(), int(bytes.size()), &state);
    if (state.invalidChars == 0 && !text.contains(QChar::ReplacementCharacter)) return text;
  }
#endif
  return QString::fromLatin1(bytes);
}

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
bool encode_options(const QImage& image, const QString& description, QByteArray& comment,
                    pi_encode_options& options, std::string& error) {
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
  comment = text("Description", found).toUtf8();
  if (comment.contains('\x1a') || comment.contains('\0')) {
    error = "the comment holds a byte 0x1a or 0x00, which would end it";
    return false;
  }
  options.comment = comment.constData();
  options.comment_size = static_cast<size_t>(comment.size());
  int n[2];
  const QString position = text("Position", found);
  if (found) {
    if (!numbers_of(position, 2, 65535, n)) {
      error = "the text Position is not X,Y of 0 to 65535: \"" + position.toStdString() + "\"";
      return false;
    }
    options.x = n[0];
    options.y = n[1];
    options.has_position = 1;
  }
  const QString transparent = text("Transparent", found);
  if (found) {
    if (!numbers_of(transparent, 1, 15, n)) {
      error =
          "the text Transparent is not a colour of 0 to 15: \"" + transparent.toStdString() + "\"";
      return false;
    }
    options.transparent = n[0];
  }
  const QString aspect = text("Aspect", found);
  if (found) {
    if (!numbers_of(aspect, 2, 255, n)) {
      error = "the text Aspect is not N,M of 0 to 255: \"" + aspect.toStdString() + "\"";
      return false;
    }
    options.aspect_x = static_cast<unsigned>(n[0]);
    options.aspect_y = static_cast<unsigned>(n[1]);
  }
  return true;
}

// The image's colour numbers and palette: an indexed image by its colour table (its indices
// kept when the table has at most 16 entries), any other by its colours.
bool numbered(const QImage& image, picture_colours::Numbered& out, std::string& error) {
  const auto width = static_cast<unsigned>(image.width());
  const auto height = static_cast<unsigned>(image.height());
  QImage indexed = image;
  if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
    indexed = image.convertToFormat(QImage::Format_Indexed8);
  }
  if (indexed.format() == QImage::Format_Indexed8) {
    std::vector<picture_colours::Rgb> palette;
    const auto table = indexed.colorTable();
    for (int i = 0; i < table.size(); ++i) {
      if (qAlpha(table[i]) != 255) {
        error = "colour table entry " + std::to_string(i) +
                " is not opaque, and a Pi picture's colours are (the text Transparent names "
                "a colour to leave undrawn)";
        return false;
      }
      palette.push_back({static_cast<uint8_t>(qRed(table[i])),
                         static_cast<uint8_t>(qGreen(table[i])),
                         static_cast<uint8_t>(qBlue(table[i]))});
    }
    return picture_colours::from_indexed(width, height, indexed.constBits(),
                                         static_cast<std::size_t>(indexed.bytesPerLine()), palette,
                                         out, error);
  }
  if (image.hasAlphaChannel()) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
      for (int x = 0; x < argb.width(); ++x) {
        if (qAlpha(row[x]) != 255) {
          error = "pixel " + std::to_string(x) + "," + std::to_string(y) +
                  " is not opaque, and a Pi picture's colours are (the text Transparent names "
                  "a colour to leave undrawn)";
          return false;
        }
      }
    }
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  if (rgb.isNull()) {
    error = "not enough memory for the picture's colours";
    return false;
  }
  return picture_colours::from_colours(width, height, rgb.constBits(),
                                       static_cast<std::size_t>(rgb.bytesPerLine()), out, error);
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

bool PiHandler::read(QImage* image) {
  if (image == nullptr || picture_read_ || !read_header()) return false;
  pi_info info{};
  try {
    // The image is made first, from the header's size: a picture larger than the reader allows
    // (Qt 6's allocation limit) or than memory holds is refused before its body is read.
    const int width = static_cast<int>(info_.width);
    const int height = static_cast<int>(info_.height);
    QImage out;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const bool made = allocateImage(QSize(width, height), QImage::Format_Indexed8, &out);
#else
    out = QImage(width, height, QImage::Format_Indexed8);
    const bool made = !out.isNull();
#endif
    if (!made) {
      warn("the picture cannot be read", "a " + std::to_string(width) + " x " +
                                             std::to_string(height) +
                                             " picture is more than the reader may take");
      return false;
    }
    read_device(static_cast<qint64>(PI_MAX_INPUT_BYTES) + 1);
    // Straight into the image's rows, one byte a pixel at its stride.
    unsigned lines_from_file = 0;
    const int status =
        pi_decode_into(bytes_.constData(), static_cast<size_t>(bytes_.size()), nullptr,
                       PI_COLOUR_NUMBERS, out.bits(), static_cast<size_t>(out.bytesPerLine()),
                       static_cast<size_t>(out.sizeInBytes()), &info, &lines_from_file);
    if (status == PI_SHORT_BODY) {
      warn("the picture is cut short",
           status_text(status) + ": " + std::to_string(lines_from_file) + " of " +
               std::to_string(info.height) + " lines come from the file");
    } else if (status != PI_OK) {
      warn("the picture cannot be read", status_text(status));
    }
    if (status != PI_OK) return false;
    QVector<QRgb> table;
    for (const auto& level : info.palette) {
      table.append(qRgb(pi::level_to_8bit(level[0]), pi::level_to_8bit(level[1]),
                        pi::level_to_8bit(level[2])));
    }
    out.setColorTable(table);
    for (const auto& [key, value] : fields()) {
      if (!value.isEmpty()) out.setText(key, value);
    }
    *image = out;
    picture_read_ = true;
    return true;
  } catch (...) {
    warn("the picture cannot be read", "not enough memory");
    return false;
  }
}

bool PiHandler::write(const QImage& image) {
  try {
    std::string error;
    picture_colours::Numbered picture;
    QByteArray comment;
    pi_encode_options options;
    if (image.isNull()) {
      error = "the image is empty";
    } else if (numbered(image, picture, error)) {
      encode_options(image, write_description_, comment, options, error);
    }
    if (!error.empty()) {
      warn("the image cannot be written as a Pi picture", error);
      return false;
    }
    const pi_image in = picture_colours::pi_image_of(picture);
    void* data = nullptr;
    size_t size = 0;
    const int status = pi_encode(&in, &options, &data, &size);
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
}

bool PiHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == Description;
}
