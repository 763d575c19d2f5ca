/*
 * Keeps a window's mask in step with its radius, inset and size: a change of any of them rebuilds
 * the region from the current width and height.
 */
#include "qt/shaped_window.hpp"

#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <QResizeEvent>

#include <algorithm>

namespace vellumtide::desktop::qt {

QRegion rounded_region(int width, int height, qreal radius, int inset) {
    const int w = width - 2 * inset;
    const int h = height - 2 * inset;
    if (w <= 0 || h <= 0) return {};
    const qreal r = std::min(radius, std::min(w, h) / 2.0);
    if (r <= 0) return QRegion(inset, inset, w, h);
    // Only a square becomes an ellipse; 100 x 40 with radius 50 is clamped to 20 and becomes a bar
    // with half-round ends.
    if (r * 2 >= std::min(w, h) && w == h) return QRegion(inset, inset, w, h, QRegion::Ellipse);
    QPainterPath path;
    path.addRoundedRect(QRectF(inset, inset, w, h), r, r);
    return QRegion(path.toFillPolygon().toPolygon());
}

ShapedWindow::ShapedWindow(QWindow* parent) : QQuickWindow(parent) {}

void ShapedWindow::setShapeRadius(qreal radius) {
    // qFuzzyCompare is of little use at zero; the shift turns 0 into 2 and the default -1 into 1.
    if (qFuzzyCompare(radius + 2, m_shape_radius + 2)) return;
    m_shape_radius = radius;
    applyShape();
    Q_EMIT shapeRadiusChanged();
}

void ShapedWindow::setShapeInset(int inset) {
    if (inset == m_shape_inset) return;
    m_shape_inset = inset;
    applyShape();
    Q_EMIT shapeInsetChanged();
}

void ShapedWindow::resizeEvent(QResizeEvent* event) {
    QQuickWindow::resizeEvent(event);
    applyShape();
}

void ShapedWindow::applyShape() {
    setMask(m_shape_radius < 0 ? QRegion() : rounded_region(width(), height(), m_shape_radius, m_shape_inset));
}

}  // namespace vellumtide::desktop::qt
