// Reading and writing one Pi picture on a Qt device through libpi.
//
// A picture reads into an 8-bit indexed QImage: the pixel is its colour number, the colour
// table the picture's 16 colours (each 4-bit level x 17, as pitool's PNGs), the transparent
// colour's entry clear; aspect 2,1 (the 200-line display's tall pixels) as half as many dots per
// metre down as across. The header's fields are the image's texts, and are given before any
// pixel is decoded through option(Description):
//   Description     the comment as text (UTF-8 when it is, else Shift-JIS)
//   Comment-Bytes   the comment's bytes, percent-encoded, when the text would not give them back
//   Position        "X,Y", when the file has a position record
//   Transparent     the transparent colour's number, when the file names one
//   Aspect          "N,M", the two aspect bytes
// The same texts, from the image or set on the QImageWriter, are written into the header, so a
// read then a write keeps the comment's bytes and every field; the subtype "quantized" reduces
// an image of many colours to 16 first.
//
// The handler lives inside other programs: a bad file is refused with the library's status in
// the logging category imageformats.pi (the reader's own error says only that the data could
// not be read), a cut file gives its picture and a failed read as Qt's own readers do, and
// nothing is thrown out of it.
#pragma once

#include <pi/pi.h>

#include <QByteArray>
#include <QImageIOHandler>
#include <QPair>
#include <QString>
#include <QVector>

class PiHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool write(const QImage& image) override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;
  bool supportsOption(ImageOption option) const override;

  // The device's next bytes begin as a Pi file does: "Pi", then the 0x1a that ends the comment
  // within the first 2,049 bytes (as the MIME type's magic has it).
  static bool canRead(QIODevice* device);

 private:
  enum class Header { unread, read, failed };
  // Reads the device until its bytes hold the whole header, keeping them for the read.
  bool read_header() const;
  // Appends the device's bytes to bytes_ until it holds `size` or the device ends.
  bool read_device(qint64 size) const;
  // The header's fields as the image's texts, key and value.
  QVector<QPair<QString, QString>> fields() const;
  // The same as Qt's reader parses them into texts: "Key: value" pairs with a blank line between.
  QString description() const;

  mutable Header header_ = Header::unread;
  bool picture_read_ = false;  // a file holds one picture: nothing more to read after it
  mutable QByteArray bytes_;   // the device's bytes read so far, from the file's start
  mutable pi_info info_{};     // its comment pointer is not kept: comment_ holds it
  mutable QByteArray comment_;
  QString write_description_;  // the texts set on the writer
  bool quantize_ = false;      // the writer's subtype "quantized": any colours reduced to 16
};
