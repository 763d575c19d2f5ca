#pragma once
// `WindowSpot`: where a window that remembers its place may stand on the screens, and the pill-shaped clip that
// stands in for a translucent window's blending where the window system blends none.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QJSValue>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::shell {

class WindowSpot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    /// How much of a window's title bar must stay on a screen, across and above its bottom edge.
    static constexpr int margin = 80;

    /// Where a window of `size` wanted at `wanted` (virtual desktop pixels) goes: there, when some screen of
    /// `screens` (in order) keeps more than `margin` of it across and its top edge on the screen with more than
    /// `margin` below it; else clamped into `fallback`, each coordinate moved only when it is out of range and
    /// the top-left edge winning for a window larger than the screen.
    [[nodiscard]] static QPoint spot(QPoint wanted, QSize size, const QList<QRect>& screens, QRect fallback);

    explicit WindowSpot(QObject* parent = nullptr);

    /// `spot` for QML: `screens` an array, each screen (and `fallback`) an object with `virtualX`, `virtualY`,
    /// `width` and `height` (the entries of `Qt.application.screens`, a window's `Screen`); returns the point to
    /// move the window to.
    Q_INVOKABLE QPoint spot(int px, int py, int w, int h, const QJSValue& screens, const QJSValue& fallback) const;

    /// Where nothing blends translucent windows (an X server without a compositing manager), clips `window` to
    /// the pill `shape` (window coordinates, ends rounded), so the desktop shows around it instead of black;
    /// where windows are blended, clears any clip. True when it clipped.
    Q_INVOKABLE bool shapeTranslucentWindow(QObject* window, const QRectF& shape) const;
};

}  // namespace vellumtide::desktop::shell
