#pragma once
// What an X server's screen shows, read back for tests that look at the program's windows.

#include <QColor>
#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vellumtide::desktop::test {

/// The pixel of the root window at (`x`, `y`); an invalid colour when it cannot be read.
[[nodiscard]] inline QColor screen_pixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    const QColor colour = QColor::fromRgb(static_cast<QRgb>(XGetPixel(image, 0, 0)) | 0xFF000000u);
    XDestroyImage(image);
    return colour;
}

/// The root window's top-left `width` x `height` as a picture; a null image when it cannot be read.
[[nodiscard]] inline QImage screen_picture(Display* display, int width, int height) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
    XDestroyImage(image);
    return picture;
}

}  // namespace vellumtide::desktop::test
