/*
 * Checks that notices given to the bridge's app object on a thread other than the GUI's come out
 * as signals of AppController once the GUI thread handles its events.
 */
#include "bridge/app.hpp"

#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "qt_app.hpp"
#include "shell/app_controller.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <thread>

namespace vellumtide::desktop::bridge::app {
namespace {

// The reaction stages run on the core's threads: their notices reach the window through the controller's
// signals on the GUI thread, in the order they were given.
TEST(InAppNotices, FromAnotherThreadTheyReachTheControllersSignalsInOrder) {
    application();
    TempDir dir;
    auto host = bridge::app::linked(core_host::CoreHost::create(dir.path() / "host"));
    ASSERT_TRUE(host) << host.error();
    shell::AppController controller(DesktopContext::of(**host));
    // The spies listen before the thread starts, so no signal can be missed.
    QSignalSpy plain(&controller, &shell::AppController::toast);
    QSignalSpy with_action(&controller, &shell::AppController::toastWithAction);
    std::thread core([&app = (*host)->app()] {
        app.toast("Dropped 3 queued item(s) for Old phone (device unpaired).");
        app.toast_with_action("Copied from Aster.", "Open the map");
        app.toast("Copied from your phone.");
    });
    // All three notices have been given by the time join() returns; the signals are then awaited
    // while this thread processes its events.
    core.join();
    ASSERT_TRUE(process_until([&] { return plain.count() == 2 && with_action.count() == 1; }))
        << plain.count() << " " << with_action.count();
    // Each spy keeps its own list, so this compares the order of the two plain toasts, not where
    // the one with an action fell between them.
    EXPECT_EQ(plain.at(0).at(0).toString(), QStringLiteral("Dropped 3 queued item(s) for Old phone (device unpaired)."));
    EXPECT_EQ(plain.at(1).at(0).toString(), QStringLiteral("Copied from your phone."));
    EXPECT_EQ(with_action.at(0).at(0).toString(), QStringLiteral("Copied from Aster."));
    EXPECT_EQ(with_action.at(0).at(1).toString(), QStringLiteral("Open the map"));
}

}  // namespace
}  // namespace vellumtide::desktop::bridge::app
