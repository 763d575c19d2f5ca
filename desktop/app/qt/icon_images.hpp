#pragma once
// The stroke icons' pictures as the app's QML module offers them: `IconImages.source(path, color, stroke)` names
// the picture of one icon, which the engine's "icon" image provider draws once and every Image of that name then
// shares (the pixmap cache, the texture atlas).

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class IconImages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    /// The engine's one object; it gives the engine its "icon" image provider.
    static IconImages* create(QQmlEngine* qml, QJSEngine* js);

    /// The image URL of `path` (SVG path data on a 24 x 24 grid) stroked `stroke` units wide in `color`.
    Q_INVOKABLE QString source(const QString& path, const QColor& color, double stroke) const;

private:
    // Made only through `create`, which the engine calls: a default constructor would be chosen over it.
    explicit IconImages(QObject* parent) : QObject(parent) {}
};

}  // namespace vellumtide::desktop::qt
