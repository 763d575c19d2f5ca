/*
 * Runs a frameless top-level window whose caption, borders and maximise button are worked out from
 * mouse positions. Mouse events enter through `event`, go to `handleMouse`, and are sorted by
 * `hitTest`; what the window doesn't consume goes on to the QML scene. The hover and press state
 * of the maximise button is kept here for QML to draw. On X11 the window also watches native
 * events to report geometry.
 */
#include "qt/native_window.hpp"

#include "qt/appsupport.hpp"
#include "qt/store_value.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QtMath>

#include <xcb/xcb.h>

namespace vellumtide::desktop::qt {
namespace {

// Compares in scene coordinates, the same ones the mouse position uses. A null item, as a cleared
// QPointer gives, or an invisible one contains nothing.
bool contains(const QQuickItem* item, QPointF point) {
    return item != nullptr && item->isVisible() &&
           item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).contains(point);
}

// Client, caption and the maximise button give no edges, which `handleMouse` takes as nothing to
// resize.
Qt::Edges edges_of(NativeWindow::Hit hit) {
    using Hit = NativeWindow::Hit;
    switch (hit) {
    case Hit::Left: return Qt::LeftEdge;
    case Hit::Right: return Qt::RightEdge;
    case Hit::Top: return Qt::TopEdge;
    case Hit::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case Hit::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case Hit::Bottom: return Qt::BottomEdge;
    case Hit::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case Hit::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
    }
}

}  // namespace

NativeWindow::NativeWindow(QWindow* parent) : QQuickWindow(parent) {
    // Linux has no client-area extension over a system caption: the window is frameless.
    setFlags(flags() | Qt::FramelessWindowHint);
    // A transparent clear colour leaves the backdrop entirely to what QML draws.
    setColor(Qt::transparent);
    // Lets Qt drop the scene graph and graphics resources while the window is not shown, instead
    // of holding them for its next showing.
    setPersistentSceneGraph(false);
    setPersistentGraphics(false);
    connect(this, &QWindow::visibilityChanged, this, &NativeWindow::windowVisibilityChanged);
    // The filter reads XCB structures, so it is installed on that platform alone. The filter's
    // base class removes it from the application when this object is destroyed.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) QCoreApplication::instance()->installNativeEventFilter(this);
}

bool NativeWindow::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    // The handle is tested before `winId`, which would otherwise create a native window just to
    // compare its id, for example after `releaseAndTeardown`.
    if (type != QByteArrayLiteral("xcb_generic_event_t") || handle() == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as window managers do to report a move;
    // masking it accepts both kinds.
    if ((event->response_type & 0x7F) != XCB_CONFIGURE_NOTIFY) return false;
    if (static_cast<const xcb_configure_notify_event_t*>(message)->window != winId()) return false;
    // After Qt has taken the report in, so the window's geometry is the reported one.
    QMetaObject::invokeMethod(this, &NativeWindow::geometryReported, Qt::QueuedConnection);
    // The event is only observed: returning true would keep it from Qt, which needs it to update
    // the geometry.
    return false;
}

NativeWindow::~NativeWindow() {
    // The base's teardown changes the visibility once more, when this part is already gone.
    disconnect(this, &QWindow::visibilityChanged, this, &NativeWindow::windowVisibilityChanged);
    m_caption_holes.clear();
    m_maximize_button.clear();
}

// The frame styles (dark frame, Mica or Acrylic) are Windows window-manager attributes; the values are kept
// for QML and change nothing on Linux.
void NativeWindow::setBackdrop(bool on) { qt::store(m_backdrop, on, this, &NativeWindow::backdropChanged); }

void NativeWindow::setAcrylic(bool on) { qt::store(m_acrylic, on, this, &NativeWindow::acrylicChanged); }

void NativeWindow::setDarkFrame(bool on) { qt::store(m_dark_frame, on, this, &NativeWindow::darkFrameChanged); }

void NativeWindow::setCaptionHeight(double height) {
    if (qFuzzyCompare(height, m_caption_height)) return;
    m_caption_height = height;
    Q_EMIT captionHeightChanged();
}

void NativeWindow::setMaximizeButton(QQuickItem* button) {
    if (button == m_maximize_button.data()) return;
    m_maximize_button = button;
    Q_EMIT maximizeButtonChanged();
}

// Equal minimum and maximum sizes mean a fixed window, for which `hitTest` offers no borders.
bool NativeWindow::resizable() const { return minimumSize() != maximumSize(); }

// The order decides overlaps: borders win over the maximise button, the button over the caption,
// and holes over the caption. In a normal window 800 wide with a 48 high caption, (12, 3) is
// TopLeft, (400, 3) is Top, (400, 20) is Caption unless a hole covers it, and (400, 60) is Client.
NativeWindow::Hit NativeWindow::hitTest(QPointF point) const {
    // The borders: the top one as the caption's own band; the sides and the bottom where the window system
    // would give a framed window its frame.
    if (visibility() != QWindow::Maximized && visibility() != QWindow::FullScreen && resizable()) {
        // Corners reach 16 pixels along the top and bottom edges but only the 8 pixel band up the
        // sides, so (3, 12) is Left.
        const double corner = 2 * resize_band;
        const bool top = point.y() < resize_band;
        const bool bottom = point.y() >= height() - resize_band;
        if (top) {
            if (point.x() < corner) return Hit::TopLeft;
            if (point.x() >= width() - corner) return Hit::TopRight;
            return Hit::Top;
        }
        if (bottom) {
            if (point.x() < corner) return Hit::BottomLeft;
            if (point.x() >= width() - corner) return Hit::BottomRight;
            return Hit::Bottom;
        }
        if (point.x() < resize_band) return Hit::Left;
        if (point.x() >= width() - resize_band) return Hit::Right;
    }
    if (contains(m_maximize_button.data(), point)) return Hit::MaxButton;
    if (point.y() >= m_caption_height) return Hit::Client;
    for (const auto& hole : m_caption_holes)
        if (contains(hole.data(), point)) return Hit::Client;
    return Hit::Caption;
}

