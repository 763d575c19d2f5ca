/*
 * Turns an icon's path, colour and stroke width into an image URL, and turns that URL back into
 * pixels when the engine asks for it. `source` writes the parts in the order `requestImage` splits
 * them, so the two must change together. `create` has to run before a URL can be drawn, since it
 * registers the provider.
 */
#include "qt/icon_images.hpp"

#include "qt/stroke_icon.hpp"

#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QUrl>

#include <algorithm>

namespace vellumtide::desktop::qt {

namespace {

constexpr const char* provider_name = "icon";
// No item shows an icon larger than this; a bigger request is drawn at it rather than filling memory.
constexpr int largest_side = 512;

/// Draws "STROKE/AARRGGBB/PATH" (the path percent-encoded) at the size asked for.
class IconProvider final : public QQuickImageProvider {
public:
    IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    // For "2/ffff0000/M3%206h18" the first two slashes give stroke 2, opaque red and the path "M3
    // 6h18". An id with fewer than two slashes yields a transparent picture, and a stroke that is
    // no number is drawn as 0.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        const qsizetype first = id.indexOf(u'/');
        const qsizetype second = first < 0 ? -1 : id.indexOf(u'/', first + 1);
        // Without a usable requested size the picture is 24 x 24; a request of 2000 x 100 is
        // bounded to 512 x 100.
        QSize side = requested.isValid() && !requested.isEmpty() ? requested : QSize(24, 24);
        side = side.boundedTo(QSize(largest_side, largest_side));
        QImage image;
        if (second < 0) {
            image = QImage(side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        } else {
            bool ok = false;
            const double stroke = id.first(first).toDouble(&ok);
            const QColor color = QColor::fromRgba(id.sliced(first + 1, second - first - 1).toUInt(nullptr, 16));
            const QString path = QUrl::fromPercentEncoding(id.sliced(second + 1).toUtf8());
            image = stroke_icon(path, color, ok ? std::clamp(stroke, 0.0, 24.0) : 0.0, side);
        }
        if (size != nullptr) *size = image.size();
        return image;
    }
};

}  // namespace

IconImages* IconImages::create(QQmlEngine* qml, QJSEngine*) {
    // The engine owns the provider once it is added, so nothing here deletes it.
    if (qml != nullptr && qml->imageProvider(QString::fromLatin1(provider_name)) == nullptr)
        qml->addImageProvider(QString::fromLatin1(provider_name), new IconProvider);
    return new IconImages(nullptr);
}

QString IconImages::source(const QString& path, const QColor& color, double stroke) const {
    return QStringLiteral("image://%1/%2/%3/%4")
        .arg(QString::fromLatin1(provider_name), QString::number(stroke), QString::number(color.rgba(), 16),
             QString::fromLatin1(QUrl::toPercentEncoding(path)));
}

}  // namespace vellumtide::desktop::qt
