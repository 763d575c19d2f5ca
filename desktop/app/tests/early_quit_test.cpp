// A quit asked for before the controller exists (a second start's "--quit" while the program is still
// starting): the flag is never cleared, so this runs in a process of its own.
#include "bridge/app.hpp"
#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "shell/app_controller.hpp"

#include "qt_app.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
using shell::AppController;
namespace {

TEST(EarlyQuit, TheControllerQuitsOnceAfterItsInitialisationAndBeforeWaitingTasks) {
    application();
    TempDir dir;
    auto host = bridge::app::linked(core_host::CoreHost::create(dir.path() / "host"));
    ASSERT_TRUE(host) << host.error();
    auto& app = (*host)->app();
    app.queue_launch_task("open-settings");
    app.request_quit();
    app.request_quit();  // the launch handler may see two requests
    EXPECT_TRUE(app.quitting());

    std::vector<std::string> events;
    AppController controller(DesktopContext::of(**host));
    QObject::connect(&controller, &AppController::quitRequested, &controller, [&] { events.emplace_back("quit"); });
    QObject::connect(&controller, &AppController::activateRequested, &controller,
                     [&] { events.emplace_back("activate"); });
    EXPECT_TRUE(events.empty()) << "quit during construction, before anyone could listen";
    drain_events();
    EXPECT_EQ(events, (std::vector<std::string>{"quit", "activate"}));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
