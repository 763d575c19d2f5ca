// Where a remembered window may stand again, and the fallback shape of a translucent window.

#include "shell/window_spot.hpp"
#include "qt/shaped_window.hpp"

#include <QGuiApplication>
#include <QRegion>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <string>

// Xlib's macros clash with Qt's names: after every Qt header.
#include <X11/Xlib.h>

namespace vellumtide::desktop::shell {

using qt::rounded_region;
namespace {

/// Whether a compositing manager blends windows: on X11 one owns the screen's "_NET_WM_CM_S<n>" selection;
/// other window systems (and no window system) are taken as blending.
bool windows_blended() {
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) return true;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    return XGetSelectionOwner(display, atom) != 0;
#else
    return true;
#endif
}

/// A screen as QML hands it: an object with the four numbers; empty when one is missing.
QRect screen_rect(const QJSValue& screen) {
    const QJSValue x = screen.property(QStringLiteral("virtualX"));
    const QJSValue y = screen.property(QStringLiteral("virtualY"));
    const QJSValue w = screen.property(QStringLiteral("width"));
    const QJSValue h = screen.property(QStringLiteral("height"));
    if (!x.isNumber() || !y.isNumber() || !w.isNumber() || !h.isNumber()) return {};
    return {x.toInt(), y.toInt(), w.toInt(), h.toInt()};
}

}  // namespace

WindowSpot::WindowSpot(QObject* parent) : QObject(parent) {}

QPoint WindowSpot::spot(QPoint wanted, QSize size, const QList<QRect>& screens, QRect fallback) {
    const int px = wanted.x();
    const int py = wanted.y();
    for (const QRect& s : screens) {
        if (s.isEmpty()) continue;
        if (px + size.width() > s.x() + margin && px < s.x() + s.width() - margin && py >= s.y() &&
            py < s.y() + s.height() - margin)
            return wanted;
    }
    // max after min: a window larger than the screen keeps its left or top edge on it.
    const int x = std::max(fallback.x(), std::min(fallback.x() + fallback.width() - size.width(), px));
    const int y = std::max(fallback.y(), std::min(fallback.y() + fallback.height() - size.height(), py));
    return {x, y};
}

QPoint WindowSpot::spot(int px, int py, int w, int h, const QJSValue& screens, const QJSValue& fallback) const {
    QList<QRect> rects;
    const int count = screens.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < count; ++i) rects.push_back(screen_rect(screens.property(static_cast<quint32>(i))));
    return spot(QPoint(px, py), QSize(w, h), rects, screen_rect(fallback));
}

bool WindowSpot::shapeTranslucentWindow(QObject* window, const QRectF& shape) const {
    auto* target = qobject_cast<QWindow*>(window);
    if (target == nullptr) return false;
    if (windows_blended()) {
        if (!target->mask().isEmpty()) target->setMask(QRegion());
        return false;
    }
    const QRect r = shape.toAlignedRect();
    target->setMask(rounded_region(r.width(), r.height(), std::min(r.width(), r.height()) / 2.0).translated(r.topLeft()));
    return true;
}

}  // namespace vellumtide::desktop::shell