// Both flags share one signal, so they are set together and QML never sees a half-changed pair.
void NativeWindow::setMaximizeState(bool hovered, bool pressed) {
    if (hovered == m_maximize_hovered && pressed == m_maximize_pressed) return;
    m_maximize_hovered = hovered;
    m_maximize_pressed = pressed;
    Q_EMIT maximizeStateChanged();
}

// The cast holds because `event` passes only the four mouse types here.
bool NativeWindow::handleMouse(QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const Hit hit = hitTest(mouse->position());
    switch (event->type()) {
    case QEvent::MouseMove:
        if (mouse->buttons() == Qt::NoButton) {
            setMaximizeState(hit == Hit::MaxButton, false);
            // Hovering the button is consumed, so the QML item under it gets no hover of its own
            // and must follow `maximizeHovered`.
            return hit == Hit::MaxButton;
        }
        return m_maximize_pressed;  // a press on the button keeps the pointer until its release
    case QEvent::MouseButtonPress:
    // A double click on the button counts as another press, so two quick clicks toggle twice. On
    // the caption it toggles directly.
    case QEvent::MouseButtonDblClick:
        if (mouse->button() != Qt::LeftButton) return false;
        if (hit == Hit::MaxButton) {
            setMaximizeState(true, true);
            return true;
        }
        if (hit == Hit::Caption) {
            if (event->type() == QEvent::MouseButtonDblClick) toggleMaximized();
            else startSystemMove();
            return true;
        }
        if (const Qt::Edges edges = edges_of(hit); edges != Qt::Edges()) {
            startSystemResize(edges);
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease: {
        if (mouse->button() != Qt::LeftButton) return false;
        if (hit != Hit::MaxButton) {
            // Read before the reset. Letting go elsewhere cancels the click, and the release is
            // swallowed only if its press was taken here.
            const bool was_pressed = m_maximize_pressed;
            setMaximizeState(false, false);
            return was_pressed;
        }
        const bool was_pressed = m_maximize_pressed;
        setMaximizeState(true, false);
        // A release without a press of its own, such as a drag ending on the button, is consumed
        // but toggles nothing.
        if (was_pressed) toggleMaximized();
        return true;
    }
    default:
        return false;
    }
}

bool NativeWindow::event(QEvent* event) {
    appsupport::remember_window_engine(qmlEngine(this));
    switch (event->type()) {
    case QEvent::Close:
        // QML decides: the main window saves its state and is unloaded, or the application quits.
        event->accept();
        Q_EMIT closeRequested();
        return true;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        if (handleMouse(event)) return true;
        break;
    case QEvent::Leave:
        // No later move may arrive to clear the highlight once the pointer is outside.
        setMaximizeState(false, false);
        break;
    default:
        break;
    }
    return QQuickWindow::event(event);
}

// Holes are the caption's interactive items, where clicks must reach QML instead of moving the
// window. Null and repeated items are ignored.
void NativeWindow::addCaptionHole(QQuickItem* item) {
    if (item == nullptr) return;
    // The title bar's buttons are made again each time the first-run screens give way.
    m_caption_holes.removeIf([](const QPointer<QQuickItem>& hole) { return hole.isNull(); });
    for (const auto& hole : m_caption_holes)
        if (hole.data() == item) return;
    m_caption_holes.append(item);
}

void NativeWindow::removeCaptionHole(QQuickItem* item) {
    m_caption_holes.removeIf([item](const QPointer<QQuickItem>& hole) { return hole.isNull() || hole.data() == item; });
}

void NativeWindow::toggleMaximized() {
    if (visibility() == QWindow::Maximized) showNormal();
    else showMaximized();
}

void NativeWindow::bringToFront() {
    if (visibility() == QWindow::Minimized) {
        // Only the minimised flag is removed, so a window that was maximised before comes back
        // maximised.
        setWindowStates((windowStates() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
    } else if (!isVisible()) {
        showNormal();
    }
    // The offscreen platform stacks nothing and warns on every raise.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) raise();
    requestActivate();
}

// Zero means no time limit: the alert lasts until the window becomes active.
void NativeWindow::flash() { alert(0); }

// Item pointers go first, then graphics resources, and the native window last. The object itself
// survives and can be shown again.
void NativeWindow::releaseAndTeardown() {
    appsupport::remember_window_engine(qmlEngine(this));
    m_caption_holes.clear();
    m_maximize_button.clear();
    releaseResources();
    hide();
    destroy();
}

// False for an empty path, an empty grab or a failed write; the file's suffix picks the image
// format.
bool NativeWindow::grabToFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QImage image = grabWindow();
    return !image.isNull() && image.save(path);
}

}  // namespace vellumtide::desktop::qt
