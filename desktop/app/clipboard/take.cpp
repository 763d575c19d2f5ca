#include "clipboard/take.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>

namespace vellumtide::desktop::clipboard {
namespace {

using namespace std::chrono_literals;

// The waits before each claim after the first: the other program's notice is usually handled within the first.
constexpr std::array<std::chrono::milliseconds, 3> retry_after{20ms, 100ms, 300ms};

// The X11 clipboard claims with the time of the last X event the program saw. A program that has seen none for
// a while claims with a time older than another program's claim, which the server ignores. A property change
// on a window of our own brings a notice with the server's current time, which the next claim then uses.
void refresh_server_time() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr) return;
    xcb_window_t window = XCB_NONE;
    for (QWindow* shown : QGuiApplication::topLevelWindows()) {
        if (shown->handle() != nullptr) {
            window = static_cast<xcb_window_t>(shown->winId());
            break;
        }
    }
    if (window == XCB_NONE) return;
    static constexpr char name[] = "_VELLUMTIDE_TIME";
    auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (atom == nullptr) return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, atom->atom, XCB_ATOM_INTEGER, 32, 0, nullptr);
    std::free(atom);
    xcb_flush(connection);
}

void claim(std::function<QMimeData*()> make, std::function<void(bool)> done, std::size_t tries) {
    auto* board = QGuiApplication::clipboard();
    if (board == nullptr) {
        if (done) done(false);
        return;
    }
    board->setMimeData(make());
    // Only the X11 clipboard refuses a claim this way; elsewhere ownership is not told at all.
    const bool held = board->ownsClipboard();
    if (held || tries >= retry_after.size() || QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (done) done(held);
        return;
    }
    refresh_server_time();
    QTimer::singleShot(retry_after[tries], QCoreApplication::instance(),
                       [make = std::move(make), done = std::move(done), tries] { claim(make, done, tries + 1); });
}

}  // namespace

void take(std::function<QMimeData*()> make, std::function<void(bool)> done) {
    claim(std::move(make), std::move(done), 0);
}

}  // namespace vellumtide::desktop::clipboard
