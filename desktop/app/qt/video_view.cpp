/*
 * Draws the newest picture of a stream and acts for the window around it. A push to the store
 * queues `frameArrived`, which updates the size and counter on the GUI thread and requests a
 * repaint; `updatePaintNode` then reads the store again and uploads a texture only if the serial
 * has changed. The store comes from the constructor or, for a view made by an engine, from
 * `classBegin`. Separately, `applyWindowIdentity` writes the window's class and icon, and is run
 * again whenever the values, the window, its visibility or its platform surface change.
 */
#include "qt/video_view.hpp"

#include "qt/engine_parts.hpp"
#include "qt/video_frames.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPlatformSurfaceEvent>
#include <QPixmap>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <memory>

namespace vellumtide::desktop::qt {
namespace {

/// A texture node that owns its texture itself, so replacing the texture is explicit.
class VideoNode final : public QSGSimpleTextureNode {
public:
    VideoNode() { setOwnsTexture(false); }
    ~VideoNode() override { delete texture(); }
    VideoNode(const VideoNode&) = delete;
    VideoNode& operator=(const VideoNode&) = delete;
};

// Edge lengths in pixels of the icon copies made in `applyWindowIdentity`.
constexpr std::array<int, 8> icon_sizes = {16, 20, 24, 32, 40, 48, 64, 256};

}  // namespace

// Without this flag the scene graph would never call `updatePaintNode`.
VideoView::VideoView(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

VideoView::VideoView(std::shared_ptr<videoframes::FrameStore> store, QQuickItem* parent) : VideoView(parent) {
    useStore(std::move(store));
}

// The store keeps a plain pointer to this view and may outlive it, so the entry has to go first.
VideoView::~VideoView() {
    if (m_store) m_store->remove_view(this);
}

// A store given to the constructor is kept; the engine's is looked up only when there is none.
void VideoView::classBegin() {
    QQuickItem::classBegin();
    // The engine's context is set by now, and no property has been given yet.
    if (!m_store) useStore(part_of<videoframes::FrameStore>(qmlEngine(this), videoframes::qml_part));
}

void VideoView::useStore(std::shared_ptr<videoframes::FrameStore> store) {
    m_store = std::move(store);
    if (!m_store) return;
    m_store->add_view(this);
    // Passes on the current stream name, since the store lists a new view with an empty one.
    m_store->set_view_stream(this, m_stream);
}

void VideoView::setStream(const QString& stream) {
    if (stream == m_stream) return;
    m_stream = stream;
    if (m_store) m_store->set_view_stream(this, stream);
    // Forces an upload at the next paint. The direct call below then shows what the new stream
    // already holds, without waiting for its next push.
    m_shown_serial = 0;
    Q_EMIT streamChanged();
    frameArrived();
}

// Counts refreshes, not distinct pictures: a dropped stream or a change of stream adds one too. If
// two pushes come before the GUI thread gets here, both calls read the second picture. The size
// starts at -1 × -1, so even a first refresh without a picture signals 0 × 0.
void VideoView::frameArrived() {
    const QImage image = m_store ? m_store->picture(m_stream).image : QImage();
    const QSize size = image.isNull() ? QSize(0, 0) : image.size();
    if (size != m_frame_size) {
        m_frame_size = size;
        Q_EMIT frameSizeChanged();
    }
    ++m_frames;
    Q_EMIT framesChanged();
    update();
}

QRectF VideoView::pictureRect() const {
    if (m_frame_size.isEmpty()) return {};
    // A 1920 × 1080 picture in an 800 × 600 item is fitted to 800 × 450 and placed at x 0, y 75.
    const QSizeF fitted = QSizeF(m_frame_size).scaled(size(), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) * 0.5, (height() - fitted.height()) * 0.5, fitted.width(), fitted.height()};
}

// Called on the render thread while the GUI thread is blocked, which is why it may read and write
// the item's members without a lock.
QSGNode* VideoView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    const videoframes::StoredFrame frame = m_store ? m_store->picture(m_stream) : videoframes::StoredFrame{};
    // Returning null takes the node out of the scene, and deleting it frees its texture. The
    // serial goes back to 0 so that a later picture is uploaded.
    if (frame.image.isNull() || window() == nullptr) {
        delete old;
        m_shown_serial = 0;
        return nullptr;
    }
    auto* node = static_cast<VideoNode*>(old);
    if (node == nullptr) node = new VideoNode;
    // The second test covers a node just made, which needs a texture even if the serial was shown
    // before on an earlier node.
    if (m_shown_serial != frame.serial || node->texture() == nullptr) {
        // Uploaded only for a new picture; other repaints reuse the texture.
        QSGTexture* texture = window()->createTextureFromImage(frame.image);
        texture->setFiltering(QSGTexture::Linear);
        // The old texture is deleted only after the node points to the new one.
        QSGTexture* previous = node->texture();
        node->setTexture(texture);
        delete previous;
        m_shown_serial = frame.serial;
    }
    node->setFiltering(QSGTexture::Linear);
    // Set on every paint, as the item can be resized without a new picture.
    node->setRect(pictureRect());
    return node;
}

