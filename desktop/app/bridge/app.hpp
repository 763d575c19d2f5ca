#pragma once
// What other threads ask of the application controller: quit, bring the main window forward, run a launch
// task. Each call returns at once; the work is queued onto the GUI thread through the controller's handle,
// or kept until the controller exists.

#include "qt/thread_handle.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
class AppController;
}

namespace vellumtide::desktop::bridge::app {

/// Marks the program as quitting and, when the controller exists, queues its `quitRequested` signal. A
/// controller made later quits at once; the program entry skips the event loop when the flag is already set.
void request_quit();
[[nodiscard]] bool quitting();
/// Queues the controller's `activateRequested` signal; nothing without a controller.
void request_activate();
/// Shows an in-app notice: queues the controller's `toast` signal and logs the notice; dropped (and logged as
/// such) without a controller.
void toast(std::string text);
/// Shows an in-app notice with one action button: the controller's `toastWithAction` signal, as `toast`.
void toast_with_action(std::string text, std::string action_label);
/// Runs a launch task on the GUI thread, or keeps it for the controller's creation.
void queue_launch_task(std::string action);

/// The controller's handle; none before it exists or once the program is quitting.
[[nodiscard]] std::optional<qt::QtThreadHandle> controller_thread();

// Called by the controller itself.

/// Publishes the controller; on the GUI thread, from its constructor.
void set_controller(qt::AppController* controller);
/// Takes the launch tasks that arrived before the controller, in arrival order.
[[nodiscard]] std::vector<std::string> take_pending_launch_tasks();

}  // namespace vellumtide::desktop::bridge::app
