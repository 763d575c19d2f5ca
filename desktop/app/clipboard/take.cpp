#include "clipboard/take.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstddef>

namespace vellumtide::desktop::clipboard {
namespace {

using namespace std::chrono_literals;

// The waits before each claim after the first: the other program's notice is usually handled within the first.
constexpr std::array<std::chrono::milliseconds, 3> retry_after{20ms, 100ms, 300ms};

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
    QTimer::singleShot(retry_after[tries], QCoreApplication::instance(),
                       [make = std::move(make), done = std::move(done), tries] { claim(make, done, tries + 1); });
}

}  // namespace

void take(std::function<QMimeData*()> make, std::function<void(bool)> done) {
    claim(std::move(make), std::move(done), 0);
}

}  // namespace vellumtide::desktop::clipboard