void VideoView::setAcceptsText(bool accepts) {
    if (accepts == m_accepts_text) return;
    m_accepts_text = accepts;
    setFlag(ItemAcceptsInputMethod, accepts);
    // Makes the input method ask `inputMethodQuery` again; an item without focus is asked when it
    // gains it.
    if (hasActiveFocus()) QGuiApplication::inputMethod()->update(Qt::ImEnabled);
    Q_EMIT acceptsTextChanged();
}

QVariant VideoView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return m_accepts_text;
    case Qt::ImCursorRectangle:
        // Gives the input method a one-pixel spot at the picture's centre to place its popup by.
        // The item holds no text of its own, so the positions below are 0 and the surrounding text
        // is empty.
        return QRectF(pictureRect().center(), QSizeF(1, 1));
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImSurroundingText:
        return QString();
    default:
        return QQuickItem::inputMethodQuery(query);
    }
}

void VideoView::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is passed on; text still being composed is dropped, though the event is
    // accepted either way.
    if (m_accepts_text && !event->commitString().isEmpty()) Q_EMIT textCommitted(event->commitString());
    event->accept();
}

void VideoView::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    // Leaving a window also arrives here, with a null window, and needs nothing.
    if (change == ItemSceneChange && data.window != nullptr) {
        connect(data.window, &QWindow::visibleChanged, this, &VideoView::applyWindowIdentity);
        // The window's class can be written only once it exists on the server, after Qt wrote its own.
        data.window->installEventFilter(this);
        applyWindowIdentity();
    }
}

// Queued because the event is sent while the surface is still being set up. The event is only
// watched: it goes on to the base class.
bool VideoView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::PlatformSurface && watched == window() &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated)
        QMetaObject::invokeMethod(this, &VideoView::applyWindowIdentity, Qt::QueuedConnection);
    return QQuickItem::eventFilter(watched, event);
}

// The value is kept even without a window and is applied when the item enters one.
void VideoView::setWindowIcon(const QString& icon) {
    if (icon == m_window_icon) return;
    m_window_icon = icon;
    Q_EMIT windowIconChanged();
    applyWindowIdentity();
}

void VideoView::setWindowAppId(const QString& id) {
    if (id == m_window_app_id) return;
    m_window_app_id = id;
    Q_EMIT windowAppIdChanged();
    applyWindowIdentity();
}

void VideoView::applyWindowIdentity() {
    QQuickWindow* w = window();
    if (w == nullptr) return;
    // On X the application id is the window's class, by which the desktop groups windows and finds their icon:
    // each app window is its own, apart from the program's. Written once the window exists on the server.
    if (!m_window_app_id.isEmpty() && w->handle() != nullptr) {
        // Null when the program does not run on X11; the class is then skipped and only the icon
        // is set.
        auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 != nullptr && x11->connection() != nullptr) {
            // Instance and class, each ended by a NUL.
            const QByteArray id = m_window_app_id.toUtf8();
            // An id of "abc" gives 8 bytes: abc, NUL, abc, NUL.
            const QByteArray value = id + '\0' + id + '\0';
            xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(w->winId()),
                                XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(value.size()),
                                value.constData());
            // xcb buffers requests, so without the flush the change could sit unsent.
            xcb_flush(x11->connection());
        }
    }
    if (m_window_icon.isEmpty()) return;
    const QUrl url(m_window_icon, QUrl::TolerantMode);
    // A file URL is turned into a path; other text goes to the image loader as it stands.
    const QString path = url.isLocalFile() ? url.toLocalFile() : m_window_icon;
    const QImage image(path);
    // An image that can't be loaded leaves the window's present icon in place.
    if (image.isNull()) return;
    QIcon icon;
    // Each copy fits inside its square with the proportions kept: a 200 × 100 image becomes 64 ×
    // 32 at side 64. Scaling smoothly here means the desktop can pick a near size.
    for (const int side : icon_sizes)
        icon.addPixmap(QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    w->setIcon(icon);
}

}  // namespace vellumtide::desktop::qt
