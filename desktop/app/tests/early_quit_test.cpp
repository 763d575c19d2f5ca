// A quit asked for before the controller exists (a second start's "--quit" while the program is still
// starting): the flag is process-wide and never cleared, so this runs in a process of its own.
#include "bridge/app.hpp"
#include "qt/app_controller.hpp"

#include "qt_app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

TEST(EarlyQuit, TheControllerQuitsOnceAfterItsInitialisationAndBeforeWaitingTasks) {
    application();
    bridge::app::queue_launch_task("open-settings");
    bridge::app::request_quit();
    bridge::app::request_quit();  // the launch handler may see two requests
    EXPECT_TRUE(bridge::app::quitting());

    std::vector<std::string> events;
    AppController controller;
    QObject::connect(&controller, &AppController::quitRequested, &controller, [&] { events.emplace_back("quit"); });
    QObject::connect(&controller, &AppController::activateRequested, &controller,
                     [&] { events.emplace_back("activate"); });
    EXPECT_TRUE(events.empty()) << "quit during construction, before anyone could listen";
    drain_events();
    EXPECT_EQ(events, (std::vector<std::string>{"quit", "activate"}));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
