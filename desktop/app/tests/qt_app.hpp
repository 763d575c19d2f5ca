#pragma once
// The one Qt application of a Qt test binary, and waiting on its event loop with a time limit.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <functional>

namespace vellumtide::desktop {

inline QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "vellumtide_desktop_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

/// Runs the event loop until `condition` holds, at most 20 seconds.
inline bool process_until(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/// Delivers every event already posted (and those they post in turn).
inline void drain_events() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace vellumtide::desktop
