/*
 * Decodes an image, shrinks it when needed and encodes it again as PNG in memory. Both failures
 * come back as error values.
 */
#include "qt/image_preview.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace vellumtide::desktop::qt {

image::ImageResult<std::vector<std::uint8_t>> png_preview(const std::vector<std::uint8_t>& image, int side) {
    using ImageError = desktop::image::ImageError;  // the parameter hides the namespace
    QImage decoded = QImage::fromData(image.data(), static_cast<int>(image.size()));
    if (decoded.isNull()) return std::unexpected(ImageError{ImageError::Kind::Unreadable, "not an image"});
    decoded = decoded.convertToFormat(QImage::Format_ARGB32);
    // An image of 1000 x 500 with `side` 200 becomes 200 x 100; one of 150 x 80 skips this, so
    // nothing is enlarged.
    if (decoded.width() > side || decoded.height() > side) {
        decoded = decoded.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!decoded.save(&buffer, "PNG")) return std::unexpected(ImageError{ImageError::Kind::Unwritable, "can't encode PNG"});
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

}  // namespace vellumtide::desktop::qt
