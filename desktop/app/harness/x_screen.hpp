#pragma once
// What an X server's screen shows, read back for tests that look at the program's windows.

#include <QColor>
#include <QImage>
#include <QSysInfo>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>

namespace vellumtide::desktop::test {

/// The pixel of the root window at (`x`, `y`); an invalid colour when it cannot be read.
[[nodiscard]] inline QColor screen_pixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    const QColor colour = QColor::fromRgb(static_cast<QRgb>(XGetPixel(image, 0, 0)) | 0xFF000000u);
    XDestroyImage(image);
    return colour;
}

/// The root window's `width` x `height` from (`left`, `top`) as a picture; a null image when it cannot be read.
[[nodiscard]] inline QImage screen_picture(Display* display, int left, int top, int width, int height) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    QImage picture(width, height, QImage::Format_RGB32);
    // A 24-bit screen's pixels are already 0x00RRGGBB words in this machine's order: read row by row, not through
    // a call per pixel, which costs a tenth of a second a screen and is paid many times by every settled picture.
    const int own_order = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst;
    const bool words = image->bits_per_pixel == 32 && image->byte_order == own_order && image->red_mask == 0xFF0000u &&
                       image->green_mask == 0xFF00u && image->blue_mask == 0xFFu;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        if (words) {
            const auto* from = reinterpret_cast<const std::uint32_t*>(
                image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
            for (int x = 0; x < width; ++x) line[x] = static_cast<QRgb>(from[x]) | 0xFF000000u;
        } else {
            for (int x = 0; x < width; ++x) line[x] = static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u;
        }
    }
    XDestroyImage(image);
    return picture;
}

/// The root window's top-left `width` x `height` as a picture; a null image when it cannot be read.
[[nodiscard]] inline QImage screen_picture(Display* display, int width, int height) {
    return screen_picture(display, 0, 0, width, height);
}

}  // namespace vellumtide::desktop::test
