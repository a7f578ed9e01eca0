// The Qt image-format plug-in for Pi pictures: Qt's image reader and writer find it by the
// format name "pi" and the MIME type image/x-pi, or by the file's first bytes.
#pragma once

#include <QImageIOPlugin>

class PiPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "pi.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
