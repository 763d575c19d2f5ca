#pragma once
// Pictures the tests hand the program as a phone sends them: a PNG of one colour, and the text the scripted phone's
// commands take for bytes.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <string>

namespace vellumtide::desktop::test {

/// A PNG picture of `width` x `height` filled with `colour`.
inline QByteArray png_of(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

/// `bytes` as the scripted phone's commands write bytes.
inline std::string script_bytes(const QByteArray& bytes) { return "base64:" + bytes.toBase64().toStdString(); }

}  // namespace vellumtide::desktop::test
