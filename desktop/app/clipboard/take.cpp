#include "clipboard/take.hpp"

#include "base/logging.hpp"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace vellumtide::desktop::clipboard {
namespace {

using namespace std::chrono_literals;

// Claims after the first; each waits for the server's notice of a fresh time.
constexpr std::size_t max_retries = 4;
// Only for a notice that never comes (no window of ours on the server): the claim is then tried anyway.
constexpr auto notice_fallback = 2s;

// The X11 clipboard claims with the time of the last X event the program saw. A program that has seen none for
// a while claims with a time older than another program's claim, which the server ignores. A property change
// on a window of our own brings a notice with the server's current time; Qt takes its time from that notice,
// and the claim is made again once Qt has handled it.
struct Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
};

Connection x11_window() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Connection found{x11 ? x11->connection() : nullptr, XCB_NONE};
    if (found.connection == nullptr) return found;
    for (QWindow* shown : QGuiApplication::topLevelWindows()) {
        if (shown->handle() != nullptr) {
            found.window = static_cast<xcb_window_t>(shown->winId());
            break;
        }
    }
    return found;
}

// Interned once each: the GUI thread is the only caller.
xcb_atom_t intern(xcb_connection_t* connection, const char* name, std::size_t length) {
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(length), name), nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_atom_t time_atom(xcb_connection_t* connection) {
    static constexpr char name[] = "_VELLUMTIDE_TIME";
    static const xcb_atom_t atom = intern(connection, name, sizeof name - 1);
    return atom;
}

// Qt counts a claim the server ignored as held, so the owner is asked of the server: windows this connection
// made carry its resource id base.
bool x11_holds_clipboard(xcb_connection_t* connection) {
    static constexpr char name[] = "CLIPBOARD";
    static const xcb_atom_t clipboard = intern(connection, name, sizeof name - 1);
    if (clipboard == XCB_ATOM_NONE) return false;
    auto* reply = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr);
    if (reply == nullptr) return false;
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    return owner != XCB_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

void claim(std::function<QMimeData*()> make, std::function<void(bool)> done, std::size_t tries);

// Waits for the notice of one property change, then claims again after Qt has read the notice's time.
class TimeRefresh final : public QObject, public QAbstractNativeEventFilter {
public:
    TimeRefresh(xcb_atom_t atom, xcb_window_t window, std::function<void()> then)
        : QObject(QCoreApplication::instance()), m_atom(atom), m_window(window), m_then(std::move(then)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_fallback.setSingleShot(true);
        connect(&m_fallback, &QTimer::timeout, this, &TimeRefresh::finish);
        m_fallback.start(notice_fallback);
    }
    ~TimeRefresh() override {
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (m_done || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notice = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notice->atom != m_atom || notice->window != m_window) return false;
        // Not taken: Qt still has to read its time. The claim follows once it has.
        QMetaObject::invokeMethod(this, &TimeRefresh::finish, Qt::QueuedConnection);
        return false;
    }

private:
    void finish() {
        if (m_done) return;
        m_done = true;
        m_fallback.stop();
        auto then = std::move(m_then);
        deleteLater();
        then();
    }

    xcb_atom_t m_atom;
    xcb_window_t m_window;
    std::function<void()> m_then;
    QTimer m_fallback{this};
    bool m_done = false;
};

bool refresh_server_time(std::function<void()> then) {
    const auto x11 = x11_window();
    if (x11.connection == nullptr || x11.window == XCB_NONE) return false;
    const xcb_atom_t atom = time_atom(x11.connection);
    if (atom == XCB_ATOM_NONE) return false;
    new TimeRefresh(atom, x11.window, std::move(then));
    // Appending nothing changes no value but still brings the notice.
    xcb_change_property(x11.connection, XCB_PROP_MODE_APPEND, x11.window, atom, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(x11.connection);
    return true;
}

void claim(std::function<QMimeData*()> make, std::function<void(bool)> done, std::size_t tries) {
    auto* board = QGuiApplication::clipboard();
    if (board == nullptr) {
        if (done) done(false);
        return;
    }
    board->setMimeData(make());
    // Only the X11 clipboard refuses a claim this way; elsewhere ownership is not told at all.
    const auto x11 = x11_window();
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || x11.connection == nullptr) {
        if (done) done(board->ownsClipboard());
        return;
    }
    const bool held = x11_holds_clipboard(x11.connection);
    if (held || tries >= max_retries) {
        if (!held) logging::log("vellumtide_desktop::clipboard", logging::Level::Warn, "the clipboard stayed with another program");
        if (done) done(held);
        return;
    }
    auto again = [make, done, tries] { claim(make, done, tries + 1); };
    if (!refresh_server_time(again)) {
        if (done) done(false);
    }
}

}  // namespace

void take(std::function<QMimeData*()> make, std::function<void(bool)> done) {
    claim(std::move(make), std::move(done), 0);
}

bool holds_clipboard() {
    auto* board = QGuiApplication::clipboard();
    if (board == nullptr) return false;
    const auto x11 = x11_window();
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || x11.connection == nullptr) return board->ownsClipboard();
    return x11_holds_clipboard(x11.connection);
}

}  // namespace vellumtide::desktop::clipboard
