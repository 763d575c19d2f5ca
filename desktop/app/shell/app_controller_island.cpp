// The island window's state: its fallback shape where translucent windows are not blended.

#include "shell/app_controller.hpp"
#include "qt/shaped_window.hpp"

#include <QGuiApplication>
#include <QRect>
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

}  // namespace

bool AppController::shapeTranslucentWindow(QObject* window, const QRectF& shape) {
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
