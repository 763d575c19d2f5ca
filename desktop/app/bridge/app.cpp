#include "bridge/app.hpp"

#include "logging.hpp"
#include "qt/app_controller.hpp"

#include <QPointer>
#include <QString>

#include <atomic>
#include <mutex>

namespace vellumtide::desktop::bridge::app {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

std::atomic<bool> quitting_flag{false};
std::mutex controller_mutex;
std::optional<qt::QtThreadHandle> controller;
QPointer<qt::AppController> controller_object;  // read on the GUI thread only, inside queued jobs
std::mutex pending_mutex;
std::vector<std::string> pending_tasks;

/// Runs `job` with the controller on the GUI thread; false without a controller.
template <typename Job>
bool with_controller(Job job) {
    std::optional<qt::QtThreadHandle> handle;
    {
        std::lock_guard lock(controller_mutex);
        handle = controller;
    }
    return handle && handle->queue([job = std::move(job)] {
        if (qt::AppController* c = controller_object.data()) job(*c);
    });
}

}  // namespace

void request_quit() {
    quitting_flag = true;
    with_controller([](qt::AppController& c) { emit c.quitRequested(); });
}

bool quitting() { return quitting_flag.load(); }

void request_activate() {
    with_controller([](qt::AppController& c) { emit c.activateRequested(); });
}

void toast(std::string text) {
    const bool queued = with_controller([t = QString::fromStdString(text)](qt::AppController& c) { emit c.toast(t); });
    logging::log(log_target, logging::Level::Info, queued ? "in-app notice" : "in-app notice dropped: no window",
                 {{"text", std::move(text)}});
}

void toast_with_action(std::string text, std::string action_label) {
    const bool queued = with_controller(
        [t = QString::fromStdString(text), a = QString::fromStdString(action_label)](qt::AppController& c) {
            emit c.toastWithAction(t, a);
        });
    logging::log(log_target, logging::Level::Info, queued ? "in-app notice" : "in-app notice dropped: no window",
                 {{"text", std::move(text)}, {"action", std::move(action_label)}});
}

void queue_launch_task(std::string action) {
    // Under the pending list's lock, so a task either lands in the list the controller takes or is queued to it.
    std::lock_guard lock(pending_mutex);
    const bool queued =
        with_controller([a = QString::fromStdString(action)](qt::AppController& c) { c.runLaunchTask(a); });
    if (!queued) pending_tasks.push_back(std::move(action));
}

std::optional<qt::QtThreadHandle> controller_thread() {
    if (quitting_flag) return std::nullopt;
    std::lock_guard lock(controller_mutex);
    return controller;
}

void set_controller(qt::AppController* object) {
    std::lock_guard pending(pending_mutex);
    std::lock_guard lock(controller_mutex);
    controller_object = object;
    controller = qt::QtThreadHandle(object);
}

std::vector<std::string> take_pending_launch_tasks() {
    std::lock_guard lock(pending_mutex);
    return std::exchange(pending_tasks, {});
}

}  // namespace vellumtide::desktop::bridge::app
