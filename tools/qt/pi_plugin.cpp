/*
 * Answers Qt by format name or, without one, by the device's state and first bytes, then makes
 * handlers bound to the device.
 */
#include "pi_plugin.h"

#include "pi_handler.h"

QImageIOPlugin::Capabilities PiPlugin::capabilities(QIODevice* device,
                                                    const QByteArray& format) const {
  if (format == "pi") return Capabilities(CanRead | CanWrite);
  if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
  Capabilities capabilities;
  // The check peeks, so the bytes stay on the device for the handler or another plug-in to read.
  if (device->isReadable() && PiHandler::canRead(device)) capabilities |= CanRead;
  if (device->isWritable()) capabilities |= CanWrite;
  return capabilities;
}

QImageIOHandler* PiPlugin::create(QIODevice* device, const QByteArray& format) const {
  QImageIOHandler* handler = new PiHandler;
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}
