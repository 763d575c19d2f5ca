#pragma once
// The one Qt application of a Qt test binary, and waiting on its event loop with a time limit.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <functional>
#include <memory>

namespace vellumtide::desktop {

inline std::unique_ptr<QGuiApplication>& application_slot() {
    static std::unique_ptr<QGuiApplication> app;
    return app;
}

inline QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "vellumtide_desktop_tests";
    static char* argv[] = {name, nullptr};
    auto& app = application_slot();
    if (!app) app = std::make_unique<QGuiApplication>(argc, argv);
    return *app;
}

/// Ends the application after the last test, before static destruction takes Qt's thread storage away.
class QtApplicationEnvironment : public testing::Environment {
public:
    void TearDown() override { application_slot().reset(); }
};
inline testing::Environment* const qt_application_environment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

/// Runs the event loop until `condition` holds. The bound only ends a failing run, so it is wide enough for a
/// machine running the whole suite beside a build.
inline bool process_until(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 120000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/// Delivers every event already posted (and those they post in turn).
inline void drain_events() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace vellumtide::desktop
