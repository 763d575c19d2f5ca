#pragma once
// A window cut to a rounded shape. Without a compositing manager an X11 window has no see-through pixels: its
// transparent corners would show as black. The cut makes small floating windows (the laser dot, the island,
// the shelf) keep their outline either way.

#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::qt {

class ShapedWindow : public QQuickWindow {
    Q_OBJECT
    QML_ELEMENT
    /// The corner radius of the shape; below 0 the window is not cut. Half the shorter side or more: an ellipse.
    Q_PROPERTY(qreal shapeRadius READ shapeRadius WRITE setShapeRadius NOTIFY shapeRadiusChanged)
    /// How far the shape lies inside the window's edges on every side.
    Q_PROPERTY(int shapeInset READ shapeInset WRITE setShapeInset NOTIFY shapeInsetChanged)

public:
    explicit ShapedWindow(QWindow* parent = nullptr);

    [[nodiscard]] qreal shapeRadius() const { return m_shape_radius; }
    void setShapeRadius(qreal radius);
    [[nodiscard]] int shapeInset() const { return m_shape_inset; }
    void setShapeInset(int inset);

Q_SIGNALS:
    void shapeRadiusChanged();
    void shapeInsetChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyShape();

    qreal m_shape_radius = -1;
    int m_shape_inset = 0;
};

/// The region of a `width` x `height` window, `inset` inside its edges, with corners of `radius` (an ellipse at
/// half the shorter side).
[[nodiscard]] QRegion rounded_region(int width, int height, qreal radius, int inset = 0);

}  // namespace vellumtide::desktop::qt
